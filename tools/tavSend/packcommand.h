#pragma once

#include "exitcodes.h"

#include <QString>

namespace TavSend {

// Writes the package for the payload to a file ("-": standard output), all or nothing.
ExitCode runPack(const QString &instrument, const QString &payloadPath, const QString &outputPath,
                 int level, int jobs);

} // namespace TavSend
