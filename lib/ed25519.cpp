// SPDX-FileCopyrightText: 2026 The tavServer developers
// SPDX-License-Identifier: Apache-2.0

#include "lib/ed25519.h"

#include "lib/signatureformat.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <sodium.h>

#include <cstring>

namespace Tav::Ed25519 {

namespace {

template <typename T, void (*FreeFunction)(T *)> struct Deleter
{
    void operator()(T *handle) const { FreeFunction(handle); }
};

using DigestContext = std::unique_ptr<EVP_MD_CTX, Deleter<EVP_MD_CTX, EVP_MD_CTX_free>>;
using KeyContext = std::unique_ptr<EVP_PKEY_CTX, Deleter<EVP_PKEY_CTX, EVP_PKEY_CTX_free>>;
using Bio = std::unique_ptr<BIO, Deleter<BIO, BIO_free_all>>;

const unsigned char *bytes(const QByteArray &array)
{
    return reinterpret_cast<const unsigned char *>(array.constData());
}

// The library's words for its last failure, and an empty error queue for the next call.
QString lastError(const char *what)
{
    const unsigned long code = ERR_get_error();
    ERR_clear_error();
    QString text = QLatin1String(what);
    if (code != 0) {
        char reason[256];
        ERR_error_string_n(code, reason, sizeof(reason));
        text += QLatin1String(": ") + QLatin1String(reason);
    }
    return text;
}

// OpenSSL asks this for an encrypted key's passphrase; never its own prompt on the terminal.
int givePassphrase(char *buffer, int size, int, void *passphrase)
{
    const QByteArray &given = *static_cast<const QByteArray *>(passphrase);
    if (given.isEmpty() || given.size() > size)
        return -1;
    memcpy(buffer, given.constData(), size_t(given.size()));
    return given.size();
}

QByteArray memoryContents(BIO *bio)
{
    char *data = nullptr;
    const long size = BIO_get_mem_data(bio, &data);
    return size > 0 ? QByteArray(data, int(size)) : QByteArray();
}

bool sodiumReady()
{
    static const bool ready = sodium_init() >= 0;
    return ready;
}

} // namespace

bool isValidPublicKey(const QByteArray &publicKey)
{
    return publicKey.size() == SignatureFormat::PublicKeySize && sodiumReady()
            && crypto_core_ed25519_is_valid_point(bytes(publicKey)) == 1;
}

bool verify(const QByteArray &publicKey, const QByteArray &message, const QByteArray &signature)
{
    if (publicKey.size() != SignatureFormat::PublicKeySize
        || signature.size() != SignatureFormat::SignatureSize || !sodiumReady())
        return false;
    return crypto_sign_verify_detached(bytes(signature), bytes(message),
                                       static_cast<unsigned long long>(message.size()),
                                       bytes(publicKey))
            == 0;
}

void PrivateKey::Free::operator()(EVP_PKEY *key) const
{
    EVP_PKEY_free(key);
}

PrivateKey::PrivateKey() = default;
PrivateKey::~PrivateKey() = default;
PrivateKey::PrivateKey(PrivateKey &&) noexcept = default;
PrivateKey &PrivateKey::operator=(PrivateKey &&) noexcept = default;

PrivateKey PrivateKey::generate()
{
    PrivateKey result;
    const KeyContext context(EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr));
    EVP_PKEY *key = nullptr;
    if (!context || EVP_PKEY_keygen_init(context.get()) != 1
        || EVP_PKEY_keygen(context.get(), &key) != 1) {
        result.m_error = lastError("cannot generate an Ed25519 key");
        return result;
    }
    result.m_key.reset(key);
    return result;
}

bool PrivateKey::isEncryptedPem(const QByteArray &pem)
{
    return pem.contains("-----BEGIN ENCRYPTED PRIVATE KEY-----");
}

PrivateKey PrivateKey::fromPem(const QByteArray &pem, const QByteArray &passphrase)
{
    PrivateKey result;
    const Bio input(BIO_new_mem_buf(pem.constData(), pem.size()));
    EVP_PKEY *key = input ? PEM_read_bio_PrivateKey(input.get(), nullptr, givePassphrase,
                                                    const_cast<QByteArray *>(&passphrase))
                          : nullptr;
    if (!key) {
        result.m_error = lastError(isEncryptedPem(pem)
                                           ? "cannot decrypt it: a wrong passphrase, or a damaged "
                                             "key"
                                           : "not a PEM private key");
        return result;
    }
    result.m_key.reset(key);
    if (EVP_PKEY_get_id(key) != EVP_PKEY_ED25519) {
        result.m_key.reset();
        result.m_error = QStringLiteral("not an Ed25519 private key");
    }
    return result;
}

QByteArray PrivateKey::toPem() const
{
    const Bio output(BIO_new(BIO_s_mem()));
    if (!m_key || !output
        || PEM_write_bio_PrivateKey(output.get(), m_key.get(), nullptr, nullptr, 0, nullptr,
                                    nullptr)
                != 1) {
        ERR_clear_error();
        return {};
    }
    return memoryContents(output.get());
}

QByteArray PrivateKey::toEncryptedPem(const QByteArray &passphrase) const
{
    const Bio output(BIO_new(BIO_s_mem()));
    if (!m_key || !output || passphrase.isEmpty()
        || PEM_write_bio_PKCS8PrivateKey(output.get(), m_key.get(), EVP_aes_256_cbc(),
                                         passphrase.constData(), passphrase.size(), nullptr,
                                         nullptr)
                != 1) {
        ERR_clear_error();
        return {};
    }
    return memoryContents(output.get());
}

QByteArray PrivateKey::publicKey() const
{
    QByteArray raw(SignatureFormat::PublicKeySize, '\0');
    size_t size = size_t(raw.size());
    if (!m_key
        || EVP_PKEY_get_raw_public_key(m_key.get(), reinterpret_cast<unsigned char *>(raw.data()),
                                       &size)
                != 1
        || size != size_t(SignatureFormat::PublicKeySize)) {
        ERR_clear_error();
        return {};
    }
    return raw;
}

QByteArray PrivateKey::sign(const QByteArray &message) const
{
    QByteArray signature(SignatureFormat::SignatureSize, '\0');
    size_t size = size_t(signature.size());
    const DigestContext context(EVP_MD_CTX_new());
    if (!m_key || !context
        || EVP_DigestSignInit(context.get(), nullptr, nullptr, nullptr, m_key.get()) != 1
        || EVP_DigestSign(context.get(), reinterpret_cast<unsigned char *>(signature.data()), &size,
                          bytes(message), size_t(message.size()))
                != 1
        || size != size_t(SignatureFormat::SignatureSize)) {
        ERR_clear_error();
        return {};
    }
    return signature;
}

} // namespace Tav::Ed25519
