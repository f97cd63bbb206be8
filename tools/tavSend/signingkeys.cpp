// SPDX-FileCopyrightText: 2026 The tavServer developers
// SPDX-License-Identifier: Apache-2.0

#include "signingkeys.h"

#include "printerror.h"
#include "signatureformat.h"
#include "signingkey.h"
#include "tavconstants.h"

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
    while (ok && done < bytes.size()) {
        const ssize_t written = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
        if (written < 0 && errno == EINTR)
            continue;
        ok = written > 0;
        done += ok ? written : 0;
    }
    ok = ::fsync(fd) == 0 && ok;
    const int savedErrno = errno;
    ok = ::close(fd) == 0 && ok;
    if (!ok) {
        *error = QLatin1String("cannot write ") + path + QLatin1String(": ")
                + qt_error_string(savedErrno);
        ::unlink(QFile::encodeName(path).constData());
    }
    return ok;
}

} // namespace

ExitCode runKeygen(const QString &name)
{
    const QString publicPath = name + QLatin1String(".pub");
    if (QFileInfo::exists(publicPath) || QFileInfo(publicPath).isSymLink()) {
        printError(QLatin1String("cannot create ") + publicPath
                   + QLatin1String(": it exists already (never overwritten)"));
        return ExitCode::LocalError;
    }
    const Tav::Ed25519::PrivateKey key = Tav::Ed25519::PrivateKey::generate();
    const QByteArray pem = key.toPem();
    const QByteArray publicKey = key.publicKey();
    if (key.isNull() || pem.isEmpty() || publicKey.isEmpty()) {
        printError(key.isNull() ? key.errorString() : QStringLiteral("cannot export the new key"));
        return ExitCode::LocalError;
    }
    const QString id = keyIdText(Tav::SignatureFormat::keyId(publicKey));
    const QByteArray line = publicKey.toBase64() + ' '
            + QFileInfo(name).fileName().toUtf8().replace('\n', ' ') + " (key id " + id.toLatin1()
            + ")\n";
    QString error;
    if (!createExclusive(name, pem, 0600, &error)) {
        printError(error);
        return ExitCode::LocalError;
    }
    if (!createExclusive(publicPath, line, 0644, &error)) {
        ::unlink(QFile::encodeName(name).constData());
        printError(error);
        return ExitCode::LocalError;
    }
    std::printf("%s: private key, keep it safe (mode 0600)\n%s: its trusted-keys line, key id %s; "
                "install it on an instrument as %s\n",
                name.toLocal8Bit().constData(), publicPath.toLocal8Bit().constData(),
                id.toLatin1().constData(), Tav::TrustedKeysPath);
    return ExitCode::Ok;
}

} // namespace TavSend
