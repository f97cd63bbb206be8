#include "stagingfile.h"

#include <QFile>
#include <QRandomGenerator>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace Tav {

namespace {
constexpr int MaxNameAttempts = 100;
}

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
    for (int attempt = 0; attempt < MaxNameAttempts; ++attempt) {
        const QString candidate = m_targetPath + QLatin1Char('.')
                + QString::number(QRandomGenerator::system()->generate64(), 36);
        // O_EXCL with O_CREAT never follows a link at the name; 0666 lets the umask decide.
        const int fd = ::open(QFile::encodeName(candidate).constData(),
                              O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd >= 0) {
            m_fd = fd;
            m_tempPath = candidate;
            return true;
        }
        if (errno != EEXIST) {
            fail(errno);
            return false;
        }
    }
    fail(EEXIST);
    return false;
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

bool StagingFile::commit()
{
    if (m_fd < 0) {
        if (!hasFailed())
            fail(EBADF);
        return false;
    }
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
    }
}

void StagingFile::fail(int errorCode)
{
    if (m_error.isEmpty())
        m_error = qt_error_string(errorCode);
}

} // namespace Tav
