// SPDX-FileCopyrightText: 2026 The tavServer developers
// SPDX-License-Identifier: Apache-2.0

#include "lib/inflaterbackends.h"

#include <limits>
#include <zlib.h>

namespace Tav {

namespace {

// Wraps a zlib stream opened with inflateInit(), so the input must carry a zlib header and
// checksum, not raw deflate.
class ZlibInflater : public Inflater
{
public:
    // A failed init is recorded, not thrown; createZlibInflater() checks it.
    ZlibInflater() { m_initialized = inflateInit(&m_stream) == Z_OK; }
    ~ZlibInflater() override
    {
        if (m_initialized)
            inflateEnd(&m_stream);
    }
    bool initialized() const { return m_initialized; }

    // Advances input and inputSize past the bytes zlib consumed and sets *produced to the bytes
    // written to output.
    Result inflate(const char *&input, qint64 &inputSize, char *output, qint64 outputSize,
                   qint64 *produced) override
    {
        // zlib counts in uInt, so one call handles at most that many bytes each way; the caller
        // comes back for the rest.
        constexpr qint64 MaxPiece = std::numeric_limits<uInt>::max();
        const uInt in = uInt(qMin(inputSize, MaxPiece));
        const uInt out = uInt(qMin(outputSize, MaxPiece));
        m_stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(input));
        m_stream.avail_in = in;
        m_stream.next_out = reinterpret_cast<Bytef *>(output);
        m_stream.avail_out = out;
        const int result = ::inflate(&m_stream, Z_NO_FLUSH);
        input += in - m_stream.avail_in;
        inputSize -= in - m_stream.avail_in;
        *produced = out - m_stream.avail_out;
        switch (result) {
        case Z_STREAM_END:
            return Result::End;
        case Z_OK:
            // All input used with output space left means zlib wants more input; otherwise the
            // output filled or input remains, so the caller calls again.
            return inputSize == 0 && m_stream.avail_out > 0 ? Result::NeedInput : Result::Progress;
        case Z_BUF_ERROR:
            // zlib gives Z_BUF_ERROR when it can make no progress, taken here as wanting more
            // input.
            return Result::NeedInput;
        case Z_NEED_DICT:
            m_error = QStringLiteral("it needs a preset dictionary");
            return Result::Failed;
        case Z_MEM_ERROR:
            m_error = QStringLiteral("out of memory");
            return Result::Failed;
        default:
            // msg may be null.
            m_error = QString::fromLatin1(m_stream.msg ? m_stream.msg : "unknown error");
            return Result::Failed;
        }
    }

    QString error() const override { return m_error; }

private:
    z_stream m_stream {};
    bool m_initialized = false;
    QString m_error;
};

} // namespace

std::unique_ptr<Inflater> createZlibInflater()
{
    auto inflater = std::make_unique<ZlibInflater>();
    // Null when zlib could not be initialized.
    if (!inflater->initialized())
        return nullptr;
    return inflater;
}

} // namespace Tav
