// SPDX-FileCopyrightText: 2026 The tavServer developers
// SPDX-License-Identifier: Apache-2.0

#pragma once

#include <QByteArray>

// The trailer that signs an upload: it follows the end of the zlib stream, and a service without
// trusted keys ignores it like any bytes there.
//   8 bytes  magic "TAVSIG1\n"
//   8 bytes  key id: the first 8 bytes of SHA-256 of the signer's raw Ed25519 public key
//  64 bytes  Ed25519 signature of signedMessage() over the SHA-256 of every upload byte before it
namespace Tav::SignatureFormat {

constexpr int MagicSize = 8;
constexpr int KeyIdSize = 8;
constexpr int SignatureSize = 64;
constexpr int TrailerSize = MagicSize + KeyIdSize + SignatureSize;
constexpr int PublicKeySize = 32;
constexpr int DigestSize = 32;

QByteArray magic();
// The key id of a raw 32-byte Ed25519 public key.
QByteArray keyId(const QByteArray &publicKey);
// What is signed: a fixed context string, then the SHA-256 of the signed bytes.
QByteArray signedMessage(const QByteArray &sha256);
QByteArray trailer(const QByteArray &keyId, const QByteArray &signature);

// The parts of a trailer; empty unless `trailer` is TrailerSize bytes starting with the magic.
struct Trailer
{
    QByteArray keyId;
    QByteArray signature;
    bool isValid() const { return !keyId.isEmpty(); }
};
Trailer parseTrailer(const QByteArray &trailer);

} // namespace Tav::SignatureFormat
