// SPDX-FileCopyrightText: 2026 The tavServer developers
// SPDX-License-Identifier: Apache-2.0

#include "lib/signingtime.h"

#include <QDateTime>
#include <QtEndian>

namespace Tav::SigningTime {

namespace {
constexpr char Magic[] = "TAVTIME";
} // namespace

QByteArray record(qint64 seconds)
{
    // The seven letters without their NUL, then the version byte and eight time bytes, give the 16
    // bytes of RecordSize.
    QByteArray bytes(Magic, MagicSize);
    bytes.append(char(Version));
    char time[8];
    // A time before 1970 is negative and is stored as its two's complement.
    qToBigEndian(seconds, time);
    bytes.append(time, 8);
    return bytes;
}

bool parse(const QByteArray &bytes, qint64 *seconds)
{
    // A record of another length, magic or version is refused, so a record of a later version is
    // never read as this one.
    if (bytes.size() != RecordSize || !bytes.startsWith(QByteArray(Magic, MagicSize))
        || quint8(bytes.at(MagicSize)) != Version)
        return false;
    *seconds = qFromBigEndian<qint64>(bytes.constData() + MagicSize + 1);
    return true;
}

QString text(qint64 seconds)
{
    const QDateTime time = QDateTime::fromSecsSinceEpoch(seconds, Qt::UTC);
    // A time outside what QDateTime can hold is shown as a plain count of seconds instead.
    if (!time.isValid())
        return QStringLiteral("%1 s after 1970").arg(seconds);
    return time.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss 'UTC'"));
}

qint64 now()
{
    return QDateTime::currentSecsSinceEpoch();
}

} // namespace Tav::SigningTime
