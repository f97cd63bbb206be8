// SPDX-FileCopyrightText: 2026 The tavServer developers
// SPDX-License-Identifier: Apache-2.0

#pragma once

#include <QString>

namespace TavSend {

// The help of one command, with its own options only; of all of tavSend when the command is
// empty.
QString helpText(const QString &command);

} // namespace TavSend
