// SPDX-FileCopyrightText: 2026 The tavServer developers
// SPDX-License-Identifier: Apache-2.0

#include "lib/stagingfile.h"

#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace Tav {

namespace {

constexpr int MaxNameAttempts = 100;
// Tries to put the payload in place while something else keeps reappearing at the target's name.
constexpr int MaxPlaceAttempts = 5;

// While it is written the file is the service's alone: nobody else may open it and write through
// that descriptor after the checks.
constexpr mode_t WritingMode = 0600;
// What the finished file may be at most: readable by all, as the umask allows, never writable by
// anyone but its owner.
constexpr mode_t MostOpenFinalMode = 0644;

// The signals whose default action ends the process. A named staging file would outlive them, so
// while one exists they remove it first and then end the process as they would have.
const std::vector<int> &removalSignals()
{
    static const std::vector<int> signalNumbers = [] {
        std::vector<int> numbers { SIGHUP,  SIGINT,  SIGQUIT,   SIGILL,  SIGTRAP, SIGABRT, SIGBUS,
                                   SIGFPE,  SIGUSR1, SIGSEGV,   SIGUSR2, SIGPIPE, SIGALRM, SIGTERM,
                                   SIGXCPU, SIGXFSZ, SIGVTALRM, SIGPROF, SIGIO,   SIGSYS };
#ifdef SIGSTKFLT
        numbers.push_back(SIGSTKFLT);
#endif
#ifdef SIGPWR
        numbers.push_back(SIGPWR);
#endif
        for (int realTime = SIGRTMIN; realTime <= SIGRTMAX; ++realTime)
            numbers.push_back(realTime);
        return numbers;
    }();
    return signalNumbers;
}

char g_pendingName[PATH_MAX];
volatile sig_atomic_t g_hasPendingName = 0;

extern "C" void removePendingAndEnd(int signalNumber)
{
    if (g_hasPendingName)
        ::unlink(g_pendingName);
    ::signal(signalNumber, SIG_DFL);
    ::raise(signalNumber);
}

// Only signals at their default take the handler: one that the service's starter ignores stays
// ignored.
void removeOnSignals(const QByteArray &name)
{
    g_hasPendingName = 0;
    std::atomic_signal_fence(std::memory_order_seq_cst);
    qstrncpy(g_pendingName, name.constData(), sizeof g_pendingName);
    std::atomic_signal_fence(std::memory_order_seq_cst);
    g_hasPendingName = 1;
    for (const int signalNumber : removalSignals()) {
        struct sigaction previous = {};
        if (::sigaction(signalNumber, nullptr, &previous) != 0 || previous.sa_handler != SIG_DFL)
            continue;
        struct sigaction action = {};
        action.sa_handler = removePendingAndEnd;
        sigfillset(&action.sa_mask);
        ::sigaction(signalNumber, &action, nullptr);
    }
}

void keepOnSignals()
{
    g_hasPendingName = 0;
    for (const int signalNumber : removalSignals()) {
        struct sigaction current = {};
        if (::sigaction(signalNumber, nullptr, &current) == 0
            && current.sa_handler == removePendingAndEnd) {
            ::signal(signalNumber, SIG_DFL);
        }
    }
}

QString randomName(const QString &targetPath)
{
    return targetPath + QLatin1Char('.')
            + QString::number(QRandomGenerator::system()->generate64(), 36);
}

mode_t finalMode()
{
    // The umask can only be read by setting it; done once, before anything else of the service
    // creates files on another thread.
    static const mode_t umaskBits = [] {
        const mode_t bits = ::umask(077);
        ::umask(bits);
        return bits;
    }();
    return 0666 & ~umaskBits & MostOpenFinalMode;
}

QString kindOf(mode_t mode)
{
    if (S_ISDIR(mode))
        return QStringLiteral("a directory");
    if (S_ISLNK(mode))
        return QStringLiteral("a symbolic link");
    if (S_ISFIFO(mode))
        return QStringLiteral("a FIFO");
    if (S_ISSOCK(mode))
        return QStringLiteral("a socket");
    return QStringLiteral("a device");
}

} // namespace

StagingFile::StagingFile(const QString &targetPath)
    : m_targetPath(targetPath)
{
}

StagingFile::~StagingFile()
{
    discard();
}

bool StagingFile::open()
{
    discard();
    m_error.clear();
    m_notice.clear();
    finalMode();
    // Unnamed until commit(): whatever ends the service meanwhile, even SIGKILL or a power cut,
    // leaves nothing behind.
    const QByteArray directory = QFile::encodeName(QFileInfo(m_targetPath).path());
    const int unnamed
            = ::open(directory.constData(), O_TMPFILE | O_WRONLY | O_CLOEXEC, WritingMode);
    if (unnamed >= 0) {
        m_fd = unnamed;
        return true;
    }
    // EISDIR: a kernel without O_TMPFILE; EOPNOTSUPP: a file system without it.
    if (errno != EOPNOTSUPP && errno != EISDIR) {
        fail(errno);
        return false;
    }
    return takeFreshName([this](const QByteArray &name) {
        // O_EXCL with O_CREAT never follows a link at the name.
        const int fd = ::open(name.constData(),
                              O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, WritingMode);
        if (fd < 0)
            return errno;
        m_fd = fd;
        return 0;
    });
}

bool StagingFile::write(const char *data, qint64 size)
{
    if (hasFailed() || m_fd < 0)
        return false;
    // A short count is not an error: the system names its error only at the next call, so write
    // on until everything is written or it does (a full disk then reads "No space left on device").
    while (size > 0) {
        const ssize_t written = ::write(m_fd, data, size_t(size));
        if (written < 0) {
            if (errno == EINTR)
                continue;
            fail(errno);
            return false;
        }
        data += written;
        size -= written;
    }
    return true;
}

bool StagingFile::giveName()
{
    // linkat() never replaces an existing name, so the file gets a fresh one next to the target
    // first; rename() then replaces the target, a planted link included, without following it.
    const QByteArray descriptorPath = "/proc/self/fd/" + QByteArray::number(m_fd);
    return takeFreshName([this, &descriptorPath](const QByteArray &name) {
        int result = ::linkat(AT_FDCWD, descriptorPath.constData(), AT_FDCWD, name.constData(),
                              AT_SYMLINK_FOLLOW);
        // Without /proc; AT_EMPTY_PATH needs CAP_DAC_READ_SEARCH, which the service has as root.
        if (result != 0 && errno == ENOENT)
            result = ::linkat(m_fd, "", AT_FDCWD, name.constData(), AT_EMPTY_PATH);
        return result == 0 ? 0 : errno;
    });
}

bool StagingFile::takeFreshName(const std::function<int(const QByteArray &)> &create)
{
    for (int attempt = 0; attempt < MaxNameAttempts; ++attempt) {
        const QString candidate = randomName(m_targetPath);
        const QByteArray name = QFile::encodeName(candidate);
        // Armed before the name exists: a signal between creating it and arming would leave it.
        removeOnSignals(name);
        const int error = create(name);
        if (error == 0) {
            m_tempPath = candidate;
            return true;
        }
        keepOnSignals();
        if (error != EEXIST) {
            fail(error);
            return false;
        }
    }
    fail(EEXIST);
    return false;
}

bool StagingFile::commit()
{
    if (m_fd < 0) {
        if (!hasFailed())
            fail(EBADF);
        return false;
    }
    // Complete: now it may be read by others, before anyone can open it by a name.
    if (!hasFailed() && ::fchmod(m_fd, finalMode()) != 0)
        fail(errno);
    if (!hasFailed() && m_tempPath.isEmpty())
        giveName();
    if (!hasFailed()) {
        const int fd = m_fd;
        m_fd = -1;
        if (::close(fd) != 0)
            fail(errno);
    }
    if (!hasFailed())
        putInPlace();
    if (hasFailed()) {
        discard();
        return false;
    }
    m_tempPath.clear();
    keepOnSignals();
    return true;
}

void StagingFile::putInPlace()
{
    const QByteArray temporary = QFile::encodeName(m_tempPath);
    const QByteArray target = QFile::encodeName(m_targetPath);
    // Whatever stands at the target is swapped for the payload in one step, so nobody can put
    // something back in the instant between moving it and renaming. Only then is it looked at:
    // the staged file before is removed, anything else moved aside.
    for (int attempt = 0; attempt < MaxNameAttempts; ++attempt) {
        if (::renameat2(AT_FDCWD, temporary.constData(), AT_FDCWD, target.constData(),
                        RENAME_NOREPLACE)
            == 0)
            return;
        if (errno != EEXIST)
            break;
        if (::renameat2(AT_FDCWD, temporary.constData(), AT_FDCWD, target.constData(),
                        RENAME_EXCHANGE)
            == 0) {
            takeAwayWhatWasThere();
            return;
        }
        if (errno == EINVAL || errno == ENOSYS)
            return putInPlaceWithoutExchange();
        // ENOENT: gone between the two calls; the next round finds the name free.
        if (errno != ENOENT)
            break;
    }
    if (errno == EINVAL || errno == ENOSYS)
        return putInPlaceWithoutExchange();
    fail(errno);
}

void StagingFile::takeAwayWhatWasThere()
{
    // The swapped entry now has the temporary name, which is the service's.
    const QByteArray swapped = QFile::encodeName(m_tempPath);
    struct stat entry = {};
    if (::lstat(swapped.constData(), &entry) != 0)
        return;
    if (S_ISREG(entry.st_mode)) {
        ::unlink(swapped.constData());
        return;
    }
    moveAside(m_tempPath, entry.st_mode);
    // Left at the temporary name if it could not be moved: never deleted, and no failure of
    // the staging, which is done.
    m_error.clear();
}

void StagingFile::putInPlaceWithoutExchange()
{
    // A file system that cannot swap two names (or a kernel before 3.15): moved aside, then
    // renamed, and tried again while something keeps reappearing.
    const QByteArray temporary = QFile::encodeName(m_tempPath);
    const QByteArray target = QFile::encodeName(m_targetPath);
    for (int attempt = 0; attempt < MaxPlaceAttempts; ++attempt) {
        if (!moveAsideWhatIsNoFile())
            return;
        if (::rename(temporary.constData(), target.constData()) == 0)
            return;
        if (errno != EISDIR && errno != ENOTEMPTY && errno != EEXIST)
            break;
    }
    fail(errno);
}

bool StagingFile::moveAsideWhatIsNoFile()
{
    const QByteArray target = QFile::encodeName(m_targetPath);
    struct stat entry = {};
    if (::lstat(target.constData(), &entry) != 0 || S_ISREG(entry.st_mode))
        return true;
    return moveAside(m_targetPath, entry.st_mode);
}

bool StagingFile::moveAside(const QString &path, mode_t mode)
{
    const QByteArray from = QFile::encodeName(path);
    // Another user's entry: renamed, never followed and never deleted. RENAME_NOREPLACE keeps
    // whatever holds the fresh name.
    for (int attempt = 0; attempt < MaxNameAttempts; ++attempt) {
        const QString aside = randomName(m_targetPath + QLatin1String(".moved"));
        if (::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, QFile::encodeName(aside).constData(),
                        RENAME_NOREPLACE)
            == 0) {
            if (!m_notice.isEmpty())
                m_notice += QLatin1String("; ");
            m_notice += QStringLiteral("moved %1 that was at %2 aside to %3")
                                .arg(kindOf(mode), m_targetPath, aside);
            return true;
        }
        if (errno == ENOENT)
            return true; // gone by itself
        if (errno != EEXIST) {
            fail(errno);
            return false;
        }
    }
    fail(EEXIST);
    return false;
}

void StagingFile::discard()
{
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
    if (!m_tempPath.isEmpty()) {
        ::unlink(QFile::encodeName(m_tempPath).constData());
        m_tempPath.clear();
        keepOnSignals();
    }
}

void StagingFile::fail(int errorCode)
{
    if (m_error.isEmpty())
        m_error = qt_error_string(errorCode);
}

} // namespace Tav
