// SPDX-FileCopyrightText: 2026 The tavServer developers
// SPDX-License-Identifier: Apache-2.0

#pragma once

#include "ed25519.h"
#include "exitcodes.h"

#include <QString>

namespace TavSend {

// keygen: writes a new private key to `name` (PKCS#8 PEM, mode 0600) and its trusted-keys line to
// name.pub; never overwrites either.
Tav::Push::ExitCode runKeygen(const QString &name);

// The private key in a file keygen (or `openssl genpkey -algorithm ed25519`) wrote; null, with
// *error, when it cannot be read or is no Ed25519 key.
Tav::Ed25519::PrivateKey readSigningKey(const QString &path, QString *error);

// The key id as inspect and the service's logs show it: 16 hex digits.
QString keyIdText(const QByteArray &keyId);

} // namespace TavSend
