// SPDX-FileCopyrightText: 2026 The tavServer developers
// SPDX-License-Identifier: Apache-2.0

#pragma once

#include <QByteArray>

#include <memory>

typedef struct evp_md_ctx_st EVP_MD_CTX;

namespace Tav {

// SHA-256 of a stream of bytes, through libcrypto (which uses the CPU's SHA instructions).
class Sha256
{
public:
    Sha256();
    ~Sha256();

    Sha256(const Sha256 &) = delete;
    Sha256 &operator=(const Sha256 &) = delete;

    void add(const char *data, qint64 size);
    void add(const QByteArray &bytes) { add(bytes.constData(), bytes.size()); }
    // The 32-byte digest of everything added; empty if the library failed. Call it once.
    QByteArray result();

private:
    struct FreeContext
    {
        void operator()(EVP_MD_CTX *context) const;
    };
    std::unique_ptr<EVP_MD_CTX, FreeContext> m_context;
    bool m_failed = false;
};

} // namespace Tav
