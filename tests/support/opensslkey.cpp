// SPDX-FileCopyrightText: 2026 The tavServer developers
// SPDX-License-Identifier: Apache-2.0

#include "tests/support/opensslkey.h"

#include "tests/support/testfiles.h"
#include "tests/support/toolrun.h"

#include <QCryptographicHash>
#include <QTemporaryDir>

bool OpensslKey::run(const QStringList &arguments)
{
    // openssl gets 30 s. A non-zero exit is a failure, with the command line and the tool's output
    // in failure().
    const ToolRun run = runTool(QStringLiteral("openssl"), arguments, 30000);
    if (run.exitCode != 0) {
        m_failure = QLatin1String("openssl ") + arguments.join(QLatin1Char(' '))
                + QLatin1String(" failed (Debian's openssl package): ") + run.describe();
        return false;
    }
    return true;
}

// -pass and -passin of the openssl command line, for a key encrypted with the passphrase.
QStringList passphraseArguments(const char *option, const QByteArray &passphrase)
{
    // No passphrase gives no arguments, so one call serves plain and encrypted keys; e.g.
    // "-passin" with "secret" gives -passin pass:secret.
    if (passphrase.isEmpty())
        return {};
    return { QLatin1String(option), QLatin1String("pass:") + QString::fromUtf8(passphrase) };
}

bool OpensslKey::readPublicKey(const QString &key, const QByteArray &passphrase)
{
    QTemporaryDir folder;
    const QString publicDer = folder.filePath(QStringLiteral("public.der"));
    if (!folder.isValid()
        || !run(QStringList { QStringLiteral("pkey"), QStringLiteral("-in"), key,
                              QStringLiteral("-pubout"), QStringLiteral("-outform"),
                              QStringLiteral("DER"), QStringLiteral("-out"), publicDer }
                + passphraseArguments("-passin", passphrase)))
        return false;
    const QByteArray der = readFile(publicDer);
    m_pem = readFile(key);
    // The DER SubjectPublicKeyInfo of an Ed25519 key ends with the 32 raw key bytes.
    m_publicKey = der.right(32);
    // An Ed25519 SubjectPublicKeyInfo is 44 bytes: 12 of structure, then the 32 key bytes. Any
    // other size means the key was not Ed25519.
    if (m_pem.isEmpty() || der.size() != 44) {
        m_failure = QStringLiteral("openssl gave no Ed25519 key");
        return false;
    }
    return true;
}

bool OpensslKey::generate(const QByteArray &passphrase)
{
    // Its own folder, gone at the end: the tests' /tmp holds only what the service made.
    QTemporaryDir folder;
    const QString key = folder.filePath(QStringLiteral("key.pem"));
    QStringList arguments { QStringLiteral("genpkey"), QStringLiteral("-algorithm"),
                            QStringLiteral("ed25519"), QStringLiteral("-out"), key };
    // -aes256 encrypts the written PEM with the passphrase; without one the PEM stays plain.
    if (!passphrase.isEmpty())
        arguments += QStringList { QStringLiteral("-aes256") }
                + passphraseArguments("-pass", passphrase);
    // The key file lives only as long as the folder, so its PEM and public key are read before
    // returning.
    return folder.isValid() && run(arguments) && readPublicKey(key, passphrase);
}

bool OpensslKey::load(const QString &path, const QByteArray &passphrase)
{
    return readPublicKey(path, passphrase);
}

bool OpensslKey::savePrivateKey(const QString &path) const
{
    return writeFile(path, m_pem);
}

QByteArray OpensslKey::keyId() const
{
    // The first 8 bytes of the SHA-256 of the raw 32-byte public key.
    return QCryptographicHash::hash(m_publicKey, QCryptographicHash::Sha256).left(8);
}

QByteArray OpensslKey::trustedKeysLine(const QByteArray &comment) const
{
    // The 32 key bytes give 44 base64 characters; a comment, when given, follows after one space.
    QByteArray line = m_publicKey.toBase64();
    if (!comment.isEmpty())
        line += ' ' + comment;
    return line + '\n';
}

QByteArray OpensslKey::sign(const QByteArray &message)
{
    QTemporaryDir folder;
    const QString key = folder.filePath(QStringLiteral("key.pem"));
    const QString input = folder.filePath(QStringLiteral("message"));
    const QString output = folder.filePath(QStringLiteral("signature"));
    // The PEM is written out afresh for each signature, since pkeyutl reads the key from a file.
    if (!folder.isValid() || !writeFile(key, m_pem) || !writeFile(input, message)
        || !run({ QStringLiteral("pkeyutl"), QStringLiteral("-sign"), QStringLiteral("-inkey"), key,
                  QStringLiteral("-rawin"), QStringLiteral("-in"), input, QStringLiteral("-out"),
                  output }))
        return {};
    return readFile(output);
}

QByteArray OpensslKey::trailerFor(const QByteArray &upload)
{
    // A 16-byte tag followed by the 32-byte SHA-256 of the upload: 48 bytes signed.
    const QByteArray message = QByteArrayLiteral("tav-package-sig1")
            + QCryptographicHash::hash(upload, QCryptographicHash::Sha256);
    const QByteArray signature = sign(message);
    // An Ed25519 signature is 64 bytes, so any other size counts as a failed signing. The trailer
    // is 8 + 8 + 64 = 80 bytes: tag line, key id, signature.
    if (signature.size() != 64)
        return {};
    return QByteArrayLiteral("TAVSIG1\n") + keyId() + signature;
}
