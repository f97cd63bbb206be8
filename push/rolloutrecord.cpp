// SPDX-FileCopyrightText: 2026 The tavServer developers
// SPDX-License-Identifier: Apache-2.0

#include "push/rolloutrecord.h"

#include <QFile>
#include <QJsonDocument>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Tav::Push {

namespace {

// errno is read at the call, so this must run before anything else that may change errno; append
// takes its text before cutBack for that reason.
QString systemError()
{
    return QString::fromLocal8Bit(std::strerror(errno));
}

// The name of a running process, from /proc, or an empty text.
QString processName(pid_t pid)
{
    QFile comm(QStringLiteral("/proc/%1/comm").arg(pid));
    // If the process has ended or its /proc entry cannot be read, the text is empty, and the
    // caller names the process by its id only.
    if (!comm.open(QIODevice::ReadOnly))
        return QString();
    return QString::fromLocal8Bit(comm.readAll().trimmed());
}

} // namespace

// Closing the descriptor releases the fcntl lock, so the record is free for another run once this
// object is gone.
RolloutRecord::~RolloutRecord()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

bool RolloutRecord::fail(const QString &what, QString *error)
{
    *error = QLatin1String("the record ") + m_path + QLatin1String(": ") + what;
    return false;
}

bool RolloutRecord::open(const QString &path, QString *error)
{
    m_path = path;
    // A missing file is created with mode 0644. The descriptor stays open as long as the object
    // lives, since closing it drops the process's lock.
    m_fd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (m_fd < 0)
        return fail(QLatin1String("cannot be opened: ") + systemError(), error);
    // A lock of the process (fcntl's, not flock's): a second process asking for it learns who
    // holds it.
    struct flock lock
    {
    };
    // l_start and l_len stay zero from the value-initialisation, so the lock covers the whole file
    // however it grows.
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    // F_SETLK does not wait: a lock held elsewhere fails at once with EAGAIN or EACCES, which mean
    // "in use". Any other errno is reported as a failure to lock.
    if (::fcntl(m_fd, F_SETLK, &lock) != 0) {
        if (errno != EAGAIN && errno != EACCES)
            return fail(QLatin1String("cannot be locked: ") + systemError(), error);
        struct flock holder
        {
        };
        holder.l_type = F_WRLCK;
        holder.l_whence = SEEK_SET;
        QString who = QStringLiteral("another process");
        // F_GETLK rewrites holder with the conflicting lock. If that lock was released in between,
        // l_type comes back F_UNLCK and the text stays "another process". Otherwise it reads, for
        // example, "another run (name, process 4242)".
        if (::fcntl(m_fd, F_GETLK, &holder) == 0 && holder.l_type != F_UNLCK && holder.l_pid > 0) {
            const QString name = processName(holder.l_pid);
            who = (name.isEmpty() ? QStringLiteral("process") : name + QLatin1String(", process"))
                    + QLatin1Char(' ') + QString::number(holder.l_pid);
            who = QLatin1String("another run (") + who + QLatin1Char(')');
        }
        *error = QLatin1String("the record ") + m_path + QLatin1String(" is in use by ") + who
                + QLatin1String(": one record serves one run at a time");
        return false;
    }

    QFile file;
    // DontCloseHandle makes closing this QFile leave m_fd open, and with it the lock taken above.
    if (!file.open(m_fd, QIODevice::ReadOnly, QFileDevice::DontCloseHandle))
        return fail(QLatin1String("cannot be read: ") + file.errorString(), error);
    const QByteArray bytes = file.readAll();
    file.close();
    // Everything after the last line feed is a line cut short.
    m_size = bytes.lastIndexOf('\n') + 1;
    if (m_size < bytes.size() && ::ftruncate(m_fd, m_size) != 0)
        return fail(QLatin1String("cannot be mended: ") + systemError(), error);
    // Only whole lines are parsed. The empty piece after the last line feed, and any line that is
    // not a JSON object, are skipped without error.
    for (const QByteArray &line : bytes.left(int(m_size)).split('\n')) {
        const QJsonDocument document = QJsonDocument::fromJson(line);
        if (document.isObject())
            m_entries.append(document.object());
    }
    return true;
}

bool RolloutRecord::clear(QString *error)
{
    // fsync makes the emptying durable before the entries in memory are dropped.
    if (::ftruncate(m_fd, 0) != 0 || ::fsync(m_fd) != 0)
        return fail(QLatin1String("cannot be emptied: ") + systemError(), error);
    m_size = 0;
    m_entries.clear();
    return true;
}

// The result is ignored. m_size is unchanged, so the next append writes over whatever stayed.
void RolloutRecord::cutBack()
{
    // The part written goes again, so that the next line starts where this one did; should that
    // fail too, the next open() takes it away.
    [[maybe_unused]] const int cut = ::ftruncate(m_fd, m_size);
}

bool RolloutRecord::append(const QJsonObject &entry, QString *error)
{
    // Compact JSON holds no line feeds, so each entry makes exactly one line.
    const QByteArray line = QJsonDocument(entry).toJson(QJsonDocument::Compact) + '\n';
    qint64 written = 0;
    // pwrite writes at m_size + written, not at the file offset, so every attempt lands right
    // after the last whole line. Short writes loop, and EINTR tries again.
    while (written < line.size()) {
        const ssize_t n = ::pwrite(m_fd, line.constData() + written, size_t(line.size() - written),
                                   m_size + written);
        if (n < 0 && errno == EINTR)
            continue;
        // A write of zero bytes would loop for ever, so it fails like an error does.
        if (n <= 0) {
            const QString why = n < 0 ? systemError() : QStringLiteral("nothing written");
            cutBack();
            return fail(QLatin1String("cannot be written: ") + why, error);
        }
        written += n;
    }
    // The line is counted only after fdatasync, so m_size and m_entries never run ahead of what is
    // on disk.
    if (::fdatasync(m_fd) != 0) {
        const QString why = systemError();
        cutBack();
        return fail(QLatin1String("cannot be written: ") + why, error);
    }
    m_size += line.size();
    m_entries.append(entry);
    return true;
}

} // namespace Tav::Push
