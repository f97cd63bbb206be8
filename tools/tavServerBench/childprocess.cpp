// SPDX-FileCopyrightText: 2026 The tavServer developers
// SPDX-License-Identifier: Apache-2.0

#include "tools/tavServerBench/childprocess.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace TavServerBench {

namespace {

bool writeAll(int fd, const QByteArray &bytes)
{
    const char *data = bytes.constData();
    qint64 left = bytes.size();
    while (left > 0) {
        const ssize_t written = ::write(fd, data, size_t(left));
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        data += written;
        left -= written;
    }
    return true;
}

QByteArray readAll(int fd)
{
    QByteArray bytes;
    char buffer[4096];
    for (;;) {
        const ssize_t read = ::read(fd, buffer, sizeof buffer);
        if (read < 0 && errno == EINTR)
            continue;
        if (read <= 0)
            return bytes;
        bytes.append(buffer, int(read));
    }
}

} // namespace

bool runInChildProcess(const std::function<QByteArray()> &work, QByteArray *report, QString *error)
{
    int channel[2];
    if (::pipe2(channel, O_CLOEXEC) != 0) {
        *error = QStringLiteral("cannot start a run: %1").arg(qt_error_string(errno));
        return false;
    }
    // Nothing buffered may be written twice, by the child too.
    std::fflush(nullptr);
    const pid_t parent = ::getpid();
    const pid_t child = ::fork();
    if (child < 0) {
        const int forkError = errno;
        ::close(channel[0]);
        ::close(channel[1]);
        *error = QStringLiteral("cannot start a run: %1").arg(qt_error_string(forkError));
        return false;
    }
    if (child == 0) {
        // A run ends with the benchmark, whatever ends it (SIGKILL too): nobody reads its report.
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != parent)
            ::_exit(1);
        ::close(channel[0]);
        // An empty report stands for a child that died: every report has its length first.
        const QByteArray result = work();
        const bool sent = writeAll(channel[1], QByteArray::number(result.size()) + ' ' + result);
        // No destructors and no exit handlers: they are the parent's to run.
        ::_exit(sent ? 0 : 1);
    }
    ::close(channel[1]);
    const QByteArray received = readAll(channel[0]);
    ::close(channel[0]);
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) { }
    if (WIFSIGNALED(status)) {
        *error = QStringLiteral("a run was ended by signal %1%2")
                         .arg(WTERMSIG(status))
                         .arg(WTERMSIG(status) == SIGKILL ? QStringLiteral(" (out of memory?)")
                                                          : QString());
        return false;
    }
    const int space = received.indexOf(' ');
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || space < 0
        || received.left(space).toLongLong() != received.size() - space - 1) {
        *error = QStringLiteral("a run ended without its report");
        return false;
    }
    *report = received.mid(space + 1);
    return true;
}

} // namespace TavServerBench
