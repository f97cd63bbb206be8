// SPDX-FileCopyrightText: 2026 The tavServer developers
// SPDX-License-Identifier: Apache-2.0

#pragma once

#include "ed25519.h"
#include "exitcodes.h"

#include <QString>

namespace TavSend {

struct KeygenOptions
{
    // Write the private key unencrypted.
    bool noPassphrase = false;
    // The passphrase's file; empty: the variable, or the terminal.
    QString passphraseFile;
    // Only NAME.pub again, from the private key NAME.
    bool publicOnly = false;
    bool quiet = false;
};

// keygen: writes a new private key to `name` (PKCS#8 PEM, encrypted unless told otherwise, mode
// 0600) and its trusted-keys line to name.pub; never overwrites either. With publicOnly, writes
// only name.pub, from the private key in `name`.
Tav::Push::ExitCode runKeygen(const QString &name, const KeygenOptions &options);

// The private key in a file keygen (or `openssl genpkey -algorithm ed25519`, with -aes256 too)
// wrote, asking for its passphrase as obtainPassphrase() does when it is encrypted; a file that
// other users may read is used with a warning. Null, with *code and *error, when it cannot be
// had: UsageError for a file that is no private key but a trusted-keys line, or an encrypted one
// without a way to ask for its passphrase, LocalError for the rest.
Tav::Ed25519::PrivateKey readSigningKey(const QString &path, const QString &passphraseFile,
                                        Tav::Push::ExitCode *code, QString *error);

// Why a file given as trusted keys is no trusted-keys file but a private key, or an empty text.
QString privateKeyGivenAsTrusted(const QString &path);

// The key id as inspect and the service's logs show it: 16 hex digits.
QString keyIdText(const QByteArray &keyId);

} // namespace TavSend
