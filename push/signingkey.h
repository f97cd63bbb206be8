// SPDX-FileCopyrightText: 2026 The tavServer developers
// SPDX-License-Identifier: Apache-2.0

#pragma once

#include "ed25519.h"

#include <QByteArray>
#include <QString>

namespace Tav::Push {

// The private key in a file `tavSend keygen` (or `openssl genpkey -algorithm ed25519`) wrote;
// null, with *error, when it cannot be read or is no Ed25519 key.
Tav::Ed25519::PrivateKey readSigningKey(const QString &path, QString *error);

// The key id as inspect and the service's logs show it: 16 hex digits.
QString keyIdText(const QByteArray &keyId);

} // namespace Tav::Push
