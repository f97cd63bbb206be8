// SPDX-FileCopyrightText: 2026 The tavServer developers
// SPDX-License-Identifier: Apache-2.0

#pragma once

#include <QString>
#include <QtGlobal>

class QCommandLineParser;
class QStringList;

namespace TavServerBench {

constexpr qint64 DefaultSizeMiB = 32;
constexpr qint64 MaxSizeMiB = 1024;
constexpr int DefaultRuns = 3;
constexpr int MaxRuns = 100;

struct Invocation
{
    // A package file to measure with; empty: generated ones.
    QString packagePath;
    // The payload of each generated package.
    qint64 sizeMiB = DefaultSizeMiB;
    // Runs of each row; the best figures are shown.
    int runs = DefaultRuns;
};

enum class CommandLineResult { Ok, Error, HelpRequested, VersionRequested };

// Parses the arguments (program name first). On Error, *error holds one line for the user.
CommandLineResult parseCommandLine(QCommandLineParser &parser, const QStringList &arguments,
                                   Invocation *invocation, QString *error);

} // namespace TavServerBench
