// SPDX-FileCopyrightText: 2026 The tavServer developers
// SPDX-License-Identifier: Apache-2.0

#pragma once

#include "lib/sha256.h"
#include "lib/signatureformat.h"

#include <QByteArray>
#include <QString>

#include <array>

namespace Tav {

struct TrustedKeys;

// The signature of one upload, taken while it arrives: every byte but the last TrailerSize is
// hashed with SHA-256 as it comes, those few are held back. At the end, if exactly TrailerSize
// bytes followed the zlib stream, the held bytes are the trailer and the hash is that of every
// byte before it: the header and the zlib stream.
class UploadSignature
{
public:
    enum class Verdict {
        Unsigned, // nothing after the zlib stream
        Malformed, // bytes after the zlib stream, but not exactly one trailer
        UnknownKey, // a trailer, by a key that is not trusted
        BadSignature, // by a trusted key, but the signature does not verify
        Valid,
    };

    UploadSignature() = default;

    UploadSignature(const UploadSignature &) = delete;
    UploadSignature &operator=(const UploadSignature &) = delete;

    // Takes the next bytes of the upload, exactly as they arrived.
    void feed(const char *data, qint64 size);
    // Ends the upload; trailingLength is how many bytes followed the end of the zlib stream.
    void finish(qint64 trailingLength);

    // After finish(): the trailer's parts, if there is one trailer, and SHA-256 of what it signs.
    const SignatureFormat::Trailer &trailer() const { return m_trailer; }
    QByteArray signedDigest() const { return m_digest; }
    // After finish(): the verdict against these trusted keys.
    Verdict verify(const TrustedKeys &keys) const;

private:
    Sha256 m_hash;
    std::array<char, SignatureFormat::TrailerSize> m_held {};
    int m_heldSize = 0;
    qint64 m_trailingLength = 0;
    SignatureFormat::Trailer m_trailer;
    QByteArray m_digest;
};

// Plain words for a verdict, for tools and logs.
QString verdictText(UploadSignature::Verdict verdict);

} // namespace Tav
