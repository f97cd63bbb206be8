// SPDX-FileCopyrightText: 2026 The tavServer developers
// SPDX-License-Identifier: Apache-2.0

#include "bench/processmeasure.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QFile>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <vector>

extern char **environ;

Measure measure(const QStringList &command, const QString &errorPath)
{
    // The QByteArrays own the strings that argv points into, so they must stay alive until
    // posix_spawn has run.
    std::vector<QByteArray> storage;
    for (const QString &part : command)
        storage.push_back(part.toLocal8Bit());
    std::vector<char *> argv;
    for (QByteArray &part : storage)
        argv.push_back(part.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    // Declared outside the if, so its bytes stay alive through posix_spawn, which opens the file
    // in the child.
    const QByteArray errorFile = QFile::encodeName(errorPath);
    if (!errorPath.isEmpty())
        posix_spawn_file_actions_addopen(&actions, 2, errorFile.constData(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0644);
    Measure result;
    QElapsedTimer timer;
    // The clock starts before the spawn, so the seconds include starting the program.
    timer.start();
    pid_t pid = 0;
    // argv[0] is used as a path because posix_spawn does not search PATH. If the spawn fails, the
    // Measure keeps exitCode -1 and all its times at zero.
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) {
        posix_spawn_file_actions_destroy(&actions);
        return result;
    }
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    rusage usage {};
    pid_t waited = -1;
    // wait4 is retried while a signal interrupts it. It also fills the child's rusage, which gives
    // the peak resident size (ru_maxrss, in KiB on Linux).
    do
        waited = wait4(pid, &status, 0, &usage);
    while (waited < 0 && errno == EINTR);
    if (waited != pid)
        std::fprintf(stderr, "wait4: %s\n", std::strerror(errno));
    if (waited == pid) {
        result.seconds = double(timer.nsecsElapsed()) / 1e9;
        // A child ended by a signal reports -1, the same as one that could not be started.
        result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        result.peakKiB = usage.ru_maxrss;
        // The microseconds are summed before dividing. For example, 0.6 s of user time plus 0.7 s
        // of system time gives 1.3 s, and the carry past a whole second is kept.
        result.cpuSeconds = double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
                + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    }
    return result;
}
