// SPDX-FileCopyrightText: 2026 The tavServer developers
// SPDX-License-Identifier: Apache-2.0

#pragma once

#include "exitcodes.h"

#include <QString>

namespace TavSend {

// keygen: writes a new private key to `name` (PKCS#8 PEM, mode 0600) and its trusted-keys line to
// name.pub; never overwrites either.
Tav::Push::ExitCode runKeygen(const QString &name);

} // namespace TavSend
