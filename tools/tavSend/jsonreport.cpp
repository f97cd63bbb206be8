// SPDX-FileCopyrightText: 2026 The tavServer developers
// SPDX-License-Identifier: Apache-2.0

#include "tools/tavSend/jsonreport.h"

#include "push/fleetpush.h"
#include "push/pushsession.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <cmath>

namespace TavSend {

using namespace Tav::Push;

namespace {

QJsonValue textOrNull(const QString &text)
{
    return text.isNull() ? QJsonValue(QJsonValue::Null) : QJsonValue(text);
}

QByteArray line(const QJsonObject &object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact) + '\n';
}

} // namespace

QByteArray hostRecord(const PushSession &session, const QString &identity)
{
    const QHostAddress address = session.address();
    return line({
            { QStringLiteral("type"), QStringLiteral("host") },
            { QStringLiteral("host"), session.host() },
            { QStringLiteral("address"),
              address.isNull() ? QJsonValue(QJsonValue::Null) : QJsonValue(address.toString()) },
            { QStringLiteral("port"), int(session.port()) },
            { QStringLiteral("identity"), textOrNull(identity) },
            { QStringLiteral("exit_code"), int(session.outcome()) },
            { QStringLiteral("outcome"), outcomeName(session.outcome()) },
            { QStringLiteral("cause"), session.cause() },
            { QStringLiteral("status"),
              textOrNull(session.finalStatus().isEmpty() ? QString() : session.finalStatus()) },
            { QStringLiteral("bytes"), double(session.bytesSent()) },
            { QStringLiteral("seconds"), std::round(session.seconds() * 1000.0) / 1000.0 },
    });
}

QByteArray summaryRecord(const FleetPush *fleet, ExitCode result, const QString &error)
{
    int succeeded = 0;
    const int hosts = fleet ? fleet->hostCount() : 0;
    for (int i = 0; i < hosts; ++i)
        succeeded += fleet->host(i).outcome() == ExitCode::Ok ? 1 : 0;
    return line({
            { QStringLiteral("type"), QStringLiteral("summary") },
            { QStringLiteral("hosts"), hosts },
            { QStringLiteral("succeeded"), succeeded },
            { QStringLiteral("failed"), hosts - succeeded },
            { QStringLiteral("exit_code"), int(result) },
            { QStringLiteral("outcome"), outcomeName(result) },
            { QStringLiteral("error"), textOrNull(error.isEmpty() ? QString() : error) },
    });
}

} // namespace TavSend
