// SPDX-FileCopyrightText: 2026 The tavServer developers
// SPDX-License-Identifier: Apache-2.0

#include "tools/tavSend/jsonreport.h"

#include "tools/tavSend/hostwords.h"

#include "push/fleetpush.h"
#include "push/pushreport.h"
#include "push/pushsession.h"

#include <QDateTime>
#include <QJsonDocument>
#include <QJsonObject>

namespace TavSend {

using namespace Tav::Push;

QByteArray jsonLine(const QJsonObject &object)
{
    // Compact JSON holds no line feed, so the appended '\n' makes exactly one JSON Lines record.
    return QJsonDocument(object).toJson(QJsonDocument::Compact) + '\n';
}

QJsonObject hostObject(const FleetPush &fleet, int host, const QString &identity,
                       const QDateTime &started)
{
    const PushSession &session = fleet.host(host);
    // hostRecord builds the fields shared with the push library's reports; tavSend adds exit_code,
    // outcome and cause, all derived from the same session.
    return hostRecord(fleet, host, identity, started,
                      { { QStringLiteral("exit_code"), int(exitCodeOf(session)) },
                        { QStringLiteral("outcome"), outcomeName(exitCodeOf(session)) },
                        { QStringLiteral("cause"), causeOf(session) } });
}

QByteArray summaryRecord(const FleetPush *fleet, ExitCode result, const QString &error, int skipped)
{
    return jsonLine(summaryObject(fleet, result, error, skipped));
}

// A null fleet is passed on as it is; runPush uses it for a push that ends before any host.
QJsonObject summaryObject(const FleetPush *fleet, ExitCode result, const QString &error,
                          int skipped)
{
    // exit_code and outcome are the run's result, given by the caller, and not any single host's.
    return fleetSummary(fleet, error, skipped,
                        { { QStringLiteral("exit_code"), int(result) },
                          { QStringLiteral("outcome"), outcomeName(result) } });
}

} // namespace TavSend
