// SPDX-FileCopyrightText: 2026 The tavServer developers
// SPDX-License-Identifier: Apache-2.0

#pragma once

#include "tools/tavSend/exitcodes.h"

#include <QString>

namespace TavSend {

// Shows what a package file holds, reading it in pieces, and whether and by which key it is
// signed. With an identity (not null), also tells whether an instrument of that identity would
// accept it; with a trusted-keys file, whether an instrument holding it would take the signature.
// Exits as the service would judge it: CorruptedData, WrongSignature, WrongInstrument or
// WrongHash, Ok for a sound package.
// "-" reads the package from standard input. Quiet, it says nothing but errors: the exit code
// tells.
ExitCode runInspect(const QString &path, const QString &identity, const QString &trustedPath,
                    bool quiet);

} // namespace TavSend
