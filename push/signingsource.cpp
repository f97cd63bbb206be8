// SPDX-FileCopyrightText: 2026 The tavServer developers
// SPDX-License-Identifier: Apache-2.0

#include "push/signingsource.h"

namespace Tav::Push {

QByteArray SigningSource::read()
{
    // Once the trailer has gone out or anything has failed, read returns only empty pieces.
    if (atEnd())
        return {};
    const QByteArray piece = m_inner->read();
    if (!piece.isEmpty()) {
        m_signer.add(piece);
        return piece;
    }
    // An empty piece before the inner source's end just means "nothing yet", and a failed inner
    // source gives no trailer.
    if (!m_inner->atEnd() || m_inner->hasFailed())
        return {};
    // The trailer is returned exactly once, because m_signed makes atEnd() true after it. An empty
    // trailer marks signing as failed for hasFailed() and errorString().
    m_signed = true;
    const QByteArray trailer = m_signer.trailer();
    m_signingFailed = trailer.isEmpty();
    return trailer;
}

QString SigningSource::errorString() const
{
    return m_signingFailed ? QStringLiteral("cannot sign the package") : m_inner->errorString();
}

SigningDevice::SigningDevice(QIODevice &target, const Tav::Ed25519::PrivateKey &key)
    : m_target(target)
    , m_signer(key)
{
    open(QIODevice::WriteOnly);
}

qint64 SigningDevice::writeData(const char *data, qint64 size)
{
    const qint64 written = m_target.write(data, size);
    // Only bytes the target accepted enter the signature, so a short write keeps the signature and
    // the target in step.
    if (written > 0)
        m_signer.add(data, written);
    if (written < 0)
        setErrorString(m_target.errorString());
    return written;
}

bool SigningDevice::finish()
{
    const QByteArray trailer = m_signer.trailer();
    // An empty trailer from the signer is a signing failure, and nothing is written to the target.
    if (trailer.isEmpty()) {
        setErrorString(QStringLiteral("cannot sign the package"));
        return false;
    }
    for (qint64 done = 0; done < trailer.size();) {
        // A short write is no failure yet; the next one says why it was short.
        const qint64 written = m_target.write(trailer.constData() + done, trailer.size() - done);
        if (written <= 0) {
            setErrorString(m_target.errorString());
            return false;
        }
        done += written;
    }
    return true;
}

} // namespace Tav::Push
