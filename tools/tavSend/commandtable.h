// SPDX-FileCopyrightText: 2026 The tavServer developers
// SPDX-License-Identifier: Apache-2.0

#pragma once

#include "lib/tavconstants.h"
#include "tools/tavSend/commandline.h"

#include <QCommandLineOption>
#include <QString>
#include <QStringList>

#include <chrono>
#include <optional>
#include <vector>

namespace TavSend {

// The bounds of an option's whole number, and the words of its error: "--NAME must be WHAT, not
// "TEXT"".
struct NumberRange
{
    NumberRange(int lowest, int highest, const QString &words,
                const QString &belowMinimumWords = QString())
        : min(lowest)
        , max(highest)
        , what(words)
        , belowMinimum(belowMinimumWords)
    {
    }

    int min = 0;
    int max = 0;
    QString what;
    // The whole error for a number from 0 to below min, where it says more than WHAT; else empty.
    QString belowMinimum;
};

// One option of tavSend: the parser, the check of which command takes it, and the help of each
// command are made from these.
struct OptionRule
{
    OptionRule(const QCommandLineOption &theOption, const QStringList &itsCommands,
               const std::optional<NumberRange> &itsRange = std::nullopt, bool onlyBuilding = false)
        : option(theOption)
        , commands(itsCommands)
        , range(itsRange)
        , buildsPackage(onlyBuilding)
    {
    }

    QCommandLineOption option;
    // The commands that take it, in the order its error names them.
    QStringList commands;
    // For an option whose value is a whole number (after its suffix, as in 30/min).
    std::optional<NumberRange> range;
    // It says how to build the package: it does not apply to push --package.
    bool buildsPackage = false;

    QString name() const { return option.names().last(); }
};

// One command: where its arguments go and what it takes by default.
struct CommandRule
{
    QString name;
    // None for help, which runs nothing.
    std::optional<Invocation::Command> command;
    // The fields its arguments go to, in order: exactly as many are given, else argumentsError.
    std::vector<QString Invocation::*> arguments;
    QString argumentsError;
    // push's arguments: the payload (unless --package) and the hosts.
    bool takesHosts = false;
    // An option it cannot run without (its long name), and the error when it is missing.
    const char *requiredOption = nullptr;
    QString requiredError;
    std::chrono::seconds defaultTimeout = Tav::SenderTiming::DefaultTimeout;
    // --level auto by default: each block's level follows the link.
    bool levelFollowsLink = false;
    // The values its --format takes; none where it takes no --format.
    QStringList formats;
};

// Every option, in the order the help lists them.
const std::vector<OptionRule> &optionRules();
// The option of this long name; it must be one.
const OptionRule &optionRule(const char *name);
QCommandLineOption versionOption();

// Every command, in the order the help lists them.
const std::vector<CommandRule> &commandRules();
// The command of this name, or null.
const CommandRule *commandRule(const QString &name);
// The names of the commands, in the order the help lists them; without help unless asked.
QStringList commandNames(bool withHelp = true);

// The words as a list in a sentence: "a, b and c" (or "a, b or c").
QString joinedAsSentence(const QStringList &words, const QString &lastJoin);

} // namespace TavSend
