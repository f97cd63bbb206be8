// SPDX-FileCopyrightText: 2026 The tavServer developers
// SPDX-License-Identifier: Apache-2.0

#include "tools/tavSend/jsonreport.h"

#include "tools/tavSend/hostwords.h"

#include "push/fleetpush.h"
#include "push/pushreport.h"

#include <QDateTime>
#include <QJsonDocument>
#include <QJsonObject>

namespace TavSend {

using namespace Tav::Push;

QByteArray jsonLine(const QJsonObject &object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact) + '\n';
}

QJsonObject hostObject(const FleetPush &fleet, int host, const QString &identity,
                       const QDateTime &started)
{
    return hostRecord(fleet, host, identity, started, causeOf(fleet.host(host)));
}

QByteArray summaryRecord(const FleetPush *fleet, ExitCode result, const QString &error, int skipped)
{
    return jsonLine(summaryObject(fleet, result, error, skipped));
}

} // namespace TavSend
