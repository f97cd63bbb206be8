// SPDX-FileCopyrightText: 2026 The tavServer developers
// SPDX-License-Identifier: Apache-2.0

#include "push/signingkey.h"

#include "lib/trustedkeys.h"
#include "push/regularfile.h"

#include <QFile>

#include <sys/stat.h>

namespace Tav::Push {

namespace {

// A key file is small; anything larger is not one.
constexpr qint64 MaxKeyFileSize = 64 * 1024;

bool isPrivateKeyPem(const QByteArray &bytes)
{
    // The check is only textual: any PEM block whose label ends in PRIVATE KEY passes, and whether
    // it is Ed25519 is left to fromPem.
    return bytes.contains("-----BEGIN ") && bytes.contains(" PRIVATE KEY-----");
}

// Whether the bytes are a trusted-keys file, which holds public keys only.
bool isTrustedKeysFile(const QByteArray &bytes)
{
    bool anyKey = false;
    // Lines the parser ignores are skipped, but a single bad key line rejects the whole file. A
    // file with no key line at all, an empty one included, is false too.
    for (const QByteArray &line : bytes.split('\n')) {
        Tav::TrustedKey key;
        switch (Tav::parseTrustedKeyLine(line, &key)) {
        case Tav::TrustedKeyLine::Ignored:
            continue;
        case Tav::TrustedKeyLine::Key:
            anyKey = true;
            continue;
        case Tav::TrustedKeyLine::NotBase64Key:
        case Tav::TrustedKeyLine::NotUsableKey:
            return false;
        }
    }
    return anyKey;
}

} // namespace

QString keyIdText(const QByteArray &keyId)
{
    // The bytes become lower-case hex, two digits a byte.
    return QLatin1String(keyId.toHex());
}

SigningKeyFile readSigningKeyFile(const QString &path, const QByteArray &passphrase)
{
    SigningKeyFile result;
    QFile file;
    QString problem;
    // openRegularFile refuses FIFOs and devices, so the bounded read below cannot hang or run for
    // ever.
    if (!openRegularFile(file, path, &problem)) {
        result.error = QLatin1String("cannot read the key ") + path + QLatin1String(": ") + problem;
        return result;
    }
    // At most MaxKeyFileSize bytes are read, so a larger file is judged by its first 64 KiB only.
    const QByteArray pem = file.read(MaxKeyFileSize);
    if (!isPrivateKeyPem(pem)) {
        // A file of neither kind keeps problem Unreadable. When the path ends in .pub, the error
        // also names the path without that suffix: for key.pub, "key".
        if (isTrustedKeysFile(pem)) {
            result.problem = SigningKeyFile::Problem::PublicKeyOnly;
            result.error = path
                    + QLatin1String(" is a trusted-keys line, a public key, which signs nothing: "
                                    "give the private key");
            if (path.endsWith(QLatin1String(".pub")))
                result.error += QLatin1Char(' ') + path.chopped(4);
        } else {
            result.error = path + QLatin1String(" is not an Ed25519 private key in PEM");
        }
        return result;
    }
    // As ssh judges its keys, but only a warning: the key may be one's own on a machine of one's
    // own.
    struct stat status
    {
    };
    // Any group or other permission bit gives the warning, showing the mode as four octal digits,
    // such as 0644. A failed fstat gives no warning.
    if (::fstat(file.handle(), &status) == 0 && (status.st_mode & 077) != 0)
        result.warning = QStringLiteral("warning: the key %1 may be read by other users (mode "
                                        "%2): chmod 600 %1")
                                 .arg(path)
                                 .arg(status.st_mode & 07777, 4, 8, QLatin1Char('0'));
    result.encrypted = Tav::Ed25519::PrivateKey::isEncryptedPem(pem);
    // This is checked before fromPem so that a missing passphrase is told apart, as
    // PassphraseNeeded, from a wrong one.
    if (result.encrypted && passphrase.isEmpty()) {
        result.problem = SigningKeyFile::Problem::PassphraseNeeded;
        result.error = path + QLatin1String(" is encrypted: its passphrase is needed");
        return result;
    }
    result.key = Tav::Ed25519::PrivateKey::fromPem(pem, passphrase);
    // For an encrypted key, a wrong passphrase and a damaged file cannot be told apart, so both
    // get one message and problem stays Unreadable.
    if (result.key.isNull()) {
        if (result.encrypted)
            result.error = QLatin1String("cannot read the key ") + path
                    + QLatin1String(": a wrong passphrase, or a damaged key");
        else
            result.error = path + QLatin1String(" is not an Ed25519 private key in PEM (")
                    + result.key.errorString() + QLatin1Char(')');
        return result;
    }
    // This is the only path that sets problem to None.
    result.problem = SigningKeyFile::Problem::None;
    return result;
}

Tav::Ed25519::PrivateKey readSigningKey(const QString &path, QString *error)
{
    // No passphrase is given, so an encrypted key comes back null with the "passphrase is needed"
    // message in *error.
    SigningKeyFile file = readSigningKeyFile(path);
    if (file.key.isNull())
        *error = file.error;
    return std::move(file.key);
}

QString privateKeyGivenAsTrusted(const QString &path)
{
    QFile file;
    QString problem;
    // A file that cannot be opened, or holds no private key, gives an empty text. Otherwise the
    // suggestion names path plus ".pub".
    if (!openRegularFile(file, path, &problem) || !isPrivateKeyPem(file.read(MaxKeyFileSize)))
        return QString();
    return path
            + QLatin1String(" is a private key, not a trusted-keys file: give its public key, as "
                            "keygen wrote it (")
            + path + QLatin1String(".pub)");
}

} // namespace Tav::Push
