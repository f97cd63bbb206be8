// SPDX-FileCopyrightText: 2026 The tavServer developers
// SPDX-License-Identifier: Apache-2.0

#include "server/standarderror.h"

#include "server/logging.h"

#include <QMutex>

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace StandardError {

namespace {

// The rest of a line the reader took only in part: written before anything else, so that no
// line is ever torn.
constexpr int MaxRest = 64 * 1024;

// One process-wide instance, reached through writer(); it holds how standard error is written, the
// unwritten tail of a line and the count of lines dropped, all guarded by m_mutex.
class Writer
{
public:
    // Picks a way to write by what descriptor 2 is: a socket is sent to with MSG_DONTWAIT, and a
    // pipe or character device gets a non-blocking descriptor of its own, or is polled when that
    // open fails. Anything else, and any fstat failure, stays Plain and is written with write() on
    // descriptor 2.
    Writer()
    {
        struct stat info = {};
        if (::fstat(STDERR_FILENO, &info) != 0)
            return;
        if (S_ISSOCK(info.st_mode)) {
            m_kind = Kind::Socket;
        } else if (S_ISFIFO(info.st_mode) || S_ISCHR(info.st_mode)) {
            // A description of its own: O_NONBLOCK on the shared one would reach the updater,
            // which inherits standard error and expects it to block.
            m_fd = ::open("/proc/self/fd/2", O_WRONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
            m_kind = m_fd >= 0 ? Kind::OwnDescriptor : Kind::Polled;
        }
        // Socket, Polled and Plain all keep writing to descriptor 2 itself.
        if (m_fd < 0)
            m_fd = STDERR_FILENO;
    }

    void line(const QByteArray &text)
    {
        QMutexLocker locker(&m_mutex);
        // A tail still unwritten blocks the new line, which is only counted, so bytes of two lines
        // are never mixed. Example: 3 lines lost, then the next call that has room writes "3 lines
        // not written…" before its own text.
        if (!flushRest()) {
            ++m_lost;
            return;
        }
        if (m_lost > 0) {
            const QByteArray report = QByteArray(LogPrefix) + QByteArray::number(m_lost)
                    + " lines not written: standard error took nothing for a while\n";
            // When the report does not fit, the new line is counted too, so the next report
            // includes it.
            if (!put(report)) {
                ++m_lost;
                return;
            }
            m_lost = 0;
        }
        if (!put(LogPrefix + text + '\n'))
            ++m_lost;
    }

    void reportLost()
    {
        QMutexLocker locker(&m_mutex);
        // Writes only the report, never new text; the count stays when the tail or the report
        // cannot go out.
        if (m_lost == 0 || !flushRest())
            return;
        const QByteArray report = QByteArray(LogPrefix) + QByteArray::number(m_lost)
                + " lines not written: standard error took nothing for a while\n";
        if (put(report))
            m_lost = 0;
    }

private:
    enum class Kind { Plain, Socket, OwnDescriptor, Polled };

    // Writes what fits now; false when nothing of it did. A part written keeps the rest.
    bool put(const QByteArray &bytes)
    {
        const qint64 written = writeSome(bytes.constData(), bytes.size());
        if (written <= 0)
            return false;
        // Only the first MaxRest bytes of the remainder are kept; a fully written line leaves
        // m_rest empty.
        if (written < bytes.size())
            m_rest = bytes.mid(int(written), MaxRest);
        return true;
    }

    bool flushRest()
    {
        if (m_rest.isEmpty())
            return true;
        // A partial write shortens the tail: 100 bytes left and 40 taken keep 60 and return false.
        const qint64 written = writeSome(m_rest.constData(), m_rest.size());
        if (written > 0)
            m_rest.remove(0, int(written));
        return m_rest.isEmpty();
    }

    qint64 writeSome(const char *data, qint64 size)
    {
        qint64 done = 0;
        // Loops until all is written, retrying on EINTR and stopping at the first result of zero
        // or less (such as EAGAIN); may return fewer bytes than asked, or 0.
        while (done < size) {
            ssize_t written = -1;
            if (m_kind == Kind::Socket) {
                written = ::send(m_fd, data + done, size_t(size - done),
                                 MSG_DONTWAIT | MSG_NOSIGNAL);
            } else {
                if (m_kind == Kind::Polled) {
                    pollfd ready { m_fd, POLLOUT, 0 };
                    // A timeout of 0 only checks for room and never waits; without room, nothing
                    // is written.
                    if (::poll(&ready, 1, 0) != 1 || !(ready.revents & POLLOUT))
                        break;
                }
                written = ::write(m_fd, data + done, size_t(size - done));
            }
            if (written < 0 && errno == EINTR)
                continue;
            if (written <= 0)
                break;
            done += written;
        }
        return done;
    }

    QMutex m_mutex;
    Kind m_kind = Kind::Plain;
    int m_fd = -1;
    QByteArray m_rest;
    qint64 m_lost = 0;
};

Writer &writer()
{
    // Built at the first line or report; C++ makes the initialisation of a function-local static
    // thread-safe.
    static Writer instance;
    return instance;
}

} // namespace

void writeLine(const QByteArray &text)
{
    writer().line(text);
}

void reportLost()
{
    writer().reportLost();
}

} // namespace StandardError
