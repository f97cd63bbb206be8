// SPDX-FileCopyrightText: 2026 The tavServer developers
// SPDX-License-Identifier: Apache-2.0

#pragma once

#include "lib/ed25519.h"
#include "tools/tavSend/exitcodes.h"

#include <QString>

namespace TavSend {

// Signs a package file made before, in place and all or nothing: refuses a file that is no
// package, and one that has anything after its zlib stream (a signature, say) already.
ExitCode runSign(const QString &packagePath, const Tav::Ed25519::PrivateKey &key, bool quiet);

} // namespace TavSend
