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
} // namespace

int main(int argc, char *argv[])
{
    // A network daemon's habit: a peer or a standard error that went away gives EPIPE, not death
    // (a warning on a closed pipe killed the service between staging and its final status).
    ::signal(SIGPIPE, SIG_IGN);
    QCoreApplication app(argc, argv);
    Object object(UploadSilenceLimit);
    // Start from inside the event loop, so nothing listens before the loop runs.
    QTimer::singleShot(0, &object, &Object::initialize);
    return QCoreApplication::exec();
}
