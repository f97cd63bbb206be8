// SPDX-FileCopyrightText: 2026 The tavServer developers
// SPDX-License-Identifier: Apache-2.0

#include "stagingfile.h"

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
#include <unistd.h>

namespace Tav {

namespace {

constexpr int MaxNameAttempts = 100;

// The signals that end the service from outside. A named staging file would outlive them, so
// while one exists they remove it first and then end the process as they would have.
constexpr int RemovalSignals[] = { SIGTERM, SIGINT, SIGHUP };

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
    for (const int signalNumber : RemovalSignals) {
        struct sigaction previous = {};
        if (::sigaction(signalNumber, nullptr, &previous) != 0 || previous.sa_handler != SIG_DFL)
            continue;
        struct sigaction action = {};
        action.sa_handler = removePendingAndEnd;
        sigemptyset(&action.sa_mask);
        for (const int other : RemovalSignals)
            sigaddset(&action.sa_mask, other);
        ::sigaction(signalNumber, &action, nullptr);
    }
}

void keepOnSignals()
{
    g_hasPendingName = 0;
    for (const int signalNumber : RemovalSignals) {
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
    // Unnamed until commit(): whatever ends the service meanwhile, even SIGKILL or a power cut,
    // leaves nothing behind. 0666 lets the umask decide, as for a named file.
    const QByteArray directory = QFile::encodeName(QFileInfo(m_targetPath).path());
    const int unnamed = ::open(directory.constData(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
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
                              O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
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
    if (!hasFailed() && m_tempPath.isEmpty())
        giveName();
    if (!hasFailed()) {
        const int fd = m_fd;
        m_fd = -1;
        if (::close(fd) != 0)
            fail(errno);
    }
    if (!hasFailed()
        && ::rename(QFile::encodeName(m_tempPath).constData(),
                    QFile::encodeName(m_targetPath).constData())
                != 0) {
        fail(errno);
    }
    if (hasFailed()) {
        discard();
        return false;
    }
    m_tempPath.clear();
    keepOnSignals();
    return true;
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
