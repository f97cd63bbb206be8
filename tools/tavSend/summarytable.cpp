// SPDX-FileCopyrightText: 2026 The tavServer developers
// SPDX-License-Identifier: Apache-2.0

#include "tools/tavSend/summarytable.h"

#include "push/fleetpush.h"
#include "push/pushsession.h"
#include "tools/tavSend/hostwords.h"

namespace TavSend {

QString summaryTable(const Tav::Push::FleetPush &fleet)
{
    // The text columns start as wide as their headings and grow to the longest host name and
    // result; EXIT, BYTES and SECONDS keep fixed widths of 4, 12 and 8.
    int hostWidth = int(qstrlen("HOST"));
    int resultWidth = int(qstrlen("RESULT"));
    for (int i = 0; i < fleet.hostCount(); ++i) {
        hostWidth = qMax(hostWidth, fleet.host(i).host().size());
        resultWidth = qMax(resultWidth, summaryTextOf(fleet.host(i)).size());
    }
    auto row = [&](const QString &host, const QString &exitCode, const QString &result,
                   const QString &bytes, const QString &seconds) -> QString {
        // Text is padded on the right and numbers on the left, two spaces apart; leftJustified and
        // rightJustified do not truncate by default, so a longer value pushes the rest of its row
        // over.
        return host.leftJustified(hostWidth) + QLatin1String("  ") + exitCode.rightJustified(4)
                + QLatin1String("  ") + result.leftJustified(resultWidth) + QLatin1String("  ")
                + bytes.rightJustified(12) + QLatin1String("  ") + seconds.rightJustified(8)
                + QLatin1Char('\n');
    };
    QString table = row(QStringLiteral("HOST"), QStringLiteral("EXIT"), QStringLiteral("RESULT"),
                        QStringLiteral("BYTES"), QStringLiteral("SECONDS"));
    for (int i = 0; i < fleet.hostCount(); ++i) {
        const Tav::Push::PushSession &session = fleet.host(i);
        table += row(session.host(), QString::number(int(exitCodeOf(session))),
                     summaryTextOf(session), QString::number(session.bytesSent()),
                     QString::number(session.seconds(), 'f', 1));
    }
    return table;
}

} // namespace TavSend
