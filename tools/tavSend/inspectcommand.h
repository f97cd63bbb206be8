#pragma once

#include "exitcodes.h"

#include <QString>

namespace TavSend {

// Shows what a package file holds, reading it in pieces. With an identity (not null), also tells
// whether an instrument of that identity would accept it. Exits as the service would judge it:
// CorruptedData, WrongInstrument or WrongHash, Ok for a sound package.
ExitCode runInspect(const QString &path, const QString &identity);

} // namespace TavSend
