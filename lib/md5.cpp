// SPDX-FileCopyrightText: 2026 The tavServer developers
// SPDX-License-Identifier: Apache-2.0

#include "lib/md5.h"

#include <openssl/evp.h>

namespace Tav {

// The libcrypto digest context, named only in the header: it is created and started as MD5 when an
// Md5 is built, and freed with it.
struct Md5::State
{
    State()
        : context(EVP_MD_CTX_new())
    {
        // A context that cannot be made or started stops the process through qFatal, so an
        // existing Md5 always holds a started digest.
        if (!context || EVP_DigestInit_ex(context, EVP_md5(), nullptr) != 1)
            qFatal("libcrypto cannot start an MD5 digest");
    }
    ~State() { EVP_MD_CTX_free(context); }
    EVP_MD_CTX *context;
};

Md5::Md5()
    : m_state(std::make_unique<State>())
{
}

Md5::~Md5() = default;

void Md5::addData(const char *data, qint64 size)
{
    // A size of zero or less adds nothing and never reaches libcrypto.
    if (size > 0 && EVP_DigestUpdate(m_state->context, data, size_t(size)) != 1)
        qFatal("libcrypto cannot update an MD5 digest");
}

QByteArray Md5::result()
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(m_state->context, digest, &length) != 1)
        qFatal("libcrypto cannot finish an MD5 digest");
    return QByteArray(reinterpret_cast<const char *>(digest), int(length));
}

} // namespace Tav
