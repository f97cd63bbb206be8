// SPDX-FileCopyrightText: 2026 The tavServer developers
// SPDX-License-Identifier: Apache-2.0

#include "tools/tavSend/hostsfile.h"

#include "push/hostaddress.h"
#include "tools/tavSend/commandline.h"

#include <QFile>
#include <QRegularExpression>

#include <cstdio>

namespace TavSend {

ExitCode readHostsFile(Invocation &invocation, QString *error)
{
    // An empty path means --hosts was not given: the invocation keeps the hosts it already has,
    // and the result is Ok.
    if (invocation.hostsFile.isEmpty())
        return ExitCode::Ok;
    const bool standardInput = invocation.hostsFile == QLatin1String("-");
    const QString name = standardInput ? QStringLiteral("standard input") : invocation.hostsFile;
    QFile file(invocation.hostsFile);
    // With "-" the QFile wraps the process's standard input instead of opening a path; name only
    // serves the messages.
    const bool opened = standardInput ? file.open(stdin, QIODevice::ReadOnly)
                                      : file.open(QIODevice::ReadOnly);
    const QByteArray bytes = opened ? file.readAll() : QByteArray();
    // A failed open and a read error after a good open both end as LocalError, with Qt's error
    // text appended.
    if (!opened || file.error() != QFileDevice::NoError) {
        *error = QLatin1String("cannot read the hosts file ") + name + QLatin1String(": ")
                + file.errorString();
        return ExitCode::LocalError;
    }

    // A '#' starts a comment only at the start of the line or after whitespace, so "box#2" keeps
    // its '#', while "box1   # lab" becomes "box1   " before trimming.
    static const QRegularExpression comment(QStringLiteral("(^|\\s)#.*$"));
    static const QRegularExpression blank(QStringLiteral("\\s+"));
    const QList<QByteArray> lines = bytes.split('\n');
    // Lines count from 1, so the messages name them as an editor does; a final line feed leaves
    // one last empty element, which is skipped as blank.
    for (int number = 1; number <= lines.size(); ++number) {
        QString line = QString::fromUtf8(lines.at(number - 1));
        line.remove(comment);
        line = line.trimmed();
        if (line.isEmpty())
            continue;
        // The first run of whitespace splits host from identity: "box1  lab A" gives host "box1"
        // and identity "lab A", its inner blank kept.
        const int end = line.indexOf(blank);
        const QString host = end < 0 ? line : line.left(end);
        const QString identity = end < 0 ? QString() : line.mid(end).trimmed();
        const QString where
                = name + QLatin1Char(':') + QString::number(number) + QLatin1String(": ");
        // The checks run in order and the first problem found wins: the host's syntax, then a host
        // already listed (from the command line or an earlier line), then an identity that a
        // finished package cannot carry.
        QString problem = Tav::Push::hostProblem(host);
        if (problem.isEmpty() && invocation.hosts.contains(host))
            problem = QLatin1String("host ") + host
                    + QLatin1String(" is given twice; an instrument takes one sender at a time");
        if (problem.isEmpty() && !identity.isEmpty() && !invocation.packagePath.isEmpty())
            problem = QStringLiteral("an identity for %1, but --package sends a finished package "
                                     "as it is")
                              .arg(host);
        if (!problem.isEmpty()) {
            *error = where + problem;
            return ExitCode::UsageError;
        }
        invocation.hosts.append(host);
        // hostIdentities grows with hosts, one entry each; a host without an identity gets a null
        // string, which identitiesOf in main replaces with the --instrument value.
        invocation.hostIdentities.append(identity.isEmpty() ? QString() : identity);
    }
    // The test is on the whole list, so hosts already given on the command line also satisfy it.
    if (invocation.hosts.isEmpty()) {
        *error = QLatin1String("the hosts file ") + name + QLatin1String(" names no host");
        return ExitCode::UsageError;
    }
    return ExitCode::Ok;
}

} // namespace TavSend
