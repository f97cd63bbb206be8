// SPDX-FileCopyrightText: 2026 The tavServer developers
// SPDX-License-Identifier: Apache-2.0

#pragma once

#include <QString>

namespace TavPush {

// Bytes as people read them, in the user's locale: "11.3 MiB".
QString sizeText(qint64 bytes);
// Seconds as a clock shows them: "0:07", "1:02:07".
QString durationText(double seconds);

} // namespace TavPush
