#include "printerror.h"

#include <QString>

#include <cstdio>

namespace TavSend {

void printError(const QString &line)
{
    std::fprintf(stderr, "tavSend: %s\n", line.toLocal8Bit().constData());
}

} // namespace TavSend
