// SPDX-FileCopyrightText: 2026 The tavServer developers
// SPDX-License-Identifier: Apache-2.0

#include "tools/tavSend/resumedrun.h"

#include "lib/md5.h"
#include "push/rolloutrecord.h"
#include "tools/tavSend/commandline.h"

#include <QFile>
#include <QJsonObject>
#include <QJsonValue>

namespace TavSend {

using namespace Tav::Push;

QString packageMd5(const QString &path, QString *error)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        *error = path + QLatin1String(": cannot be read: ") + file.errorString();
        return QString();
    }
    Tav::Md5 md5;
    QByteArray piece(1024 * 1024, Qt::Uninitialized);
    qint64 n = 0;
    while ((n = file.read(piece.data(), piece.size())) > 0)
        md5.addData(piece.constData(), n);
    if (n < 0) {
        *error = path + QLatin1String(": cannot be read: ") + file.errorString();
        return QString();
    }
    return QString::fromLatin1(md5.result().toHex());
}

bool resumeFrom(RolloutRecord &record, Invocation &invocation, QStringList &identities,
                ResumedRun *run, QString *error)
{
    const QString source
            = invocation.packagePath.isEmpty() ? invocation.payloadPath : invocation.packagePath;
    run->md5 = packageMd5(source, error);
    if (run->md5.isNull())
        return false;
    const QJsonValue md5(run->md5);
    for (const QJsonObject &entry : record.entries()) {
        if (entry.value(QLatin1String("md5")) != md5) {
            run->startedAnew = true;
            break;
        }
    }
    if (run->startedAnew && !record.clear(error))
        return false;

    for (int i = invocation.hosts.size() - 1; i >= 0; --i) {
        const QJsonValue host(invocation.hosts.at(i));
        const QJsonValue identity = identities.at(i).isNull() ? QJsonValue(QJsonValue::Null)
                                                              : QJsonValue(identities.at(i));
        bool took = false;
        for (const QJsonObject &entry : record.entries()) {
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
