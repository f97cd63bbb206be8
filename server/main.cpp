#include "object.h"

#include <QCoreApplication>
#include <QTimer>

#include <csignal>

int main(int argc, char *argv[])
{
    // A network daemon's habit: a peer or a standard error that went away gives EPIPE, not death
    // (a warning on a closed pipe killed the service between staging and its final status).
    ::signal(SIGPIPE, SIG_IGN);
    QCoreApplication app(argc, argv);
    Object object;
    // Start from inside the event loop, so nothing listens before the loop runs.
    QTimer::singleShot(0, &object, &Object::initialize);
    return QCoreApplication::exec();
}
