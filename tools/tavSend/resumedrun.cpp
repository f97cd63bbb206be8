// SPDX-FileCopyrightText: 2026 The tavServer developers
// SPDX-License-Identifier: Apache-2.0

#include "tools/tavSend/resumedrun.h"

#include "push/filedigest.h"
#include "push/rolloutrecord.h"
#include "tools/tavSend/commandline.h"

#include <QFile>
#include <QJsonObject>
#include <QJsonValue>

namespace TavSend {

using namespace Tav::Push;

bool resumeFrom(RolloutRecord &record, Invocation &invocation, QStringList &identities,
                ResumedRun *run, QString *error)
{
    // The digest is of the file actually sent: the package when one is given, else the payload.
    const QString source
            = invocation.packagePath.isEmpty() ? invocation.payloadPath : invocation.packagePath;
    run->md5 = fileMd5(source, error);
    if (run->md5.isNull())
        return false;
    const QJsonValue md5(run->md5);
    // A single entry with another md5 empties the whole record; an empty record leaves startedAnew
    // false.
    for (const QJsonObject &entry : record.entries()) {
        if (entry.value(QLatin1String("md5")) != md5) {
            run->startedAnew = true;
            break;
        }
    }
    if (run->startedAnew && !record.clear(error))
        return false;

    // Walking from the end keeps the indices of hosts not yet visited valid while removeAt()
    // shortens the three parallel lists.
    for (int i = invocation.hosts.size() - 1; i >= 0; --i) {
        const QJsonValue host(invocation.hosts.at(i));
        // A null identity is compared as JSON null, so it matches only entries recorded without
        // one.
        const QJsonValue identity = identities.at(i).isNull() ? QJsonValue(QJsonValue::Null)
                                                              : QJsonValue(identities.at(i));
        bool took = false;
        for (const QJsonObject &entry : record.entries()) {
            // Only an entry for this host and identity with exit code 0 counts; a failed or
            // differently identified entry leaves the host in.
            took = took
                    || (entry.value(QLatin1String("host")) == host
                        && entry.value(QLatin1String("identity")) == identity
                        && entry.value(QLatin1String("exit_code")) == QJsonValue(0));
        }
        if (!took)
            continue;
        invocation.hosts.removeAt(i);
        invocation.hostIdentities.removeAt(i);
        identities.removeAt(i);
        ++run->skipped;
    }
    return true;
}

} // namespace TavSend
