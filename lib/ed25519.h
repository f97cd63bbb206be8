// SPDX-FileCopyrightText: 2026 The tavServer developers
// SPDX-License-Identifier: Apache-2.0

#pragma once

#include <QByteArray>
#include <QString>

#include <memory>

typedef struct evp_pkey_st EVP_PKEY;

// Ed25519 (RFC 8032, pure): keys and signatures made with OpenSSL's libcrypto, checked with
// libsodium, which refuses the weak keys and signatures that OpenSSL lets pass.
namespace Tav::Ed25519 {

// Whether the raw 32-byte `publicKey` is the canonical encoding of a point of the curve's
// prime-order subgroup other than the identity. Every key made from a private key is; a key of
// small order would verify signatures that nobody made.
bool isValidPublicKey(const QByteArray &publicKey);
// Whether `signature` is a valid signature of `message` by the raw 32-byte `publicKey`. Refuses a
// key or an R of small order, non-canonical encodings, and an S not below the group order.
bool verify(const QByteArray &publicKey, const QByteArray &message, const QByteArray &signature);

// A private key, as the signing tools hold it.
class PrivateKey
{
public:
    PrivateKey();
    ~PrivateKey();
    PrivateKey(PrivateKey &&) noexcept;
    PrivateKey &operator=(PrivateKey &&) noexcept;

    // A fresh key from the system's random source; null on failure, with errorString().
    static PrivateKey generate();
    // Reads a PKCS#8 PEM private key, an encrypted one with the passphrase; null when it is not
    // an Ed25519 key or cannot be decrypted, with errorString().
    static PrivateKey fromPem(const QByteArray &pem, const QByteArray &passphrase = QByteArray());
    // Whether the PEM holds an encrypted private key, which only its passphrase opens.
    static bool isEncryptedPem(const QByteArray &pem);

    bool isNull() const { return !m_key; }
    QString errorString() const { return m_error; }
    // PKCS#8 PEM, unencrypted, as `openssl genpkey -algorithm ed25519` writes it.
    QByteArray toPem() const;
    // Encrypted PKCS#8 PEM: AES-256-CBC under a key derived from the passphrase (PBKDF2), as
    // `openssl genpkey -algorithm ed25519 -aes256` writes it; empty on failure.
    QByteArray toEncryptedPem(const QByteArray &passphrase) const;
    // The raw 32-byte public key.
    QByteArray publicKey() const;
    // The 64-byte signature of `message`; empty on failure.
    QByteArray sign(const QByteArray &message) const;

private:
    struct Free
    {
        void operator()(EVP_PKEY *key) const;
    };
    std::unique_ptr<EVP_PKEY, Free> m_key;
    QString m_error;
};

} // namespace Tav::Ed25519
