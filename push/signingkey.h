// SPDX-FileCopyrightText: 2026 The tavServer developers
// SPDX-License-Identifier: Apache-2.0

#pragma once

#include "lib/ed25519.h"

#include <QByteArray>
#include <QString>

namespace Tav::Push {

// A private key's file as a signing tool reads it.
struct SigningKeyFile
{
    Tav::Ed25519::PrivateKey key;
    enum class Problem {
        // The key is read.
        None,
        // The file is a trusted-keys line, which holds public keys only.
        PublicKeyOnly,
        // The key is encrypted, and was read without its passphrase.
        PassphraseNeeded,
        // The file cannot be read, or holds no key, or the passphrase is wrong or the key damaged.
        Unreadable,
    };
    Problem problem = Problem::Unreadable;
    // One line for the user unless the key is read.
    QString error;
    // Encrypted, as `tavSend keygen` and `openssl genpkey -aes256` write it: only its passphrase
    // opens it.
    bool encrypted = false;
    // Said, not refused, as ssh says it: a file that other users may read.
    QString warning;
};

// The private key in a file `tavSend keygen` (or `openssl genpkey -algorithm ed25519`, with
// -aes256 too) wrote; an encrypted one opened with the passphrase.
SigningKeyFile readSigningKeyFile(const QString &path, const QByteArray &passphrase = QByteArray());

// The same for a key without a passphrase: null, with *error, when it cannot be read.
Tav::Ed25519::PrivateKey readSigningKey(const QString &path, QString *error);

// Why a file given as trusted keys is no trusted-keys file but a private key, or an empty text.
QString privateKeyGivenAsTrusted(const QString &path);

// The key id as inspect and the service's logs show it: 16 hex digits.
QString keyIdText(const QByteArray &keyId);

} // namespace Tav::Push
