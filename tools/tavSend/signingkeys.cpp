// SPDX-FileCopyrightText: 2026 The tavServer developers
// SPDX-License-Identifier: Apache-2.0

#include "tools/tavSend/signingkeys.h"

#include "lib/signatureformat.h"
#include "lib/tavconstants.h"
#include "push/signingkey.h"
#include "tools/tavSend/passphrase.h"
#include "tools/tavSend/printerror.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace TavSend {

using namespace Tav::Push;

namespace {

// Creates the file, never replacing one, and writes all of it; false, with *error, otherwise.
bool createExclusive(const QString &path, const QByteArray &bytes, mode_t mode, QString *error)
{
    // O_CREAT with O_EXCL fails on any existing name, and O_NOFOLLOW refuses a link as the last
    // component, so no file is replaced or written through a link.
    const int fd = ::open(QFile::encodeName(path).constData(),
                          O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode);
    if (fd < 0) {
        *error = QLatin1String("cannot create ") + path + QLatin1String(": ")
                + (errno == EEXIST ? QStringLiteral("it exists already (never overwritten)")
                                   : qt_error_string(errno));
        return false;
    }
    // The mode asked for, whatever the umask leaves of it.
    bool ok = ::fchmod(fd, mode) == 0;
    qint64 done = 0;
    // The loop stops at the first failed write; an interrupted write (EINTR) is retried unchanged.
    while (ok && done < bytes.size()) {
        const ssize_t written = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
        if (written < 0 && errno == EINTR)
            continue;
        // A zero-byte write counts as failure, which ends the loop instead of spinning.
        ok = written > 0;
        done += ok ? written : 0;
    }
    // fsync runs even after a failed write, and errno is taken before close() can change it, so
    // the message names an earlier cause.
    ok = ::fsync(fd) == 0 && ok;
    const int savedErrno = errno;
    ok = ::close(fd) == 0 && ok;
    // On any failure the new file is removed, so a partial key never stays under the name.
    if (!ok) {
        *error = QLatin1String("cannot write ") + path + QLatin1String(": ")
                + qt_error_string(savedErrno);
        ::unlink(QFile::encodeName(path).constData());
    }
    return ok;
}

bool exists(const QString &path)
{
    // QFileInfo::exists follows links, so isSymLink() also catches a dangling link, which open()
    // with O_NOFOLLOW would refuse anyway.
    return QFileInfo::exists(path) || QFileInfo(path).isSymLink();
}

// The trusted-keys line of the key: its public key in base64, the key file's name, and its id.
QByteArray trustedKeysLine(const Tav::Ed25519::PrivateKey &key, const QString &name)
{
    const QByteArray publicKey = key.publicKey();
    // Only the file name, without its directories, goes into the line, with newlines turned into
    // spaces so the entry stays one line; keys/ops gives "BASE64 ops (key id …)".
    return publicKey.toBase64() + ' ' + QFileInfo(name).fileName().toUtf8().replace('\n', ' ')
            + " (key id " + keyIdText(Tav::SignatureFormat::keyId(publicKey)).toLatin1() + ")\n";
}

void printPublicKeyWritten(const QString &publicPath, const Tav::Ed25519::PrivateKey &key)
{
    std::printf("%s: its trusted-keys line, key id %s; install it on an instrument as %s\n",
                publicPath.toLocal8Bit().constData(),
                keyIdText(Tav::SignatureFormat::keyId(key.publicKey())).toLatin1().constData(),
                Tav::TrustedKeysPath);
}

// keygen --public: NAME.pub again, from the private key NAME.
ExitCode writePublicKey(const QString &name, const KeygenOptions &options)
{
    const QString publicPath = name + QLatin1String(".pub");
    // Checked before the private key is opened, so no passphrase is asked for when the file could
    // not be written anyway.
    if (exists(publicPath)) {
        printError(QLatin1String("cannot create ") + publicPath
                   + QLatin1String(": it exists already (never overwritten)"));
        return ExitCode::LocalError;
    }
    ExitCode code = ExitCode::Ok;
    QString error;
    const Tav::Ed25519::PrivateKey key
            = openSigningKey(name, options.passphraseFile, &code, &error);
    if (key.isNull()) {
        printError(error);
        return code;
    }
    // The public line is world-readable (0644), unlike the private key's 0600.
    if (!createExclusive(publicPath, trustedKeysLine(key, name), 0644, &error)) {
        printError(error);
        return ExitCode::LocalError;
    }
    if (!options.quiet)
        printPublicKeyWritten(publicPath, key);
    return ExitCode::Ok;
}

} // namespace

ExitCode runKeygen(const QString &name, const KeygenOptions &options)
{
    if (options.publicOnly)
        return writePublicKey(name, options);
    const QString publicPath = name + QLatin1String(".pub");
    const bool privateExists = exists(name);
    const bool publicExists = exists(publicPath);
    // Either name already taken stops keygen before any passphrase is asked or key made; each of
    // the three cases names its own way out.
    if (privateExists || publicExists) {
        if (privateExists && publicExists)
            printError(QLatin1String("cannot create ") + name + QLatin1String(": it and ")
                       + publicPath
                       + QLatin1String(" exist already (never overwritten): choose another name"));
        else if (privateExists)
            printError(QLatin1String("cannot create ") + name
                       + QLatin1String(": it exists already (never overwritten); to write its ")
                       + publicPath + QLatin1String(" again: tavSend keygen --public ") + name);
        else
            printError(QLatin1String("cannot create ") + publicPath
                       + QLatin1String(": it exists already (never overwritten), without its "
                                       "private key ")
                       + name + QLatin1String(": remove it, or choose another name"));
        return ExitCode::LocalError;
    }

    // Asked before the key is made: nothing is written unless it is known how to protect it.
    Passphrase passphrase;
    if (!options.noPassphrase) {
        // When passphraseGiven() is false and there is no terminal, nothing could supply the
        // passphrase, so it fails before asking.
        if (!passphraseGiven(options.passphraseFile) && !hasTerminal()) {
            printError(QLatin1String("keygen asks for the passphrase of the new key ") + name
                       + QLatin1String(" on a terminal, and there is none: give --no-passphrase "
                                       "for a key without one, --passphrase-file FILE, or the "
                                       "passphrase in ")
                       + QLatin1String(PassphraseVariable));
            return ExitCode::UsageError;
        }
        QString error;
        const ExitCode obtained
                = obtainPassphrase(options.passphraseFile, QLatin1String("the new key ") + name,
                                   true, &passphrase, &error);
        if (obtained != ExitCode::Ok) {
            printError(error);
            return obtained;
        }
    }
    const Tav::Ed25519::PrivateKey key = Tav::Ed25519::PrivateKey::generate();
    const QByteArray pem
            = options.noPassphrase ? key.toPem() : key.toEncryptedPem(passphrase.bytes());
    // Each of a null key, an empty PEM or an empty public key stops here, before any file is
    // created.
    if (key.isNull() || pem.isEmpty() || key.publicKey().isEmpty()) {
        printError(key.isNull() ? key.errorString() : QStringLiteral("cannot export the new key"));
        return ExitCode::LocalError;
    }
    QString error;
    // The private key is written first, readable by its owner only.
    if (!createExclusive(name, pem, 0600, &error)) {
        printError(error);
        return ExitCode::LocalError;
    }
    if (!createExclusive(publicPath, trustedKeysLine(key, name), 0644, &error)) {
        ::unlink(QFile::encodeName(name).constData());
        printError(error);
        return ExitCode::LocalError;
    }
    if (!options.quiet) {
        std::printf("%s: private key, keep it safe (mode 0600, %s)\n",
                    name.toLocal8Bit().constData(),
                    options.noPassphrase ? "not encrypted" : "encrypted with its passphrase");
        printPublicKeyWritten(publicPath, key);
    }
    return ExitCode::Ok;
}

Tav::Ed25519::PrivateKey openSigningKey(const QString &path, const QString &passphraseFile,
                                        ExitCode *code, QString *error)
{
    // First read without a passphrase; an encrypted file comes back with encrypted set and a null
    // key.
    SigningKeyFile file = readSigningKeyFile(path);
    if (!file.warning.isEmpty())
        printError(file.warning);
    if (file.encrypted && file.key.isNull()) {
        if (!passphraseGiven(passphraseFile) && !hasTerminal()) {
            *code = ExitCode::UsageError;
            *error = path
                    + QLatin1String(" is encrypted, and there is no terminal to ask for its "
                                    "passphrase on: give --passphrase-file FILE, or the "
                                    "passphrase in ")
                    + QLatin1String(PassphraseVariable);
            return {};
        }
        Passphrase passphrase;
        *code = obtainPassphrase(passphraseFile, QLatin1String("the key ") + path, false,
                                 &passphrase, error);
        if (*code != ExitCode::Ok)
            return {};
        // Read again with the passphrase; its problem then decides the code below as it would for
        // an unencrypted file.
        file = readSigningKeyFile(path, passphrase.bytes());
    }
    // PublicKeyOnly and PassphraseNeeded are the user's to fix, so UsageError; an unreadable file
    // is LocalError.
    switch (file.problem) {
    case SigningKeyFile::Problem::None:
        *code = ExitCode::Ok;
        break;
    case SigningKeyFile::Problem::PublicKeyOnly:
    case SigningKeyFile::Problem::PassphraseNeeded:
        *code = ExitCode::UsageError;
        break;
    case SigningKeyFile::Problem::Unreadable:
        *code = ExitCode::LocalError;
        break;
    }
    *error = file.error;
    return std::move(file.key);
}

} // namespace TavSend
