// SPDX-FileCopyrightText: 2026 The tavServer developers
// SPDX-License-Identifier: Apache-2.0

#include "object.h"
#include "tavconstants.h"

#include <QCoreApplication>
#include <QTimer>

#include <chrono>
#include <csignal>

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
} // namespace

int main(int argc, char *argv[])
{
    // A network daemon's habit: a peer or a standard error that went away gives EPIPE, not death
    // (a warning on a closed pipe killed the service between staging and its final status).
    ::signal(SIGPIPE, SIG_IGN);
    QCoreApplication app(argc, argv);
    Object object(UploadSilenceLimit, PayloadThread);
    // Start from inside the event loop, so nothing listens before the loop runs.
    QTimer::singleShot(0, &object, &Object::initialize);
    return QCoreApplication::exec();
}
