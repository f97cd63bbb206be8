// SPDX-FileCopyrightText: 2026 The tavServer developers
// SPDX-License-Identifier: Apache-2.0

#pragma once

#include "lib/ed25519.h"
#include "lib/sha256.h"

#include <QByteArray>
#include <QString>

namespace Tav {

// Signs a package as it is produced, whatever produces it: every byte of the package goes
// through add(), and trailer() then gives the 80-byte trailer to append right after them.
class PackageSigner
{
public:
    // The key must outlive the signer.
    explicit PackageSigner(const Ed25519::PrivateKey &key)
        : m_key(key)
    {
    }

    void add(const char *data, qint64 size) { m_hash.add(data, size); }
    void add(const QByteArray &bytes) { m_hash.add(bytes); }
    // The trailer over everything added; empty on a failure. Call it once.
    QByteArray trailer();

private:
    const Ed25519::PrivateKey &m_key;
    Sha256 m_hash;
};

} // namespace Tav
