// SPDX-FileCopyrightText: 2026 The tavServer developers
// SPDX-License-Identifier: Apache-2.0

#include "lib/packagesigner.h"

#include "lib/signatureformat.h"

namespace Tav {

// The SHA-256 digest of everything added becomes the message SignatureFormat builds for signing,
// and the key id comes from the public key; an empty digest, public key or signature gives an
// empty trailer.
QByteArray PackageSigner::trailer()
{
    const QByteArray digest = m_hash.result();
    const QByteArray publicKey = m_key.publicKey();
    if (digest.isEmpty() || publicKey.isEmpty())
        return {};
    const QByteArray signature = m_key.sign(SignatureFormat::signedMessage(digest));
    if (signature.isEmpty())
        return {};
    return SignatureFormat::trailer(SignatureFormat::keyId(publicKey), signature);
}

} // namespace Tav
