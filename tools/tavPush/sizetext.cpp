// SPDX-FileCopyrightText: 2026 The tavServer developers
// SPDX-License-Identifier: Apache-2.0

#include "tools/tavPush/sizetext.h"

#include <QLocale>

namespace TavPush {

QString sizeText(qint64 bytes)
{
    // Locale-formatted with one decimal in the default IEC units, e.g. 1536 bytes gives 1.5 KiB.
    return QLocale().formattedDataSize(bytes, 1);
}

QString durationText(double seconds)
{
    // Rounded to whole seconds: 65 gives "1:05", and 3725.4 gives 3725, shown as "1:02:05" with
    // the minutes padded only once there are hours.
    const qint64 whole = qint64(seconds + 0.5);
    const qint64 hours = whole / 3600;
    const QString minutes = QString::number(whole / 60 % 60);
    const QString rest = QStringLiteral(":%1").arg(whole % 60, 2, 10, QLatin1Char('0'));
    if (hours == 0)
        return minutes + rest;
    return QString::number(hours) + QLatin1Char(':') + minutes.rightJustified(2, QLatin1Char('0'))
            + rest;
}

} // namespace TavPush
