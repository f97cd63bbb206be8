// SPDX-FileCopyrightText: 2026 The tavServer developers
// SPDX-License-Identifier: Apache-2.0

#include "lib/uploadsignature.h"

#include "lib/ed25519.h"
#include "lib/trustedkeys.h"

#include <algorithm>
#include <cstring>

namespace Tav {

// Keeps the last `capacity` bytes seen so far in m_held and hashes every earlier byte, in order.
// With a capacity of 4, 3 held and 5 new: total 8, release 4, so the 3 held bytes and then the
// first new byte are hashed, and the last 4 new bytes become the held ones.
void UploadSignature::feed(const char *data, qint64 size)
{
    if (size <= 0)
        return;
    const qint64 capacity = qint64(m_held.size());
    const qint64 total = m_heldSize + size;
    if (total <= capacity) {
        std::memcpy(m_held.data() + m_heldSize, data, size_t(size));
        m_heldSize = int(total);
        return;
    }
    // Of the held bytes and the new ones, all but the last `capacity` are hashed now.
    const qint64 release = total - capacity;
    // Held bytes are older than the new ones, so they reach the hash first.
    const qint64 fromHeld = std::min<qint64>(release, m_heldSize);
    m_hash.add(m_held.data(), fromHeld);
    m_hash.add(data, release - fromHeld);
    const qint64 keptHeld = m_heldSize - fromHeld;
    // memmove, since source and destination overlap within m_held.
    std::memmove(m_held.data(), m_held.data() + fromHeld, size_t(keptHeld));
    // fromData never exceeds size: when any held bytes are kept, size is below capacity and
    // fromData equals size.
    const qint64 fromData = capacity - keptHeld;
    std::memcpy(m_held.data() + keptHeld, data + size - fromData, size_t(fromData));
    m_heldSize = int(capacity);
}

// The digest covers every byte fed but the held ones, so it is that of what precedes the trailer
// only when exactly TrailerSize bytes trail; any other length leaves m_trailer
// default-constructed.
void UploadSignature::finish(qint64 trailingLength)
{
    m_trailingLength = trailingLength;
    m_digest = m_hash.result();
    if (trailingLength == SignatureFormat::TrailerSize)
        m_trailer = SignatureFormat::parseTrailer(QByteArray(m_held.data(), m_heldSize));
}

UploadSignature::Verdict UploadSignature::verify(const TrustedKeys &keys) const
{
    if (m_trailingLength == 0)
        return Verdict::Unsigned;
    if (!m_trailer.isValid() || m_digest.isEmpty())
        return Verdict::Malformed;
    // Several trusted keys may share an id; the signature is valid if any one of them verifies it.
    const QList<TrustedKey> candidates = keys.withId(m_trailer.keyId);
    if (candidates.isEmpty())
        return Verdict::UnknownKey;
    // The signature is checked against signedMessage() of the digest, not against the bare digest.
    const QByteArray message = SignatureFormat::signedMessage(m_digest);
    for (const TrustedKey &key : candidates) {
        if (Ed25519::verify(key.publicKey, message, m_trailer.signature))
            return Verdict::Valid;
    }
    return Verdict::BadSignature;
}

QString verdictText(UploadSignature::Verdict verdict)
{
    switch (verdict) {
    case UploadSignature::Verdict::Unsigned:
        return QStringLiteral("the package is not signed");
    case UploadSignature::Verdict::Malformed:
        return QStringLiteral("the bytes after the zlib stream are not one signature trailer");
    case UploadSignature::Verdict::UnknownKey:
        return QStringLiteral("signed by a key that is not trusted");
    case UploadSignature::Verdict::BadSignature:
        return QStringLiteral("the signature does not verify");
    case UploadSignature::Verdict::Valid:
        return QStringLiteral("the signature verifies");
    }
    // Reached only for a value outside the enumerators; gives an empty string.
    return {};
}

} // namespace Tav
