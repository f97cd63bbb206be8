// SPDX-FileCopyrightText: 2026 The tavServer developers
// SPDX-License-Identifier: Apache-2.0

#include "tests/support/vethlink.h"

#include <QProcess>

bool runCommand(const QStringList &command, QString *error)
{
    // error is written without a null check, and command must not be empty because first() is
    // taken.
    QProcess process;
    // Merged channels put what the program wrote to standard error into the failure text too.
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(command.first(), command.mid(1));
    // A timeout after 10 s, a crash, a non-zero exit or a program that cannot start all fail; the
    // text joins the command, its output and QProcess's error string.
    if (!process.waitForFinished(10000) || process.exitStatus() != QProcess::NormalExit
        || process.exitCode() != 0) {
        *error = command.join(QLatin1Char(' ')) + QLatin1String(" failed: ")
                + QString::fromLocal8Bit(process.readAll()).trimmed() + process.errorString();
        return false;
    }
    return true;
}

QStringList inNetworkNamespaceOf(qint64 pid, const QStringList &command)
{
    // nsenter -t PID -n runs the command in that process's network namespace, and "--" keeps the
    // command's own options away from nsenter: pid 1234 and { "ip", "link" } give "nsenter -t 1234
    // -n -- ip link".
    return QStringList { QStringLiteral("nsenter"), QStringLiteral("-t"), QString::number(pid),
                         QStringLiteral("-n"), QStringLiteral("--") }
    + command;
}

bool VethLink::connect(qint64 pid, QString *error) const
{
    const QString ip = QStringLiteral("ip");
    // Each optional MAC follows its own name, e.g. "ip link add OUTER address M1 type veth peer
    // name INNER address M2".
    QStringList add { ip, QStringLiteral("link"), QStringLiteral("add"), outer };
    if (!outerMac.isEmpty())
        add << QStringLiteral("address") << outerMac;
    add << QStringLiteral("type") << QStringLiteral("veth") << QStringLiteral("peer")
        << QStringLiteral("name") << inner;
    if (!innerMac.isEmpty())
        add << QStringLiteral("address") << innerMac;
    // The order matters: inner must exist before it moves into the namespace, and once moved it
    // can only be configured through nsenter.
    QList<QStringList> commands {
        add,
        { ip, QStringLiteral("link"), QStringLiteral("set"), inner, QStringLiteral("netns"),
          QString::number(pid) },
        { ip, QStringLiteral("addr"), QStringLiteral("add"), outerAddress, QStringLiteral("dev"),
          outer },
        { ip, QStringLiteral("link"), QStringLiteral("set"), outer, QStringLiteral("up") },
        inNetworkNamespaceOf(
                pid,
                { ip, QStringLiteral("link"), QStringLiteral("set"), inner, QStringLiteral("up") }),
        inNetworkNamespaceOf(pid,
                             { ip, QStringLiteral("addr"), QStringLiteral("add"), innerAddress,
                               QStringLiteral("dev"), inner }),
    };
    if (!innerMac.isEmpty())
        commands.append({ ip, QStringLiteral("neigh"), QStringLiteral("replace"),
                          innerAddress.section(QLatin1Char('/'), 0, 0), QStringLiteral("lladdr"),
                          innerMac, QStringLiteral("dev"), outer, QStringLiteral("nud"),
                          QStringLiteral("permanent") });
    // Stops at the first failing command and does not undo the steps already done.
    for (const QStringList &command : qAsConst(commands)) {
        if (!runCommand(command, error))
            return false;
    }
    return true;
}
