// SPDX-FileCopyrightText: 2026 The tavServer developers
// SPDX-License-Identifier: Apache-2.0
// A build without ISA-L's compressor: zlib makes every level (see CompressionLevel::available()).
#include "lib/blockdeflater.h"
#include "lib/compressionlevel.h"

namespace Tav {

std::unique_ptr<BlockDeflater> makeIsalBlockDeflater()
{
    return nullptr;
}

bool isalDeflateAvailable()
{
    return false;
}

} // namespace Tav
