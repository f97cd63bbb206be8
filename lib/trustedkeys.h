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

// Who may have changed the file. RootOnly judges it as an SSH server judges its keys: the file
// must be root's, and neither it nor any folder on its path (the link's and the target's) may be
// writable by anyone but root; else the file counts as unreadable. A missing file whose folder
// others could write counts as unreadable too, since they could have removed it.
enum class KeysFileOwner { Anyone, RootOnly };

// Reads the file in bounded memory: a file larger than MaxFileSize is unreadable, and of the rest
// at most MaxLines lines of at most MaxLineLength bytes each are looked at; a longer line is
// skipped and the lines after the limit are not read. An entry that is there but cannot be opened
// (a link to nothing) and a path through something that is not a folder are unreadable.
TrustedKeys readTrustedKeys(const QString &path, KeysFileOwner owner = KeysFileOwner::Anyone);

// What one line of the file is.
enum class TrustedKeyLine {
    Ignored, // blank or a comment
    Key,
    NotBase64Key, // not the base64 of 32 bytes
    NotUsableKey, // 32 bytes, but no point of the curve's prime-order subgroup: it could sign
                  // nothing, or (small order) let anyone sign
};
TrustedKeyLine parseTrustedKeyLine(const QByteArray &line, TrustedKey *key);

// Why someone other than root could change the entry with this owner and mode; empty when only
// root can. The same for every folder from `folder` up to the root.
QString changeableByOthers(const QString &path, uint ownerId, uint mode);
QString foldersChangeableByOthers(QString folder);

constexpr int TrustedKeysMaxLines = 4096;
constexpr int TrustedKeysMaxLineLength = 1024;
constexpr qint64 TrustedKeysMaxFileSize = 1024 * 1024;

} // namespace Tav
