// SPDX-FileCopyrightText: 2026 The tavServer developers
// SPDX-License-Identifier: Apache-2.0

#pragma once

#include <cstdint>
#include <memory>
#include <vector>

namespace Tav {

// One compressor's way of making a piece of a raw deflate stream (RFC 1951) on its own: the input
// deflated with the dictionary as the data just before it, ending on a byte boundary with a sync
// flush, or ending the stream when it is the last piece. Pieces made so, by any compressor, join
// into one stream. One instance per thread.
class BlockDeflater
{
public:
    virtual ~BlockDeflater() = default;

    // Writes the piece to the start of output, growing it as needed, and its size to *outputSize.
    // level: the compressor's own. False when the compressor fails.
    virtual bool deflate(int level, const char *dictionary, int dictionarySize, const char *input,
                         int inputSize, bool last, std::vector<char> &output, int *outputSize)
            = 0;
    // The Adler-32 of data, continuing from adler.
    virtual uint32_t adler32(uint32_t adler, const char *data, int size) const = 0;
};

std::unique_ptr<BlockDeflater> makeZlibBlockDeflater();
// Null in a build without ISA-L (isalDeflateAvailable()).
std::unique_ptr<BlockDeflater> makeIsalBlockDeflater();

} // namespace Tav
