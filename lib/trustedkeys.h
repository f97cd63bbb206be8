// SPDX-FileCopyrightText: 2026 The tavServer developers
// SPDX-License-Identifier: Apache-2.0

#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

namespace Tav {

// A trusted-keys file: one key a line, the base64 of a raw 32-byte Ed25519 public key, optionally
// a space and a comment after it; blank lines and lines starting with '#' are ignored.
struct TrustedKey
{
    QByteArray publicKey;
    QByteArray keyId;
    QString comment;
};

struct TrustedKeys
{
    enum class State {
        Absent, // no such file: signatures are not required
        Unreadable, // there is one, but it cannot be read: every package is refused
        Read,
    };
    State state = State::Absent;
    QList<TrustedKey> keys;
    // Why the file cannot be read; and one line for each line that was skipped.
    QString error;
    QStringList warnings;

    // Whether packages must be signed by one of the keys (with no valid key, none can be).
    bool required() const { return state != State::Absent; }
    // The keys whose id is `keyId`.
    QList<TrustedKey> withId(const QByteArray &keyId) const;
};

// Reads the file in bounded memory: at most MaxLines lines of at most MaxLineLength bytes each
// are looked at; a longer line is skipped and the lines after the limit are not read.
TrustedKeys readTrustedKeys(const QString &path);

// Parses one line; false when it is neither a key, a comment nor blank. isKey tells which.
bool parseTrustedKeyLine(const QByteArray &line, TrustedKey *key, bool *isKey);

constexpr int TrustedKeysMaxLines = 4096;
constexpr int TrustedKeysMaxLineLength = 1024;

} // namespace Tav
