// SPDX-FileCopyrightText: 2026 The tavServer developers
// SPDX-License-Identifier: Apache-2.0

#include "lib/blockdeflater.h"
#include "lib/compressionlevel.h"

#include <isa-l/igzip_lib.h>

namespace Tav {

namespace {

// The working memory ISA-L asks for at each level, at the sizes its header recommends.
uint32_t levelBufferSize(int level)
{
    switch (level) {
    case 1:
        return ISAL_DEF_LVL1_DEFAULT;
    case 2:
        return ISAL_DEF_LVL2_DEFAULT;
    case 3:
        return ISAL_DEF_LVL3_DEFAULT;
    default:
        return ISAL_DEF_LVL0_DEFAULT;
    }
}

class IsalBlockDeflater : public BlockDeflater
{
public:
    IsalBlockDeflater() { isal_deflate_init(&m_stream); }

    bool deflate(int level, const char *dictionary, int dictionarySize, const char *input,
                 int inputSize, bool last, std::vector<char> &output, int *outputSize) override
    {
        *outputSize = 0;
        isal_deflate_reset(&m_stream);
        const uint32_t bufferSize = levelBufferSize(level);
        if (m_levelBuffer.size() < bufferSize)
            m_levelBuffer.resize(bufferSize);
        m_stream.level = uint32_t(level);
        m_stream.level_buf = m_levelBuffer.data();
        m_stream.level_buf_size = uint32_t(m_levelBuffer.size());
        // Raw deflate: the zlib header and trailer belong to the whole stream, not to a piece.
        m_stream.gzip_flag = IGZIP_DEFLATE;
        m_stream.hist_bits = 0;
        // A sync flush ends the piece on a byte boundary, so the next piece's bits can follow it.
        m_stream.flush = last ? NO_FLUSH : SYNC_FLUSH;
        m_stream.end_of_stream = last ? 1 : 0;
        if (dictionarySize > 0
            && isal_deflate_set_dict(&m_stream,
                                     reinterpret_cast<uint8_t *>(const_cast<char *>(dictionary)),
                                     uint32_t(dictionarySize))
                    != COMP_OK)
            return false;
        // Incompressible input comes out in stored blocks, a little larger than it went in.
        const size_t bound = size_t(inputSize) + size_t(inputSize) / 16 + 1024;
        if (output.size() < bound)
            output.resize(bound);
        m_stream.next_in = reinterpret_cast<uint8_t *>(const_cast<char *>(input));
        m_stream.avail_in = uint32_t(inputSize);
        for (;;) {
            m_stream.next_out = reinterpret_cast<uint8_t *>(output.data() + *outputSize);
            m_stream.avail_out = uint32_t(output.size() - size_t(*outputSize));
            const int result = isal_deflate(&m_stream);
            *outputSize = int(output.size()) - int(m_stream.avail_out);
            if (result != COMP_OK)
                return false;
            if (last ? m_stream.internal_state.state == ZSTATE_END
                     : m_stream.avail_in == 0 && m_stream.avail_out != 0)
                return true;
            if (m_stream.avail_out == 0)
                output.resize(output.size() * 2);
        }
    }

    uint32_t adler32(uint32_t adler, const char *data, int size) const override
    {
        return isal_adler32(adler, reinterpret_cast<const unsigned char *>(data), uint64_t(size));
    }

private:
    isal_zstream m_stream {};
    std::vector<uint8_t> m_levelBuffer;
};

} // namespace

std::unique_ptr<BlockDeflater> makeIsalBlockDeflater()
{
    return std::make_unique<IsalBlockDeflater>();
}

bool isalDeflateAvailable()
{
    return true;
}

} // namespace Tav
