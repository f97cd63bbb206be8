// SPDX-FileCopyrightText: 2026 The tavServer developers
// SPDX-License-Identifier: Apache-2.0

#include "lib/sha256.h"

#include <openssl/err.h>
#include <openssl/evp.h>

namespace Tav {

void Sha256::FreeContext::operator()(EVP_MD_CTX *context) const
{
    EVP_MD_CTX_free(context);
}

Sha256::Sha256()
    : m_context(EVP_MD_CTX_new())
{
    // A failure here turns every later add() into nothing and makes result() empty.
    m_failed = !m_context || EVP_DigestInit_ex(m_context.get(), EVP_sha256(), nullptr) != 1;
    // Whatever the outcome, no error entry from this call is left on the thread's OpenSSL error
    // queue for a later, unrelated call to find.
    ERR_clear_error();
}

Sha256::~Sha256() = default;

void Sha256::add(const char *data, qint64 size)
{
    if (size > 0 && !m_failed) {
        m_failed = EVP_DigestUpdate(m_context.get(), data, size_t(size)) != 1;
        ERR_clear_error();
    }
}

QByteArray Sha256::result()
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    // A digest that is not 32 bytes long counts as a failure too.
    if (m_failed || EVP_DigestFinal_ex(m_context.get(), digest, &size) != 1 || size != 32) {
        ERR_clear_error();
        m_failed = true;
        return {};
    }
    return QByteArray(reinterpret_cast<const char *>(digest), int(size));
}

} // namespace Tav
