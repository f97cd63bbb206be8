// SPDX-FileCopyrightText: 2026 The tavServer developers
// SPDX-License-Identifier: Apache-2.0

#pragma once

#include <QString>
#include <QStringList>

class QCommandLineParser;

namespace TavPush {

// `tavPush [FILE [HOST...]]`, as a file manager's "Open with" starts it.
struct Invocation
{
    // A payload or a package file; empty: none yet.
    QString file;
    QStringList hosts;
};

enum class CommandLineResult { Ok, Error, HelpRequested, VersionRequested };

// Parses the arguments (program name first). On Error, *error holds one line for the user.
CommandLineResult parseCommandLine(QCommandLineParser &parser, const QStringList &arguments,
                                   Invocation *invocation, QString *error);

} // namespace TavPush
