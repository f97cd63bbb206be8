// SPDX-FileCopyrightText: 2026 The tavServer developers
// SPDX-License-Identifier: Apache-2.0

#pragma once

#include "lib/packagesigner.h"
#include "push/packagesource.h"

#include <QIODevice>

#include <memory>

namespace Tav::Push {

// A package source whose package comes out signed: every piece passes through unchanged into the
// signature, and the trailer follows the last piece.
class SigningSource : public PackageSource
{
public:
    SigningSource(std::unique_ptr<PackageSource> inner, const Tav::Ed25519::PrivateKey &key)
        : m_inner(std::move(inner))
        , m_signer(key)
    {
    }

    QByteArray read() override;
    bool atEnd() const override { return m_signed || hasFailed(); }
    bool hasFailed() const override { return m_inner->hasFailed() || m_signingFailed; }
    QString errorString() const override;
    double fraction() const override { return m_inner->fraction(); }
    QString warning() const override { return m_inner->warning(); }

private:
    std::unique_ptr<PackageSource> m_inner;
    Tav::PackageSigner m_signer;
    bool m_signed = false;
    bool m_signingFailed = false;
};

// A device that writes through to another one and signs what passes: finish() appends the
// trailer. For producers that write into a device.
class SigningDevice : public QIODevice
{
public:
    SigningDevice(QIODevice &target, const Tav::Ed25519::PrivateKey &key);

    // Appends the trailer to the target; false on any failure.
    bool finish();
    bool isSequential() const override { return true; }

protected:
    qint64 readData(char *, qint64) override { return -1; }
    qint64 writeData(const char *data, qint64 size) override;

private:
    QIODevice &m_target;
    Tav::PackageSigner m_signer;
};

} // namespace Tav::Push
