// SPDX-FileCopyrightText: 2026 The tavServer developers
// SPDX-License-Identifier: Apache-2.0

#include "push/internal/spool.h"

#include "push/packagesource.h"

#include <QDir>
#include <QFileInfo>
#include <QMetaObject>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Tav::Push {

namespace {

QString systemError(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

} // namespace

Spool::Spool(QObject *parent)
    : QObject(parent)
{
}

Spool::~Spool()
{
    stop();
}

void Spool::stop()
{
    m_stopped = true;
    m_stopping.store(true);
    if (m_producer.joinable())
        m_producer.join();
    // The writer's own threads end with it.
    m_source.reset();
    if (m_fd >= 0) {
        // The last descriptor of the unnamed file: closing it frees all its pages, which takes
        // a while for a large one. On a thread of its own, so that the caller's event loop (a
        // window's) does not wait for it.
        std::thread([fd = m_fd] { ::close(fd); }).detach();
        m_fd = -1;
    }
}

QString Spool::errorString() const
{
    std::lock_guard<std::mutex> lock(m_errorMutex);
    return m_error;
}

QString Spool::warning() const
{
    std::lock_guard<std::mutex> lock(m_errorMutex);
    return m_warning;
}

bool Spool::fill(std::unique_ptr<PackageSource> source, QString *error)
{
    // Named as the environment gives it: QDir::tempPath() makes it canonical, and so empty
    // when the folder is missing.
    QString folder = QDir::cleanPath(qEnvironmentVariable("TMPDIR"));
    if (folder.isEmpty() || folder == QLatin1String("."))
        folder = QStringLiteral("/tmp");
    const QByteArray native = QFile::encodeName(folder);
    m_fd = ::open(native.constData(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (m_fd < 0 && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)) {
        // A file system without unnamed files: a named one, gone again at once.
        QByteArray name = native + "/tavSend-spool-XXXXXX";
        m_fd = ::mkostemp(name.data(), O_CLOEXEC);
        if (m_fd >= 0)
            ::unlink(name.constData());
    }
    if (m_fd < 0) {
        *error = QLatin1String("cannot make the spool file in ") + folder + QLatin1String(": ")
                + systemError(errno);
        return false;
    }
    m_name = QLatin1String("the spool file in ") + folder;
    m_source = std::move(source);
    m_producer = std::thread([this] { produce(); });
    return true;
}

bool Spool::adopt(const QString &path, QString *error)
{
    // Progress needs the size; opening a FIFO would block.
    const QFileInfo info(path);
    if (info.exists() && !info.isFile()) {
        *error = path + QLatin1String(" is not a regular file");
        return false;
    }
    m_fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    struct stat status
    {
    };
    if (m_fd < 0 || ::fstat(m_fd, &status) != 0) {
        *error = QLatin1String("cannot read ") + path + QLatin1String(": ") + systemError(errno);
        return false;
    }
    m_name = path;
    m_available.store(status.st_size);
    m_fraction.store(1.0);
    m_complete.store(true);
    return true;
}

void Spool::produce()
{
    PackageSource &source = *m_source;
    qint64 written = 0;
    while (!source.atEnd() && !m_stopping.load()) {
        const QByteArray piece = source.read();
        if (source.hasFailed()) {
            fail(source.errorString());
            return;
        }
        for (qint64 done = 0; done < piece.size();) {
            const ssize_t n = ::write(m_fd, piece.constData() + done, size_t(piece.size() - done));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                fail(QLatin1String("cannot write ") + m_name + QLatin1String(": ")
                     + systemError(n < 0 ? errno : ENOSPC));
                return;
            }
            done += n;
        }
        written += piece.size();
        m_fraction.store(source.fraction());
        m_available.store(written);
        notify();
    }
    if (m_stopping.load())
        return;
    {
        std::lock_guard<std::mutex> lock(m_errorMutex);
        m_warning = source.warning();
    }
    m_fraction.store(1.0);
    m_complete.store(true);
    notify();
}

void Spool::readFailed(int error)
{
    fail(QLatin1String("cannot read ") + m_name + QLatin1String(": ")
         + (error != 0 ? systemError(error) : QStringLiteral("it became shorter")));
}

void Spool::notify()
{
    // One queued call at a time, however fast the pieces come.
    if (m_notifyPending.exchange(true))
        return;
    QMetaObject::invokeMethod(
            this,
            [this] {
                m_notifyPending.store(false);
                if (!m_stopped)
                    emit grown();
            },
            Qt::QueuedConnection);
}

void Spool::fail(const QString &error)
{
    {
        std::lock_guard<std::mutex> lock(m_errorMutex);
        if (!m_error.isEmpty())
            return;
        m_error = error;
    }
    m_failed.store(true);
    notify();
}

} // namespace Tav::Push
