// SPDX-FileCopyrightText: 2026 The tavServer developers
// SPDX-License-Identifier: Apache-2.0

#pragma once

#include <QString>
#include <QtGlobal>

namespace Tav::Push {

// Sizes, times and rates as every front end shows them, in the C locale: the same digits whatever
// the engineer's locale, as scripts reading them expect. "12.4 MiB", "512 bytes".
QString bytesText(qint64 bytes);
// "3.1 s", "0.42 s".
QString secondsText(double seconds);
// "4.0 MiB/s".
QString rateText(double bytesPerSecond);

} // namespace Tav::Push
