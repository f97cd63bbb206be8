// SPDX-FileCopyrightText: 2026 The tavServer developers
// SPDX-License-Identifier: Apache-2.0

#include "lib/inflaterbackends.h"

#include <isa-l/igzip_lib.h>

#include <limits>
#include <new>

#ifndef TAV_SERVICE_INFLATES_WITH_ISAL
#include <dlfcn.h>
#endif

namespace Tav {

namespace {

// ISA-L's two entry points the inflater calls. The service that inflates with ISA-L links the
// library, so it cannot start without it; every other build finds it only when it is asked for,
// so that a package built for zlib needs no ISA-L on the instrument, yet its benchmark can still
// measure ISA-L wherever libisal2 is installed.
struct IsalEntryPoints
{
    decltype(&isal_inflate_init) init = nullptr;
    decltype(&isal_inflate) inflate = nullptr;
    QString missing; // why the library is not at hand; empty when it is
};

#ifdef TAV_SERVICE_INFLATES_WITH_ISAL
const IsalEntryPoints &isal()
{
    static const IsalEntryPoints linked { isal_inflate_init, isal_inflate, QString() };
    return linked;
}
#else
// The library of Debian's libisal2, by its soname: the ABI that igzip_lib.h describes.
constexpr char IsalLibrary[] = "libisal.so.2";

IsalEntryPoints load()
{
    IsalEntryPoints entryPoints;
    void *library = ::dlopen(IsalLibrary, RTLD_NOW | RTLD_LOCAL);
    if (library) {
        entryPoints.init = reinterpret_cast<decltype(&isal_inflate_init)>(
                ::dlsym(library, "isal_inflate_init"));
        entryPoints.inflate
                = reinterpret_cast<decltype(&isal_inflate)>(::dlsym(library, "isal_inflate"));
    }
    if (!entryPoints.init || !entryPoints.inflate) {
        const char *error = ::dlerror();
        entryPoints.missing = QStringLiteral("ISA-L's library is not installed (%1; Debian "
                                             "package libisal2)")
                                      .arg(QString::fromLocal8Bit(error ? error : IsalLibrary));
    }
    // Kept loaded for the life of the process: inflaters may be made at any time.
    return entryPoints;
}

const IsalEntryPoints &isal()
{
    static const IsalEntryPoints loaded = load();
    return loaded;
}
#endif

// ISA-L inflates the raw deflate data and checks the Adler-32 after it; the two-byte zlib header,
// and the dictionary id that may follow it, are read here with zlib's own rules, which ISA-L's
// header parser does not all apply.
class IsalInflater : public Inflater
{
public:
    IsalInflater()
        : m_state(new (std::nothrow) inflate_state)
    {
        if (!m_state)
            return;
        isal().init(m_state.get());
        m_state->crc_flag = ISAL_ZLIB_NO_HDR_VER;
        // The whole 32 KiB window whatever the header declares, as zlib opened with its default
        // window does: a smaller declared window does not limit the distances.
        m_state->hist_bits = 0;
    }
    bool initialized() const { return bool(m_state); }

    Result inflate(const char *&input, qint64 &inputSize, char *output, qint64 outputSize,
                   qint64 *produced) override
    {
        *produced = 0;
        if (!m_headerDone) {
            const Result header = readHeader(input, inputSize);
            if (header != Result::Progress)
                return header;
            if (inputSize == 0)
                return Result::NeedInput;
        }
        constexpr qint64 MaxPiece = std::numeric_limits<uint32_t>::max();
        const uint32_t in = uint32_t(qMin(inputSize, MaxPiece));
        const uint32_t out = uint32_t(qMin(outputSize, MaxPiece));
        m_state->next_in = reinterpret_cast<uint8_t *>(const_cast<char *>(input));
        m_state->avail_in = in;
        m_state->next_out = reinterpret_cast<uint8_t *>(output);
        m_state->avail_out = out;
        const int result = isal().inflate(m_state.get());
        input += in - m_state->avail_in;
        inputSize -= in - m_state->avail_in;
        *produced = out - m_state->avail_out;
        if (result < 0)
            return fail(result);
        if (m_state->block_state == ISAL_BLOCK_FINISH) {
            // ISA-L reads ahead into its bit buffer: whole bytes left there follow the stream.
            const qint64 readAhead = m_state->read_in_length / 8;
            input -= readAhead;
            inputSize += readAhead;
            m_state->read_in_length = 0;
            return Result::End;
        }
        return inputSize == 0 && m_state->avail_out > 0 ? Result::NeedInput : Result::Progress;
    }

    QString error() const override { return m_error; }

private:
    // Progress once the header is read and sound.
    Result readHeader(const char *&input, qint64 &inputSize)
    {
        while (m_headerBytes < 2 && inputSize > 0) {
            m_header = (m_header << 8) | uchar(*input++);
            --inputSize;
            ++m_headerBytes;
        }
        if (m_headerBytes < 2)
            return Result::NeedInput;
        if (m_headerBytes == 2) {
            if (m_header % 31 != 0)
                return failWith(QStringLiteral("incorrect header check"));
            if (((m_header >> 8) & 0x0F) != 8)
                return failWith(QStringLiteral("unknown compression method"));
            if ((m_header >> 12) + 8 > 15)
                return failWith(QStringLiteral("invalid window size"));
        }
        if (m_header & 0x20) {
            // zlib reads the dictionary's id before it asks for the dictionary.
            while (m_headerBytes < 6 && inputSize > 0) {
                ++input;
                --inputSize;
                ++m_headerBytes;
            }
            if (m_headerBytes < 6)
                return Result::NeedInput;
            return failWith(QStringLiteral("it needs a preset dictionary"));
        }
        m_headerDone = true;
        return Result::Progress;
    }

    Result fail(int result)
    {
        switch (result) {
        case ISAL_INVALID_BLOCK:
            return failWith(QStringLiteral("invalid block"));
        case ISAL_INVALID_SYMBOL:
            return failWith(QStringLiteral("invalid code"));
        case ISAL_INVALID_LOOKBACK:
            return failWith(QStringLiteral("invalid distance too far back"));
        case ISAL_INCORRECT_CHECKSUM:
            return failWith(QStringLiteral("incorrect data check"));
        default:
            return failWith(QStringLiteral("error %1").arg(result));
        }
    }

    Result failWith(const QString &error)
    {
        m_error = error;
        return Result::Failed;
    }

    std::unique_ptr<inflate_state> m_state;
    quint32 m_header = 0;
    int m_headerBytes = 0;
    bool m_headerDone = false;
    QString m_error;
};

} // namespace

std::unique_ptr<Inflater> createIsalInflater()
{
    if (!isalUnavailableReason().isEmpty())
        return nullptr;
    auto inflater = std::make_unique<IsalInflater>();
    if (!inflater->initialized())
        return nullptr;
    return inflater;
}

QString isalUnavailableReason()
{
    return isal().missing;
}

} // namespace Tav
