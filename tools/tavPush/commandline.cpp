// SPDX-FileCopyrightText: 2026 The tavServer developers
// SPDX-License-Identifier: Apache-2.0

#include "tools/tavPush/commandline.h"

#include "push/hostaddress.h"

#include <QCommandLineParser>
#include <QCoreApplication>

namespace TavPush {

// Help and version take precedence over the argument checks. The first positional argument is the
// file, and each later one is a host checked by hostProblem in order. The first problem returns
// Error, with the file and any hosts before it already stored in *invocation.
CommandLineResult parseCommandLine(QCommandLineParser &parser, const QStringList &arguments,
                                   Invocation *invocation, QString *error)
{
    parser.setApplicationDescription(QCoreApplication::translate(
            "TavPush::CommandLine",
            "Pushes update packages to instruments running tavServer, from a window: choose the "
            "payload or package file, check the instruments, push, and read each outcome.\n"
            "FILE, when given, is chosen; the HOSTs given are checked, and no other."));
    parser.addPositionalArgument(
            QStringLiteral("FILE"),
            QCoreApplication::translate("TavPush::CommandLine",
                                        "A payload, or a package file made with tavSend pack."),
            QStringLiteral("[FILE"));
    parser.addPositionalArgument(
            QStringLiteral("HOST"),
            QCoreApplication::translate("TavPush::CommandLine",
                                        "An instrument: an IPv4 or IPv6 address, or a name."),
            QStringLiteral("[HOST...]]"));
    const QCommandLineOption help = parser.addHelpOption();
    const QCommandLineOption version = parser.addVersionOption();
    // parse(), not process(), so that the caller decides how errors, help and version are shown.
    if (!parser.parse(arguments)) {
        *error = parser.errorText();
        return CommandLineResult::Error;
    }
    if (parser.isSet(help))
        return CommandLineResult::HelpRequested;
    if (parser.isSet(version))
        return CommandLineResult::VersionRequested;
    QStringList positional = parser.positionalArguments();
    // With no positional arguments, the file stays empty, meaning none is chosen yet.
    if (!positional.isEmpty())
        invocation->file = positional.takeFirst();
    for (const QString &host : qAsConst(positional)) {
        const QString problem = Tav::Push::hostProblem(host);
        if (!problem.isEmpty()) {
            *error = problem;
            return CommandLineResult::Error;
        }
        // Hosts are stored as typed, not trimmed or case-folded. The model trims them when they
        // are added.
        invocation->hosts.append(host);
    }
    return CommandLineResult::Ok;
}

} // namespace TavPush
