// SPDX-FileCopyrightText: 2026 The tavServer developers
// SPDX-License-Identifier: Apache-2.0

#pragma once

#include <QString>

namespace Tav::Push {
class FleetPush;
}

namespace TavSend {

// Host, exit code, result (the final status when it decided, else the cause), bytes, seconds:
// one row per host of a finished push, in columns.
QString summaryTable(const Tav::Push::FleetPush &fleet);

} // namespace TavSend
