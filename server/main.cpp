// SPDX-FileCopyrightText: 2026 The tavServer developers
// SPDX-License-Identifier: Apache-2.0

#include "lib/tavconstants.h"
#include "server/logging.h"
#include "server/object.h"
#include "server/standarderror.h"
#include "server/terminationsignals.h"

#include <QCoreApplication>
#include <QTimer>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace {
#ifdef TAV_TEST_SILENCE_LIMIT_MS
// The tests' build, tavServer_shortsilence: a silent sender is cut off in seconds.
constexpr std::chrono::milliseconds UploadSilenceLimit { TAV_TEST_SILENCE_LIMIT_MS };
#else
constexpr std::chrono::milliseconds UploadSilenceLimit = Tav::Reliability::UploadSilenceLimit;
#endif
#ifdef TAV_TEST_LISTEN_RETRY_S
// The tests' build, tavServer_shortlistenretry: a taken port is tried again every second.
constexpr std::chrono::seconds ListenRetryInterval { TAV_TEST_LISTEN_RETRY_S };
#else
constexpr std::chrono::seconds ListenRetryInterval = Tav::Reliability::ListenRetryInterval;
#endif
#ifdef TAV_SINGLE_THREAD
// The benchmark's build, tavServer_onethread: the payload is hashed and staged on the inflating
// thread, to show what the second thread gains.
constexpr bool PayloadThread = false;
#else
constexpr bool PayloadThread = true;
#endif
// Started with standard input, output or error closed, the first sockets would get their numbers,
// and whatever is printed on standard error would go to a sender's connection.
void openClosedStandardDescriptors()
{
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
        if (::fcntl(fd, F_GETFD) == -1 && errno == EBADF) {
            // The lowest free number, which is this one.
            ::open("/dev/null", O_RDWR);
        }
    }
}

enum class Invocation { Serve, Help, Version, Wrong };

// The service takes no arguments; --help and --version answer and end. Anything else is refused
// rather than ignored, so that `tavServer --version` beside a running service never starts a
// second one that waits for the port.
// *unexpected: the first argument that is not understood, with Wrong.
Invocation parseArguments(int argc, char *argv[], const char **unexpected)
{
    if (argc <= 1)
        return Invocation::Serve;
    Invocation answer = Invocation::Wrong;
    if (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)
        answer = Invocation::Help;
    else if (std::strcmp(argv[1], "--version") == 0)
        answer = Invocation::Version;
    if (answer != Invocation::Wrong && argc == 2)
        return answer;
    *unexpected = answer == Invocation::Wrong ? argv[1] : argv[2];
    return Invocation::Wrong;
}

void printHelp()
{
    std::printf("tavServer is the update service of the instrument. It takes one update package at "
                "a time on TCP port %u, checks that it names this instrument (the first line of "
                "%s) and that its payload matches its digest, stages the payload in %s, starts "
                "%s, and reports each step to the sender in UDP datagrams to port %u. It has no "
                "options and reads no configuration: systemd starts it as tavserver.service. Its "
                "manual is tavServer(8); its documents are in %s.\n",
                unsigned(Tav::UploadPort), Tav::IdentityFilePath, Tav::StagingFilePath,
                Tav::UpdaterProgram, unsigned(Tav::StatusPort), TAV_SERVER_DOC_DIR);
}

} // namespace

int main(int argc, char *argv[])
{
    // Before anything else: a refused or answered command line touches neither the port, nor
    // the identity, nor the staging path.
    const char *unexpected = nullptr;
    switch (parseArguments(argc, argv, &unexpected)) {
    case Invocation::Serve:
        break;
    case Invocation::Help:
        printHelp();
        return 0;
    case Invocation::Version:
        std::puts("tavServer " TAV_SERVER_VERSION);
        return 0;
    case Invocation::Wrong:
        std::fprintf(
                stderr,
                "tavServer: unexpected argument \"%s\"; usage: tavServer [--help | --version]\n",
                unexpected);
        return 2;
    }
    openClosedStandardDescriptors();
    // A network daemon's habit: a peer or a standard error that went away gives EPIPE, not death
    // (a warning on a closed pipe killed the service between staging and its final status). A
    // file-size limit gives EFBIG, and the sender hears "File too large", instead of a remote
    // sender ending the service with a big payload.
    ::signal(SIGPIPE, SIG_IGN);
    ::signal(SIGXFSZ, SIG_IGN);
    installLogPrefix();
    int result = 0;
    {
        QCoreApplication app(argc, argv);
        const TerminationSignals termination;
        Object object(UploadSilenceLimit, PayloadThread, ListenRetryInterval);
        // Start from inside the event loop, so nothing listens before the loop runs.
        QTimer::singleShot(0, &object, &Object::initialize);
        result = QCoreApplication::exec();
    }
    // The service said what it had to; now it ends as the signal that stopped it would end it.
    StandardError::reportLost();
    TerminationSignals::endAsSignalled();
    return result;
}
