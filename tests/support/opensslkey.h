// SPDX-FileCopyrightText: 2026 The tavServer developers
// SPDX-License-Identifier: Apache-2.0

#pragma once

#include <QByteArray>
#include <QString>

// An Ed25519 key made and used with the `openssl` command line alone, so that signed packages in
// the tests do not depend on the project's own signing code.
class OpensslKey
{
public:
    // `openssl genpkey -algorithm ed25519`, encrypted (-aes256) with the passphrase when there is
    // one; false, with failure(), when it does not work.
    bool generate(const QByteArray &passphrase = QByteArray());
    // Reads a key file another tool wrote, as `openssl pkey` reads it: with the passphrase when
    // there is one. False, with failure(), when openssl cannot.
    bool load(const QString &path, const QByteArray &passphrase = QByteArray());
    // Writes the private key as openssl wrote it.
    bool savePrivateKey(const QString &path) const;
    QString failure() const { return m_failure; }

    QByteArray privateKeyPem() const { return m_pem; }
    // The raw 32-byte public key, and its id as signatures name it.
    QByteArray publicKey() const { return m_publicKey; }
    QByteArray keyId() const;
    // A line of a trusted-keys file for this key, line feed included.
    QByteArray trustedKeysLine(const QByteArray &comment = QByteArray()) const;

    // `openssl pkeyutl -sign -rawin` of the message, by a key without a passphrase; empty on
    // failure.
    QByteArray sign(const QByteArray &message);
    // The signature trailer for these upload bytes, and the upload followed by it.
    QByteArray trailerFor(const QByteArray &upload);
    QByteArray signUpload(const QByteArray &upload) { return upload + trailerFor(upload); }

private:
    bool run(const QStringList &arguments);
    // The public key of the key file, the private key's PEM as given.
    bool readPublicKey(const QString &key, const QByteArray &passphrase);

    QByteArray m_pem;
    QByteArray m_publicKey;
    QString m_failure;
};
