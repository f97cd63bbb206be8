#include "object.h"

#include <QCoreApplication>
#include <QTimer>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    Object object;
    // Start from inside the event loop, so nothing listens before the loop runs.
    QTimer::singleShot(0, &object, SLOT(initialize()));
    return QCoreApplication::exec();
}
