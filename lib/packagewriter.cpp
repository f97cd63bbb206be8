// SPDX-FileCopyrightText: 2026 The tavServer developers
// SPDX-License-Identifier: Apache-2.0

#include "lib/packagewriter.h"

#include "lib/md5.h"
#include "lib/packagereader.h"
#include "lib/paralleldeflater.h"
#include "lib/signingtime.h"
#include "lib/tavconstants.h"

#include <QDataStream>
#include <QFile>
#include <QFileInfo>

#include <zlib.h>

namespace Tav {

namespace {

// The room added to the output for each deflate() call; whatever deflate() leaves unused is cut
// off again.
constexpr int OutputStep = 64 * 1024;

// The package's small fields, written by QDataStream as the reader expects them. The payload
// between them is streamed: only its length is written here, as a QByteArray's would be.
template <typename... Fields> QByteArray encoded(const Fields &...fields)
{
    // Writes each field in turn through a QDataStream of PackageStreamVersion: a quint32 comes out
    // as four big-endian bytes, and a QString as its byte count followed by its UTF-16 units.
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    out.setVersion(PackageStreamVersion);
    (out << ... << fields);
    return bytes;
}

} // namespace

struct PackageWriter::Private
{
    // Draining: all input is given to the parallel deflater, whose output is still to come.
    enum class Stage { Closed, Header, Payload, Digest, Draining, Done };

    QFile payload;
    // libcrypto's: on a fast link the sender's CPU is what the push waits for.
    Md5 md5;
    // Zero-initialised, so deflateInit() finds no allocator set and uses zlib's defaults.
    z_stream zlib {};
    bool zlibOpen = false;
    std::unique_ptr<ParallelDeflater> parallel;
    Stage stage = Stage::Closed;

    // deflateEnd() is called only for a stream that deflateInit() opened.
    ~Private()
    {
        if (zlibOpen)
            deflateEnd(&zlib);
    }
};

PackageWriter::PackageWriter(int level, int jobs)
    : PackageWriter(CompressionLevel::zlib(level), jobs)
{
}

PackageWriter::PackageWriter(CompressionLevel level, int jobs)
    : d(new Private)
    , m_level(level)
    , m_jobs(jobs)
{
}

PackageWriter::~PackageWriter() = default;

// The layout without the after-digest bytes is a count with 2 bytes per instrument unit, a count
// with the payload, and a count with the digest. An instrument of 3 units and a payload of 10
// bytes give three counts, plus 6, plus 10, plus DigestSize.
quint64 PackageWriter::uncompressedLength(const QString &instrument, quint64 payloadSize)
{
    constexpr quint64 Length = Format::LengthFieldSize;
    return Length + quint64(instrument.size()) * 2 + Length + payloadSize + Length
            + Format::DigestSize;
}

void PackageWriter::setSigningTime(qint64 seconds)
{
    m_afterDigest = SigningTime::record(seconds);
}

bool PackageWriter::open(const QString &instrument, const QString &payloadPath)
{
    // Each open() starts over: the fresh Private closes any earlier payload file and zlib stream.
    m_error.clear();
    m_instrument = instrument;
    m_payloadConsumed = 0;
    m_written = 0;
    m_payloadGrew = false;
    m_digest.clear();
    d.reset(new Private);

    if (!m_level.isValid()) {
        fail(QStringLiteral("compression level %1 is not between 0 and 9, nor isal0 to isal3")
                     .arg(m_level.name()));
        return false;
    }
    if (m_jobs < 1) {
        fail(QStringLiteral("%1 compression jobs: at least one is needed").arg(m_jobs));
        return false;
    }
    // The size must be known before the first byte is sent, and opening a FIFO would block.
    const QFileInfo info(payloadPath);
    // A path that does not exist passes here and is refused by the open below.
    if (info.exists() && !info.isFile()) {
        fail(payloadPath + QLatin1String(" is not a regular file"));
        return false;
    }
    d->payload.setFileName(payloadPath);
    if (!d->payload.open(QIODevice::ReadOnly)) {
        fail(QLatin1String("cannot read ") + payloadPath + QLatin1String(": ")
             + d->payload.errorString());
        return false;
    }
    // The size read now is the one written into the package, and readPiece() never reads past it.
    m_payloadSize = d->payload.size();
    m_uncompressedLength = uncompressedLength(instrument, quint64(m_payloadSize))
            + quint64(m_afterDigest.size());
    // Refused before a byte is read or sent: the service would take it all, then refuse it.
    if (!PackageReader::fitsLength(m_uncompressedLength)) {
        // The largest length fitsLength() accepts. The payload limit subtracts what the fields
        // around an empty payload take.
        const quint64 limit = quint64(PackageReader::maxByteArraySize()) - 1;
        fail(QStringLiteral("%1 (%2 bytes) is too large for a package: the service takes at most "
                            "%3 bytes uncompressed, a payload of at most %4 bytes with this "
                            "instrument")
                     .arg(payloadPath)
                     .arg(m_payloadSize)
                     .arg(limit)
                     .arg(limit - uncompressedLength(instrument, 0)));
        return false;
    }
    const CompressionLevel level = m_level.available();
    // One job on plain zlib with no level chooser deflates in this thread; every other case goes
    // through the ParallelDeflater.
    if (m_jobs > 1 || level.engine != CompressionLevel::Engine::Zlib || m_chooser) {
        d->parallel = std::make_unique<ParallelDeflater>(level, m_jobs);
        if (d->parallel->hasFailed()) {
            fail(d->parallel->errorString());
            return false;
        }
        if (m_chooser)
            d->parallel->setLevelChooser(m_chooser);
        if (m_observer)
            d->parallel->setBlockObserver(m_observer);
    } else {
        if (deflateInit(&d->zlib, level.value) != Z_OK) {
            fail(QStringLiteral("cannot start compression"));
            return false;
        }
        d->zlibOpen = true;
    }
    d->stage = Private::Stage::Header;
    return true;
}

bool PackageWriter::atEnd() const
{
    return d->stage == Private::Stage::Done || d->stage == Private::Stage::Closed || hasFailed();
}

void PackageWriter::fail(const QString &error)
{
    // Only the first error is kept. Closed makes atEnd() true and read() return nothing.
    if (m_error.isEmpty())
        m_error = error;
    d->stage = Private::Stage::Closed;
}

// Appends deflate output to out in OutputStep steps until the input is used up, or, with finish,
// until the stream ends. Z_BUF_ERROR only means no progress was possible, so it is not treated as
// a failure.
bool PackageWriter::deflateInto(QByteArray &out, const QByteArray &input, bool finish)
{
    z_stream &zlib = d->zlib;
    zlib.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(input.constData()));
    zlib.avail_in = uInt(input.size());
    const int flush = finish ? Z_FINISH : Z_NO_FLUSH;
    for (;;) {
        const int used = out.size();
        out.resize(used + OutputStep);
        zlib.next_out = reinterpret_cast<Bytef *>(out.data() + used);
        zlib.avail_out = OutputStep;
        const int result = deflate(&zlib, flush);
        // out is cut back to what deflate() wrote.
        out.resize(used + OutputStep - int(zlib.avail_out));
        if (result == Z_STREAM_END)
            return true;
        if (result != Z_OK && result != Z_BUF_ERROR) {
            fail(QStringLiteral("compression failed"));
            return false;
        }
        // Without Z_FINISH, deflate has taken all input once it leaves room in the output.
        if (!finish && zlib.avail_in == 0 && zlib.avail_out != 0)
            return true;
    }
}

QByteArray PackageWriter::readPiece()
{
    // Reads at most PieceSize, never beyond the size recorded at open(), so a file that grows is
    // not read past that size.
    const qint64 want = qMin(PieceSize, m_payloadSize - m_payloadConsumed);
    const QByteArray piece = d->payload.read(want);
    // A short read is either a read error or a file that shrank; either one fails the writer.
    if (piece.size() != want) {
        if (d->payload.error() != QFileDevice::NoError)
            fail(QLatin1String("cannot read ") + d->payload.fileName() + QLatin1String(": ")
                 + d->payload.errorString());
        else
            fail(d->payload.fileName() + QLatin1String(" became shorter while it was read"));
        return QByteArray();
    }
    d->md5.addData(piece.constData(), piece.size());
    m_payloadConsumed += piece.size();
    // The last piece moves the writer on to the digest.
    if (m_payloadConsumed == m_payloadSize)
        d->stage = Private::Stage::Digest;
    return piece;
}

// The header goes out raw, its four bytes outside the zlib stream. In one thread, each call
// deflates one step: the header fields, one payload piece, or the digest that ends the stream.
QByteArray PackageWriter::read()
{
    if (d->parallel)
        return readParallel();
    QByteArray out;
    switch (d->stage) {
    case Private::Stage::Closed:
    case Private::Stage::Done:
    case Private::Stage::Draining:
        return out;
    case Private::Stage::Header: {
        // open() checked the length with fitsLength(), so the cast to quint32 loses nothing.
        out = encoded(quint32(m_uncompressedLength));
        if (!deflateInto(out, encoded(m_instrument, quint32(m_payloadSize)), false))
            return QByteArray();
        // With no payload, the digest follows in this same call, so one read() gives the whole
        // package.
        d->stage = m_payloadSize > 0 ? Private::Stage::Payload : Private::Stage::Digest;
        if (d->stage == Private::Stage::Payload)
            return out;
        break;
    }
    case Private::Stage::Payload: {
        const QByteArray piece = readPiece();
        if (hasFailed() || !deflateInto(out, piece, false))
            return QByteArray();
        return out;
    }
    case Private::Stage::Digest:
        break;
    }

    m_digest = d->md5.result();
    // A file that grew while it was read is only noted; the package holds the size recorded at
    // open().
    m_payloadGrew = d->payload.size() > m_payloadSize;
    // The digest is encoded as a QByteArray and followed by the raw after-digest bytes; Z_FINISH
    // then ends the stream.
    if (!deflateInto(out, encoded(m_digest) + m_afterDigest, true))
        return QByteArray();
    d->payload.close();
    d->stage = Private::Stage::Done;
    return out;
}

// Feeds the parallel deflater while it has room and no finished block, then returns whatever it
// has made. A call returns empty only at the end or on a failure.
QByteArray PackageWriter::readParallel()
{
    ParallelDeflater &deflater = *d->parallel;
    QByteArray out;
    if (d->stage == Private::Stage::Closed || d->stage == Private::Stage::Done)
        return out;
    if (d->stage == Private::Stage::Header) {
        out = encoded(quint32(m_uncompressedLength));
        deflater.write(encoded(m_instrument, quint32(m_payloadSize)));
        d->stage = m_payloadSize > 0 ? Private::Stage::Payload : Private::Stage::Digest;
    }
    for (;;) {
        // Keep every worker busy before waiting for the oldest block, unless it is made: its
        // bytes leave at once.
        while (deflater.hasRoom() && !deflater.hasOutput()) {
            if (d->stage == Private::Stage::Payload) {
                const QByteArray piece = readPiece();
                if (hasFailed())
                    return QByteArray();
                deflater.write(piece);
            } else if (d->stage == Private::Stage::Digest) {
                m_digest = d->md5.result();
                m_payloadGrew = d->payload.size() > m_payloadSize;
                deflater.write(encoded(m_digest) + m_afterDigest);
                // finish() tells the deflater that no more input comes; Draining then waits for
                // its last blocks.
                deflater.finish();
                d->payload.close();
                d->stage = Private::Stage::Draining;
            } else {
                break;
            }
        }
        out += deflater.read();
        if (deflater.hasFailed()) {
            fail(deflater.errorString());
            return QByteArray();
        }
        if (deflater.atEnd()) {
            d->stage = Private::Stage::Done;
            return out;
        }
        // With no output yet, the loop goes round again and feeds more input if there is room.
        if (!out.isEmpty())
            return out;
    }
}

// Writes every piece read() gives until atEnd(), counting the bytes in m_written. A short device
// write fails the writer.
bool PackageWriter::writeTo(QIODevice &device)
{
    while (!atEnd()) {
        const QByteArray piece = read();
        if (hasFailed())
            return false;
        if (device.write(piece) != piece.size()) {
            fail(QLatin1String("cannot write the package: ") + device.errorString());
            return false;
        }
        m_written += piece.size();
    }
    return !hasFailed();
}

} // namespace Tav
