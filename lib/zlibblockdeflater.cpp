// SPDX-FileCopyrightText: 2026 The tavServer developers
// SPDX-License-Identifier: Apache-2.0

#include "lib/blockdeflater.h"

#include <zlib.h>

namespace Tav {

namespace {

constexpr int WindowBits = 15;
constexpr int MemoryLevel = 8;

class ZlibBlockDeflater : public BlockDeflater
{
public:
    ~ZlibBlockDeflater() override
    {
        if (m_open)
            deflateEnd(&m_stream);
    }

    bool deflate(int level, const char *dictionary, int dictionarySize, const char *input,
                 int inputSize, bool last, std::vector<char> &output, int *outputSize) override
    {
        *outputSize = 0;
        if (!prepare(level))
            return false;
        if (dictionarySize > 0
            && deflateSetDictionary(&m_stream, reinterpret_cast<const Bytef *>(dictionary),
                                    uInt(dictionarySize))
                    != Z_OK)
            return false;
        const size_t bound = deflateBound(&m_stream, uLong(inputSize)) + 64;
        if (output.size() < bound)
            output.resize(bound);
        m_stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(input));
        m_stream.avail_in = uInt(inputSize);
        // A sync flush ends the piece on a byte boundary, so the next piece's bits can follow it.
        const int flush = last ? Z_FINISH : Z_SYNC_FLUSH;
        for (;;) {
            m_stream.next_out = reinterpret_cast<Bytef *>(output.data() + *outputSize);
            m_stream.avail_out = uInt(output.size() - size_t(*outputSize));
            const int result = ::deflate(&m_stream, flush);
            *outputSize = int(output.size()) - int(m_stream.avail_out);
            if (result == Z_STREAM_ERROR)
                return false;
            if (last ? result == Z_STREAM_END : m_stream.avail_in == 0 && m_stream.avail_out != 0)
                return true;
            if (m_stream.avail_out == 0)
                output.resize(output.size() * 2);
        }
    }

    uint32_t adler32(uint32_t adler, const char *data, int size) const override
    {
        return uint32_t(::adler32(adler, reinterpret_cast<const Bytef *>(data), uInt(size)));
    }

private:
    // A stream reset to the level, made once and reused: a piece costs no allocation.
    bool prepare(int level)
    {
        if (!m_open) {
            // Raw deflate: the zlib header and trailer belong to the whole stream, not to a piece.
            m_open = deflateInit2(&m_stream, level, Z_DEFLATED, -WindowBits, MemoryLevel,
                                  Z_DEFAULT_STRATEGY)
                    == Z_OK;
            m_level = level;
            return m_open;
        }
        if (deflateReset(&m_stream) != Z_OK)
            return false;
        // Right after a reset nothing is pending, so the new level takes effect at once.
        if (level != m_level && deflateParams(&m_stream, level, Z_DEFAULT_STRATEGY) != Z_OK)
            return false;
        m_level = level;
        return true;
    }

    z_stream m_stream {};
    bool m_open = false;
    int m_level = Z_DEFAULT_COMPRESSION;
};

} // namespace

std::unique_ptr<BlockDeflater> makeZlibBlockDeflater()
{
    return std::make_unique<ZlibBlockDeflater>();
}

} // namespace Tav
