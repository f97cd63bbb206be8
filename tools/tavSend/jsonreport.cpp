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

namespace {

QJsonValue textOrNull(const QString &text)
{
    return text.isNull() ? QJsonValue(QJsonValue::Null) : QJsonValue(text);
}

} // namespace

QByteArray jsonLine(const QJsonObject &object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact) + '\n';
}

QJsonObject hostObject(const FleetPush &fleet, int host, const QString &identity,
                       const QDateTime &started)
{
    const PushSession &session = fleet.host(host);
    return hostRecord(fleet, host, identity, started,
                      { { QStringLiteral("exit_code"), int(exitCodeOf(session)) },
                        { QStringLiteral("outcome"), outcomeName(exitCodeOf(session)) },
                        { QStringLiteral("cause"), causeOf(session) } });
}

QByteArray summaryRecord(const FleetPush *fleet, ExitCode result, const QString &error, int skipped)
{
    return jsonLine(summaryObject(fleet, result, error, skipped));
}

QJsonObject summaryObject(const FleetPush *fleet, ExitCode result, const QString &error,
                          int skipped)
{
    const int hosts = fleet ? fleet->hostCount() : 0;
    const FleetTally tally = fleet ? fleet->tally() : FleetTally();
    const int succeeded = tally.took;
    const int notStarted = tally.notStarted;
    return QJsonObject({
            { QStringLiteral("type"), QStringLiteral("summary") },
            { QStringLiteral("hosts"), hosts },
            { QStringLiteral("succeeded"), succeeded },
            { QStringLiteral("failed"), hosts - succeeded - notStarted },
            { QStringLiteral("not_started"), notStarted },
            { QStringLiteral("skipped"), skipped },
            { QStringLiteral("exit_code"), int(result) },
            { QStringLiteral("outcome"), outcomeName(result) },
            { QStringLiteral("ended"),
              fleet && fleet->isFinished() ? QJsonValue(rolloutEndName(fleet->rollout().end()))
                                           : QJsonValue(QJsonValue::Null) },
            { QStringLiteral("error"), textOrNull(error.isEmpty() ? QString() : error) },
    });
}

} // namespace TavSend
