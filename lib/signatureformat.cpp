// SPDX-FileCopyrightText: 2026 The tavServer developers
// SPDX-License-Identifier: Apache-2.0

#include "lib/signatureformat.h"

#include <QCryptographicHash>

namespace Tav::SignatureFormat {

namespace {
constexpr char Magic[] = "TAVSIG1\n";
constexpr char Context[] = "tav-package-sig1";
} // namespace

QByteArray magic()
{
    // Eight bytes of the nine-byte literal: the terminating NUL is left out.
    return QByteArray(Magic, MagicSize);
}

QByteArray keyId(const QByteArray &publicKey)
{
    return QCryptographicHash::hash(publicKey, QCryptographicHash::Sha256).left(KeyIdSize);
}

QByteArray signedMessage(const QByteArray &sha256)
{
    // sizeof counts the terminating NUL, so 1 is taken off; the 16 context bytes followed by a
    // 32-byte digest make a 48-byte message.
    QByteArray message(Context, int(sizeof(Context)) - 1);
    message.append(sha256);
    return message;
}

QByteArray trailer(const QByteArray &id, const QByteArray &signature)
{
    QByteArray bytes = magic();
    bytes.append(id).append(signature);
    return bytes;
}

Trailer parseTrailer(const QByteArray &trailer)
{
    if (trailer.size() != TrailerSize || !trailer.startsWith(magic()))
        return {};
    // The key id is bytes 8 to 15 and the signature the 64 bytes from 16 on; a rejected trailer
    // gives empty parts, which isValid() reports as invalid.
    return { trailer.mid(MagicSize, KeyIdSize), trailer.mid(MagicSize + KeyIdSize) };
}

} // namespace Tav::SignatureFormat
