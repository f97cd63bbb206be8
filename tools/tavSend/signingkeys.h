// SPDX-FileCopyrightText: 2026 The tavServer developers
// SPDX-License-Identifier: Apache-2.0

#pragma once

#include "lib/ed25519.h"
#include "tools/tavSend/exitcodes.h"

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
ExitCode runKeygen(const QString &name, const KeygenOptions &options);

// The private key to sign with, its passphrase obtained as obtainPassphrase() does when it is
// encrypted; a warning said on standard error for a file that other users may read. Null, with
// *code and *error, when it cannot be had: UsageError for a trusted-keys line given as the key,
// or an encrypted key with no way to ask for its passphrase.
Tav::Ed25519::PrivateKey openSigningKey(const QString &path, const QString &passphraseFile,
                                        ExitCode *code, QString *error);

} // namespace TavSend
