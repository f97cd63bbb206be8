// SPDX-FileCopyrightText: 2026 The tavServer developers
// SPDX-License-Identifier: Apache-2.0

#include "trustedkeys.h"

#include "signatureformat.h"

#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Tav {

QList<TrustedKey> TrustedKeys::withId(const QByteArray &keyId) const
{
    QList<TrustedKey> found;
    for (const TrustedKey &key : keys) {
        if (key.keyId == keyId)
            found.append(key);
    }
    return found;
}

bool parseTrustedKeyLine(const QByteArray &line, TrustedKey *key, bool *isKey)
{
    *isKey = false;
    QByteArray text = line;
    while (text.endsWith('\n') || text.endsWith('\r'))
        text.chop(1);
    if (text.trimmed().isEmpty() || text.startsWith('#'))
        return true;
    const int space = text.indexOf(' ');
    const QByteArray encoded = space < 0 ? text : text.left(space);
    const QByteArray::FromBase64Result decoded = QByteArray::fromBase64Encoding(
            encoded, QByteArray::Base64Encoding | QByteArray::AbortOnBase64DecodingErrors);
    // Strict: the one canonical form of 32 bytes, so that a damaged line never passes as a key.
    if (!decoded || decoded.decoded.size() != SignatureFormat::PublicKeySize
        || decoded.decoded.toBase64() != encoded)
        return false;
    key->publicKey = decoded.decoded;
    key->keyId = SignatureFormat::keyId(decoded.decoded);
    key->comment = space < 0 ? QString() : QString::fromUtf8(text.mid(space + 1));
    *isKey = true;
    return true;
}

TrustedKeys readTrustedKeys(const QString &path)
{
    TrustedKeys result;
    // Non-blocking, so that a FIFO planted there cannot hold the service; it is refused below.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        if (errno != ENOENT && errno != ENOTDIR) {
            result.state = TrustedKeys::State::Unreadable;
            result.error = qt_error_string(errno);
        }
        return result;
    }
    struct stat info
    {
    };
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        result.state = TrustedKeys::State::Unreadable;
        result.error = QStringLiteral("not a regular file");
        ::close(fd);
        return result;
    }
    QFile file;
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        result.state = TrustedKeys::State::Unreadable;
        result.error = file.errorString();
        return result;
    }

    QByteArray line(TrustedKeysMaxLineLength + 2, '\0');
    int lineNumber = 0;
    while (!file.atEnd()) {
        if (lineNumber == TrustedKeysMaxLines) {
            result.warnings.append(QStringLiteral("more than %1 lines: the rest is not read")
                                           .arg(TrustedKeysMaxLines));
            break;
        }
        ++lineNumber;
        const qint64 size = file.readLine(line.data(), line.size());
        if (size < 0) {
            result.state = TrustedKeys::State::Unreadable;
            result.error = file.errorString();
            result.keys.clear();
            return result;
        }
        const QByteArray text = QByteArray::fromRawData(line.constData(), int(size));
        if (!text.endsWith('\n') && !file.atEnd()) {
            // Longer than the limit: skip the rest of it.
            char c = '\0';
            while (file.getChar(&c) && c != '\n') { }
            result.warnings.append(QStringLiteral("line %1: longer than %2 bytes, skipped")
                                           .arg(lineNumber)
                                           .arg(TrustedKeysMaxLineLength));
            continue;
        }
        TrustedKey key;
        bool isKey = false;
        if (!parseTrustedKeyLine(text, &key, &isKey))
            result.warnings.append(
                    QStringLiteral("line %1: not the base64 of a 32-byte Ed25519 public key, "
                                   "skipped")
                            .arg(lineNumber));
        else if (isKey)
            result.keys.append(key);
    }
    result.state = TrustedKeys::State::Read;
    return result;
}

} // namespace Tav
