// SPDX-FileCopyrightText: 2026 The tavServer developers
// SPDX-License-Identifier: Apache-2.0

#include "push/quantities.h"

#include <QLocale>

namespace Tav::Push {

QString bytesText(qint64 bytes)
{
    return QLocale::c().formattedDataSize(bytes, 1);
}

QString secondsText(double seconds)
{
    // A push on a fast link takes well under a second: tenths would say it took none.
    return QString::number(seconds, 'f', seconds < 1.0 ? 2 : 1) + QLatin1String(" s");
}

QString rateText(double bytesPerSecond)
{
    return bytesText(qint64(bytesPerSecond)) + QLatin1String("/s");
}

} // namespace Tav::Push
