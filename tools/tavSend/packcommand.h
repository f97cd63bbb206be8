// SPDX-FileCopyrightText: 2026 The tavServer developers
// SPDX-License-Identifier: Apache-2.0

#pragma once

#include "lib/compressionlevel.h"
#include "lib/ed25519.h"
#include "tools/tavSend/exitcodes.h"

#include <QString>

namespace TavSend {

// Writes the package for the payload to a file ("-": standard output), all or nothing; signed
// with the key when there is one. Says what it wrote unless quiet.
ExitCode runPack(const QString &instrument, const QString &payloadPath, const QString &outputPath,
                 Tav::CompressionLevel level, int jobs, const Tav::Ed25519::PrivateKey *key,
                 bool quiet);

} // namespace TavSend
