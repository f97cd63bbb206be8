// SPDX-FileCopyrightText: 2026 The tavServer developers
// SPDX-License-Identifier: Apache-2.0

#pragma once

#include "tests/support/toolrun.h"

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

// What a program showed on a pseudo-terminal of its own, where it ran as at a user's terminal: in
// a session of its own whose controlling terminal (/dev/tty) the terminal is, with its standard
// output on it too.
struct TerminalRun
{
    bool finished = false;
    int exitCode = -1;
    // Everything that reached the terminal: output, prompts, and what the terminal echoed.
    QByteArray screen;
    // Standard error, which stays off the terminal.
    QString err;
    // The command line that anyone could see in a process listing while the program waited at
    // its first prompt, arguments joined by blanks.
    QByteArray listingAtFirstPrompt;
};

// A reply typed at the terminal once the screen shows its prompt for the next time, line end
// included in the reply.
using TerminalAnswer = QPair<QByteArray, QByteArray>;

TerminalRun runOnTerminal(const QString &program, const QStringList &arguments,
                          const QList<TerminalAnswer> &answers = {}, int timeoutMs = 60000,
                          const QProcessEnvironment &environment
                          = QProcessEnvironment::systemEnvironment());

// Runs the program in a session of its own without any terminal, as from cron or a build
// machine, whatever terminal the tests themselves were started from.
ToolRun runWithoutTerminal(const QString &program, const QStringList &arguments,
                           int timeoutMs = 60000,
                           const QProcessEnvironment &environment
                           = QProcessEnvironment::systemEnvironment());
