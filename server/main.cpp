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
#include <fcntl.h>
#include <unistd.h>

namespace {
#ifdef TAV_TEST_SILENCE_LIMIT_MS
// The tests' build, tavServer_shortsilence: a silent sender is cut off in seconds.
constexpr std::chrono::milliseconds UploadSilenceLimit { TAV_TEST_SILENCE_LIMIT_MS };
#else
constexpr std::chrono::milliseconds UploadSilenceLimit = Tav::Reliability::UploadSilenceLimit;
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

} // namespace

int main(int argc, char *argv[])
{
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
        Object object(UploadSilenceLimit, PayloadThread);
        // Start from inside the event loop, so nothing listens before the loop runs.
        QTimer::singleShot(0, &object, &Object::initialize);
        result = QCoreApplication::exec();
    }
    // The service said what it had to; now it ends as the signal that stopped it would end it.
    StandardError::reportLost();
    TerminationSignals::endAsSignalled();
    return result;
}
