// SPDX-FileCopyrightText: 2026 The tavServer developers
// SPDX-License-Identifier: Apache-2.0

#include "tests/support/readgate.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/fanotify.h>
#include <unistd.h>

ReadGate::~ReadGate()
{
    // The thread is joinable only when watch() got as far as starting it.
    if (m_thread.joinable()) {
        const quint64 one = 1;
        (void)!::write(m_stop, &one, sizeof one);
        m_thread.join();
    }
    // Closing the group lets every read still held pass.
    if (m_fanotify >= 0)
        ::close(m_fanotify);
    if (m_stop >= 0)
        ::close(m_stop);
}

bool ReadGate::watch(const QString &path, qint64 pastOffset, std::function<void()> step)
{
    // Resolved to the canonical path because the /proc fd links that hasReadPast() compares
    // against name the resolved file.
    m_path = QFileInfo(path).canonicalFilePath();
    m_pastOffset = pastOffset;
    m_step = std::move(step);
    // Permission events need FAN_CLASS_CONTENT and CAP_SYS_ADMIN; without them this fails and
    // watch() returns false.
    m_fanotify = ::fanotify_init(FAN_CLASS_CONTENT | FAN_CLOEXEC, O_RDONLY | O_CLOEXEC);
    if (m_fanotify < 0) {
        m_failure = QLatin1String("fanotify_init: ") + qt_error_string(errno);
        return false;
    }
    // FAN_ACCESS_PERM holds every read of the file until serve() writes a response for it.
    if (::fanotify_mark(m_fanotify, FAN_MARK_ADD, FAN_ACCESS_PERM, AT_FDCWD,
                        QFile::encodeName(path).constData())
        != 0) {
        m_failure = QLatin1String("fanotify_mark ") + path + QLatin1String(": ")
                + qt_error_string(errno);
        return false;
    }
    m_stop = ::eventfd(0, EFD_CLOEXEC);
    if (m_stop < 0) {
        m_failure = QLatin1String("eventfd: ") + qt_error_string(errno);
        return false;
    }
    // The thread starts only after every member it reads has been set.
    m_thread = std::thread([this] { serve(); });
    return true;
}

// Whether one of the process's descriptors of the file stands past the offset, at this read
// that waits for the answer.
bool ReadGate::hasReadPast(int pid) const
{
    const QString process = QStringLiteral("/proc/%1/").arg(pid);
    const QStringList fds
            = QDir(process + QLatin1String("fd")).entryList(QDir::Files | QDir::System);
    for (const QString &fd : fds) {
        if (QFileInfo(process + QLatin1String("fd/") + fd).symLinkTarget() != m_path)
            continue;
        QFile info(process + QLatin1String("fdinfo/") + fd);
        if (!info.open(QIODevice::ReadOnly))
            continue;
        const QList<QByteArray> lines = info.readAll().split('\n');
        for (const QByteArray &line : lines) {
            // fdinfo's "pos:" line holds the descriptor's offset; with m_pastOffset 4096, a pos of
            // 8192 counts.
            if (line.startsWith("pos:") && line.mid(4).trimmed().toLongLong() >= m_pastOffset)
                return true;
        }
    }
    // Also false when the process's /proc entries cannot be read, for example when it has exited.
    return false;
}

void ReadGate::serve()
{
    // The test's own reads never trigger the step.
    const pid_t self = ::getpid();
    for (;;) {
        pollfd fds[] = { { m_fanotify, POLLIN, 0 }, { m_stop, POLLIN, 0 } };
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        if (fds[1].revents != 0)
            return;
        alignas(fanotify_event_metadata) char buffer[4096];
        const ssize_t got = ::read(m_fanotify, buffer, sizeof buffer);
        if (got <= 0)
            continue;
        auto *event = reinterpret_cast<fanotify_event_metadata *>(buffer);
        for (ssize_t left = got; FAN_EVENT_OK(event, left); event = FAN_EVENT_NEXT(event, left)) {
            // Once m_opened is set, no /proc lookup runs again, so the step runs at most once, on
            // this thread, while the reader's read is still held.
            if (event->pid != self && !m_opened.load() && hasReadPast(event->pid)) {
                m_step();
                m_opened.store(true);
            }
            // Every event gets FAN_ALLOW; an unanswered permission event would leave the reader
            // blocked.
            const fanotify_response allow { event->fd, FAN_ALLOW };
            (void)!::write(m_fanotify, &allow, sizeof allow);
            // Each event carries a descriptor of the file opened for this group, which must be
            // closed.
            if (event->fd >= 0)
                ::close(event->fd);
        }
    }
}
