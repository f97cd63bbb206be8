// SPDX-FileCopyrightText: 2026 The tavServer developers
// SPDX-License-Identifier: Apache-2.0

#include "lib/trustedkeys.h"

#include "lib/ed25519.h"
#include "lib/signatureformat.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Tav {

namespace {

QString modeText(mode_t mode)
{
    return QStringLiteral("%1").arg(uint(mode & 07777), 4, 8, QLatin1Char('0'));
}

QString changeableByOthers(const QString &path, const struct stat &info)
{
    return Tav::changeableByOthers(path, uint(info.st_uid), uint(info.st_mode));
}

// Bounds the links followed while walking a path, so a loop of links ends as a problem instead of
// running for ever.
constexpr int MaxLinksFollowed = 40;

// Every link on the way from `path` to the file, each step of a chain and a link in the middle of
// the path too: whoever can write a link's folder can point it elsewhere.
QString linksChangeableByOthers(const QString &path)
{
    // pending holds the names still to walk and resolved the real, link-free folder reached so
    // far, always absolute; empty parts are dropped, so "//" counts as one "/".
    QStringList pending = path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    QString resolved = QStringLiteral("/");
    int followed = 0;
    while (!pending.isEmpty()) {
        const QString part = pending.takeFirst();
        if (part == QLatin1String("."))
            continue;
        if (part == QLatin1String("..")) {
            // Since resolved contains no links, its parent is the real parent; at "/" the parent
            // stays "/".
            resolved = QFileInfo(resolved).path();
            continue;
        }
        const QString next = resolved == QLatin1String("/")
                ? QString(resolved + part)
                : QString(resolved + QLatin1Char('/') + part);
        const QByteArray name = QFile::encodeName(next);
        struct stat entry = {};
        // lstat, not stat, so that a link is seen as itself and not as what it names.
        if (::lstat(name.constData(), &entry) != 0)
            return {}; // missing: what the open found is said there
        if (!S_ISLNK(entry.st_mode)) {
            resolved = next;
            continue;
        }
        if (++followed > MaxLinksFollowed)
            return QStringLiteral("more than %1 links on the way").arg(MaxLinksFollowed);
        // The check climbs from the folder holding the link up to "/": whoever can write any of
        // them can swap the link.
        const QString folder = foldersChangeableByOthers(resolved);
        if (!folder.isEmpty())
            return QStringLiteral("the link %1 leads there, and %2").arg(next, folder);
        char target[PATH_MAX];
        const ssize_t size = ::readlink(name.constData(), target, sizeof target);
        // A target that fills the whole buffer may be cut short, so it is reported instead of
        // followed.
        if (size <= 0 || size >= ssize_t(sizeof target))
            return next + QLatin1String(": ") + qt_error_string(errno);
        const QString leadsTo = QFile::decodeName(QByteArray(target, int(size)));
        // The link's target goes ahead of the names still pending. For example, /etc/a leading to
        // ../b, with "keys" pending, gives pending "..", "b", "keys" from resolved "/etc", that is
        // /b/keys; an absolute target starts again from "/".
        pending = leadsTo.split(QLatin1Char('/'), Qt::SkipEmptyParts) + pending;
        if (leadsTo.startsWith(QLatin1Char('/')))
            resolved = QStringLiteral("/");
    }
    return {};
}

// The folders the path names, every link on the way and the folders it leads to: any of them
// could be changed to give the service other keys.
QString pathChangeableByOthers(const QString &path, const QByteArray &realPath)
{
    // Checked in this order: the folders of the path as named, then every link on the way, then
    // the folders of the file the kernel actually opened, skipped when that is unknown (realPath
    // empty).
    const QString named = foldersChangeableByOthers(QFileInfo(path).path());
    if (!named.isEmpty())
        return named;
    const QString links = linksChangeableByOthers(QFileInfo(path).absoluteFilePath());
    if (!links.isEmpty() || realPath.isEmpty())
        return links;
    return foldersChangeableByOthers(QFileInfo(QFile::decodeName(realPath)).path());
}

QByteArray realPathOf(int fd)
{
    char target[PATH_MAX];
    // The kernel's link for an open descriptor gives the path it resolved, so the folders checked
    // are those of the file really read.
    const QByteArray link = "/proc/self/fd/" + QByteArray::number(fd);
    const ssize_t size = ::readlink(link.constData(), target, sizeof target);
    return size > 0 && size < ssize_t(sizeof target) ? QByteArray(target, int(size)) : QByteArray();
}

// The whole file, read in large pieces; false, with the system's words, on failure or when it
// holds more than TrustedKeysMaxFileSize bytes.
bool readBounded(int fd, QByteArray *content, QString *error)
{
    // One byte more than the limit is asked for: a file of 1048577 bytes fills the buffer and is
    // refused without reading any further.
    content->resize(int(TrustedKeysMaxFileSize) + 1);
    qint64 size = 0;
    while (size < content->size()) {
        const ssize_t got = ::read(fd, content->data() + size, size_t(content->size() - size));
        // A read interrupted by a signal is simply tried again.
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            *error = qt_error_string(errno);
            return false;
        }
        if (got == 0)
            break;
        size += got;
    }
    if (size > TrustedKeysMaxFileSize) {
        *error = QStringLiteral("larger than %1 bytes").arg(TrustedKeysMaxFileSize);
        return false;
    }
    content->resize(int(size));
    return true;
}

TrustedKeys unreadable(const QString &error)
{
    TrustedKeys result;
    result.state = TrustedKeys::State::Unreadable;
    result.error = error;
    return result;
}

void parseLines(const QByteArray &content, TrustedKeys *result)
{
    int lineNumber = 0;
    int start = 0;
    while (start < content.size()) {
        // Checked before counting the next line, so exactly 4096 lines are parsed; a file of 4096
        // lines gets no warning, a 4097th line gets it.
        if (lineNumber == TrustedKeysMaxLines) {
            result->warnings.append(QStringLiteral("more than %1 lines: the rest is not read")
                                            .arg(TrustedKeysMaxLines));
            return;
        }
        ++lineNumber;
        int end = content.indexOf('\n', start);
        // end lies past the line's newline; a last line without one runs to the end of the
        // content.
        end = end < 0 ? content.size() : end + 1;
        // A view into content without copying; it stays valid only while content does.
        const QByteArray line = QByteArray::fromRawData(content.constData() + start, end - start);
        start = end;
        // The +1 leaves room for the newline: a 1024-byte line and its '\n' make 1025 and are
        // still parsed.
        if (line.size() > TrustedKeysMaxLineLength + 1) {
            result->warnings.append(QStringLiteral("line %1: longer than %2 bytes, skipped")
                                            .arg(lineNumber)
                                            .arg(TrustedKeysMaxLineLength));
            continue;
        }
        TrustedKey key;
        switch (parseTrustedKeyLine(line, &key)) {
        case TrustedKeyLine::Ignored:
            break;
        case TrustedKeyLine::Key:
            result->keys.append(key);
            break;
        case TrustedKeyLine::NotBase64Key:
            result->warnings.append(
                    QStringLiteral("line %1: not the base64 of a 32-byte Ed25519 public key, "
                                   "skipped")
                            .arg(lineNumber));
            break;
        case TrustedKeyLine::NotUsableKey:
            result->warnings.append(
                    QStringLiteral("line %1: not a usable Ed25519 public key (off the curve, "
                                   "or of small or mixed order), skipped")
                            .arg(lineNumber));
            break;
        }
    }
}

} // namespace

// Only uid 0 counts as root; any write bit for group or others is enough to refuse.
QString changeableByOthers(const QString &path, uint ownerId, uint mode)
{
    if (ownerId != 0)
        return QStringLiteral("%1 belongs to uid %2, not to root").arg(path).arg(ownerId);
    if ((mode & (S_IWGRP | S_IWOTH)) != 0)
        return QStringLiteral("%1 has mode %2: others than root can write it")
                .arg(path, modeText(mode_t(mode)));
    return {};
}

// Where a folder is missing, its parent is what others would need to write.
QString foldersChangeableByOthers(QString folder)
{
    for (;;) {
        struct stat info = {};
        // A folder that is missing (ENOENT) is passed over and its parent judged instead; any
        // other failure, such as a path through a regular file, is a problem in itself.
        if (::stat(QFile::encodeName(folder).constData(), &info) == 0) {
            const QString problem = changeableByOthers(folder, info);
            if (!problem.isEmpty())
                return problem;
        } else if (errno != ENOENT) {
            return folder + QLatin1String(": ") + qt_error_string(errno);
        }
        // QFileInfo("/").path() is "/" again, so the loop has to stop here explicitly.
        if (folder == QLatin1String("/"))
            return {};
        folder = QFileInfo(folder).path();
    }
}

// Several keys may share an id; all of them are returned, so that each can be tried.
QList<TrustedKey> TrustedKeys::withId(const QByteArray &keyId) const
{
    QList<TrustedKey> found;
    for (const TrustedKey &key : keys) {
        if (key.keyId == keyId)
            found.append(key);
    }
    return found;
}

TrustedKeyLine parseTrustedKeyLine(const QByteArray &line, TrustedKey *key)
{
    QByteArray text = line;
    // Trailing '\n' and '\r' are dropped, so files with CRLF line ends parse the same.
    while (text.endsWith('\n') || text.endsWith('\r'))
        text.chop(1);
    if (text.trimmed().isEmpty() || text.startsWith('#'))
        return TrustedKeyLine::Ignored;
    // Only a space separates the key from its comment; a tab stays part of the encoded key and
    // fails the decoding.
    const int space = text.indexOf(' ');
    const QByteArray encoded = space < 0 ? text : text.left(space);
    const QByteArray::FromBase64Result decoded = QByteArray::fromBase64Encoding(
            encoded, QByteArray::Base64Encoding | QByteArray::AbortOnBase64DecodingErrors);
    // Strict: the one canonical form of 32 bytes, so that a damaged line never passes as a key.
    if (!decoded || decoded.decoded.size() != SignatureFormat::PublicKeySize
        || decoded.decoded.toBase64() != encoded)
        return TrustedKeyLine::NotBase64Key;
    if (!Ed25519::isValidPublicKey(decoded.decoded))
        return TrustedKeyLine::NotUsableKey;
    key->publicKey = decoded.decoded;
    key->keyId = SignatureFormat::keyId(decoded.decoded);
    key->comment = space < 0 ? QString() : QString::fromUtf8(text.mid(space + 1));
    return TrustedKeyLine::Key;
}

TrustedKeys readTrustedKeys(const QString &path, KeysFileOwner owner)
{
    const QByteArray name = QFile::encodeName(path);
    // Ownership and folders are judged only for RootOnly; Anyone checks just that the entry is a
    // readable regular file.
    const bool strict = owner == KeysFileOwner::RootOnly;
    // Non-blocking, so that a FIFO planted there cannot hold the service; it is refused below.
    const int fd = ::open(name.constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
        const int error = errno;
        struct stat entry = {};
        // open() saying ENOENT while lstat() finds an entry means a link to nothing, which is told
        // apart below.
        if (error == ENOENT && ::lstat(name.constData(), &entry) != 0) {
            // No file: signatures are off, unless others could have removed it.
            const QString problem = strict ? pathChangeableByOthers(path, {}) : QString();
            return problem.isEmpty() ? TrustedKeys() : unreadable(problem);
        }
        if (error == ENOENT)
            return unreadable(QStringLiteral("a link to %1, which is missing")
                                      .arg(QFile::symLinkTarget(path)));
        // Any other failure to open (no permission, a path through a file) makes the keys
        // unreadable.
        return unreadable(qt_error_string(error));
    }
    struct stat info = {};
    QString problem;
    QByteArray content;
    // The type and owner are judged on the open descriptor, so they belong to the same file that
    // is then read, not to whatever the name points to later.
    if (::fstat(fd, &info) != 0)
        problem = qt_error_string(errno);
    else if (!S_ISREG(info.st_mode))
        problem = QStringLiteral("not a regular file");
    else if (strict)
        problem = changeableByOthers(path, info);
    // The path is judged only once the file itself passes, so only one problem is ever reported.
    if (problem.isEmpty() && strict)
        problem = pathChangeableByOthers(path, realPathOf(fd));
    if (problem.isEmpty())
        readBounded(fd, &content, &problem);
    ::close(fd);
    // Any problem turns the whole file unreadable and its content is thrown away; no key from it
    // is kept.
    if (!problem.isEmpty())
        return unreadable(problem);

    TrustedKeys result;
    parseLines(content, &result);
    // Read holds even with no usable key, so required() is then true and every package is refused.
    result.state = TrustedKeys::State::Read;
    return result;
}

} // namespace Tav
