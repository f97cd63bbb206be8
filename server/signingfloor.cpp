// SPDX-FileCopyrightText: 2026 The tavServer developers
// SPDX-License-Identifier: Apache-2.0

#include "server/signingfloor.h"

#include "lib/trustedkeys.h"

#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Longer than any 64-bit number and its line feed: more is corrupt.
constexpr int MaxContent = 32;
// The folder stays readable by others, but the floor file itself is read and written only by its
// owner.
constexpr mode_t FolderMode = 0755;
constexpr mode_t FileMode = 0600;

SigningFloor unusable(const QString &problem)
{
    SigningFloor floor;
    floor.state = SigningFloor::State::Unusable;
    floor.problem = problem;
    return floor;
}

// Takes only digits followed by exactly one line feed, with no sign or spaces. The round trip
// through QByteArray::number rejects leading zeros: "007\n" parses to 7, but "7" differs from
// "007", so it fails. A number too big for qint64 fails through ok.
bool parseContent(const QByteArray &content, qint64 *seconds)
{
    if (!content.endsWith('\n'))
        return false;
    const QByteArray digits = content.left(content.size() - 1);
    for (const char c : digits) {
        if (c < '0' || c > '9')
            return false;
    }
    bool ok = false;
    *seconds = digits.toLongLong(&ok);
    return ok && !digits.isEmpty() && QByteArray::number(*seconds) == digits;
}

// Loops over short writes and retries EINTR; a write that returns zero counts as failure so the
// loop cannot spin.
bool writeAll(int fd, const QByteArray &bytes)
{
    qint64 done = 0;
    while (done < bytes.size()) {
        const ssize_t written = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        done += written;
    }
    return true;
}

} // namespace

// The folder is checked first, since a floor in a folder others could change is unusable even when
// the file looks right.
SigningFloor SigningFloor::read(const QString &path)
{
    const QString folder = QFileInfo(path).path();
    // Whoever could write the folder could have removed the floor, or put an older one there.
    const QString folderProblem = Tav::foldersChangeableByOthers(folder);
    if (!folderProblem.isEmpty())
        return unusable(folderProblem);

    const QByteArray name = QFile::encodeName(path);
    // O_NOFOLLOW turns a symbolic link into ELOOP, and O_NONBLOCK keeps a FIFO at that path from
    // blocking the open. Only a missing file gives the default floor rather than Unusable.
    const int fd
            = ::open(name.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        if (errno == ENOENT)
            return SigningFloor();
        if (errno == ELOOP)
            return unusable(QStringLiteral("a symbolic link, never followed"));
        return unusable(qt_error_string(errno));
    }
    struct stat info = {};
    QString problem;
    QByteArray content;
    if (::fstat(fd, &info) != 0) {
        problem = qt_error_string(errno);
    } else if (S_ISDIR(info.st_mode)) {
        problem = QStringLiteral("a folder, not a file");
    } else if (!S_ISREG(info.st_mode)) {
        problem = QStringLiteral("not a regular file");
    } else {
        problem = Tav::changeableByOthers(path, uint(info.st_uid), uint(info.st_mode));
    }
    if (problem.isEmpty()) {
        // One read of one byte more than MaxContent: a file longer than that cannot end in its
        // line feed within the bytes read, or carries too many digits, so it parses as corrupt.
        content.resize(MaxContent + 1);
        ssize_t got = 0;
        do {
            got = ::read(fd, content.data(), size_t(content.size()));
        } while (got < 0 && errno == EINTR);
        if (got < 0)
            problem = qt_error_string(errno);
        else
            content.resize(int(got));
    }
    ::close(fd);
    if (!problem.isEmpty())
        return unusable(problem);

    SigningFloor floor;
    // An empty file is Unusable, not absent, so truncating the floor does not lift it.
    if (content.isEmpty())
        return unusable(QStringLiteral("empty, not a signing time"));
    if (!parseContent(content, &floor.seconds))
        return unusable(QStringLiteral("corrupt, not one signing time"));
    floor.state = State::Set;
    return floor;
}

QString SigningFloor::raise(const QString &path, qint64 seconds)
{
    const QString folder = QFileInfo(path).path();
    const QByteArray folderName = QFile::encodeName(folder);
    if (::mkdir(folderName.constData(), FolderMode) != 0 && errno != EEXIST)
        return qt_error_string(errno);

    const QByteArray content = QByteArray::number(seconds) + '\n';
    QByteArray temporary;
    int fd = -1;
    // A random name opened with O_EXCL gives a fresh temporary file; only a name collision tries
    // again, up to 100 times, and any other error returns at once.
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        temporary = QFile::encodeName(folder) + "/.signing-floor."
                + QByteArray::number(QRandomGenerator::system()->generate64(), 36);
        fd = ::open(temporary.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                    FileMode);
        if (fd < 0 && errno != EEXIST)
            return qt_error_string(errno);
    }
    if (fd < 0)
        return qt_error_string(EEXIST);
    int error = 0;
    // The umask may have taken bits; the floor is root's alone whatever it is.
    if (::fchmod(fd, FileMode) != 0 || !writeAll(fd, content) || ::fsync(fd) != 0)
        error = errno;
    if (::close(fd) != 0 && error == 0)
        error = errno;
    // rename replaces the floor in one step: a reader sees the old time or the new one, never a
    // partial file. On any failure the temporary file is removed.
    if (error == 0 && ::rename(temporary.constData(), QFile::encodeName(path).constData()) != 0)
        error = errno;
    if (error != 0) {
        ::unlink(temporary.constData());
        return qt_error_string(error);
    }
    // The folder is synced so the rename survives a power cut; a failure here is ignored and the
    // floor still counts as raised.
    const int folderFd = ::open(folderName.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folderFd >= 0) {
        ::fsync(folderFd);
        ::close(folderFd);
    }
    return QString();
}
