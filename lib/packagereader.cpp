// SPDX-FileCopyrightText: 2026 The tavServer developers
// SPDX-License-Identifier: Apache-2.0

#include "lib/packagereader.h"

#include "lib/signingtime.h"
#include "lib/tavconstants.h"

#include <limits>

namespace Tav {

namespace {
// Large enough that MD5 and the write of each piece run on data still in cache, small enough to
// keep the reader's memory a small constant.
constexpr int OutputChunkSize = 128 * 1024;
// The count that marks a field as null; startField() sets isNull from it.
constexpr quint32 NullMarker = Format::NullLength;
// afterDigest holds exactly one signing-time record, the whole of what signingTime() parses.
static_assert(PackageReader::AfterDigestKept == SigningTime::RecordSize);
} // namespace

// int's largest value less the size of QByteArrayData; fitsLength() takes only lengths strictly
// below it.
qint64 PackageReader::maxByteArraySize()
{
    // qUncompress() refuses any length from this one up: QByteArray cannot hold it.
    return qint64(std::numeric_limits<int>::max()) - qint64(sizeof(QByteArrayData));
}

// Whether the sink hashes is asked once, here. When it does, the reader's own m_md5 is never fed,
// and endAtPackageEnd() takes the payload MD5 from the sink.
PackageReader::PackageReader(const QString &identity, PayloadSink *sink, Inflater::Backend backend)
    : m_identity(identity)
    , m_sink(sink)
    , m_backend(backend)
    , m_sinkHashes(sink && sink->hashesPayload())
{
}

PackageReader::~PackageReader() = default;

// Decompressed needs a whole header with an acceptable claim, a zlib stream that reached its end
// without growing too large, and at least one inflated byte.
bool PackageReader::decompressed() const
{
    return hasHeader() && !headerTooLarge() && m_streamEnded && !m_tooLarge && m_inflatedLength > 0;
}

bool PackageReader::headerTooLarge() const
{
    // A claim of 0 is tested as 1, which fits just as 0 would; only claims from maxByteArraySize()
    // up are too large.
    return hasHeader() && !fitsLength(qMax<quint32>(m_claimedLength, 1));
}

void PackageReader::feed(const char *data, qint64 size)
{
    // The upload length counts only pieces given before finish().
    if (m_finished || size <= 0)
        return;
    m_uploadLength += size;
    // The header is read big-endian, a byte at a time, so it may be split over pieces: bytes 00 00
    // 01 00 give a claim of 256.
    while (m_headerBytes < HeaderSize && size > 0) {
        m_claimedLength = (m_claimedLength << 8) | uchar(*data);
        ++m_headerBytes;
        ++data;
        --size;
    }
    // Once the stream has ended, every later byte counts as trailing and goes no further.
    if (m_streamEnded)
        m_trailingLength += size;
    // After a failure, an oversize inflate or an oversized claim, bytes are only counted. The
    // claim bounds nothing else: inflation is checked against fitsLength() alone.
    if (size == 0 || m_streamEnded || m_streamFailed || m_tooLarge || headerTooLarge())
        return;
    inflateInput(data, size);
}

void PackageReader::inflateInput(const char *data, qint64 size)
{
    // The inflater is made on the first byte after the header. When it cannot be, the stream
    // counts as failed, and the backend's unavailable reason is described, or "out of memory" when
    // that reason is empty.
    if (!m_inflater) {
        m_inflater = Inflater::create(m_backend);
        if (!m_inflater) {
            m_streamFailed = true;
            const QString unavailable = Inflater::unavailableReason(m_backend);
            describe(QStringLiteral("the inflater cannot start: ")
                     + (unavailable.isEmpty() ? QStringLiteral("out of memory") : unavailable));
            return;
        }
        // One fixed output buffer serves every inflate call, which keeps memory constant.
        m_output.resize(OutputChunkSize);
    }
    // Each pass gives the inflater the same data and size, then decodes what it produced. Only
    // NeedInput, End or Failed leave the loop, so Progress means another pass.
    for (;;) {
        qint64 produced = 0;
        const Inflater::Result result
                = m_inflater->inflate(data, size, m_output.data(), m_output.size(), &produced);
        if (produced > 0) {
            // The running total is checked before decode(), so a chunk that would cross the limit
            // is never decoded and reading stops at once.
            if (!fitsLength(quint64(m_inflatedLength + produced))) {
                m_tooLarge = true;
                describe(QStringLiteral("package inflates to more than a byte array can hold"));
                m_inflater.reset();
                return;
            }
            m_inflatedLength += produced;
            decode(m_output.constData(), produced);
        }
        switch (result) {
        case Inflater::Result::Progress:
            break;
        case Inflater::Result::NeedInput:
            return;
        case Inflater::Result::End:
            m_streamEnded = true;
            m_trailingLength = size;
            m_inflater.reset();
            return;
        case Inflater::Result::Failed:
            m_streamFailed = true;
            // The inflater's error text is read here, before the reset below destroys the
            // inflater.
            describe(QStringLiteral("zlib stream is damaged after %1 inflated bytes: %2")
                             .arg(m_inflatedLength)
                             .arg(m_inflater->error()));
            m_inflater.reset();
            return;
        }
    }
}

// Gathers a big-endian count of LengthFieldSize bytes across pieces, advancing the caller's data
// and size. It returns false while bytes are still missing, and resets m_countBytes once the count
// is whole.
bool PackageReader::takeCount(const char *&data, qint64 &size)
{
    while (m_countBytes < Format::LengthFieldSize && size > 0) {
        m_count = (m_count << 8) | uchar(*data);
        ++m_countBytes;
        ++data;
        --size;
    }
    if (m_countBytes < Format::LengthFieldSize)
        return false;
    m_countBytes = 0;
    return true;
}

void PackageReader::startField(Field &field, quint32 count)
{
    field.declared = count;
    field.isNull = count == NullMarker;
}

// Walks the fields in the order QDataStream lays them out, one stage at a time, and returns when a
// count is still incomplete. Each byte stage takes at most what its field still lacks, so one
// piece can finish a field and start the next.
void PackageReader::decode(const char *data, qint64 size)
{
    while (size > 0) {
        switch (m_stage) {
        case Stage::InstrumentCount:
            if (!takeCount(data, size))
                return;
            startField(m_instrument, m_count);
            // A null instrument has no units, so the payload length follows at once.
            if (m_count == NullMarker) {
                m_stage = Stage::PayloadLength;
            } else if (m_count & 1) {
                // QDataStream clears the string and reads on right after the count.
                m_instrument.isNull = true;
                describe(
                        QStringLiteral("instrument field has an odd byte count (%1)").arg(m_count));
                m_stage = Stage::PayloadLength;
            } else {
                // Matching is possible only when the unit count equals the identity's length: an
                // identity of 3 code units needs a count of 6. compareUnits() relies on this to
                // stay within the identity.
                m_unitsMatch = qint64(m_count / 2) == m_identity.size();
                // A count of 0 is an empty, non-null instrument with no units to read.
                m_stage = m_count == 0 ? Stage::PayloadLength : Stage::InstrumentUnits;
            }
            break;
        case Stage::InstrumentUnits: {
            const qint64 take = qMin<qint64>(size, m_instrument.declared - m_instrument.present);
            compareUnits(data, take);
            m_instrument.present += take;
            data += take;
            size -= take;
            if (m_instrument.present == m_instrument.declared) {
                // The instrument's length is in UTF-16 code units, half its byte count.
                m_instrument.length = m_instrument.declared / 2;
                m_stage = Stage::PayloadLength;
            }
            break;
        }
        case Stage::PayloadLength:
            if (!takeCount(data, size))
                return;
            startField(m_payload, m_count);
            // A null or empty payload has no bytes, so its length stays 0 and its MD5 is that of
            // no bytes.
            m_stage = m_count == NullMarker || m_count == 0 ? Stage::DigestLength
                                                            : Stage::PayloadBytes;
            break;
        case Stage::PayloadBytes: {
            const qint64 take = qMin<qint64>(size, m_payload.declared - m_payload.present);
            // Without a hashing sink the reader hashes the bytes itself; a hashing sink is asked
            // for its hash at the end.
            if (!m_sinkHashes)
                m_md5.addData(data, take);
            if (m_sink)
                m_sink->write(data, take);
            m_payload.present += take;
            data += take;
            size -= take;
            if (m_payload.present == m_payload.declared) {
                m_payload.length = m_payload.declared;
                m_stage = Stage::DigestLength;
            }
            break;
        }
        case Stage::DigestLength:
            if (!takeCount(data, size))
                return;
            startField(m_digestField, m_count);
            m_stage = m_count == NullMarker || m_count == 0 ? Stage::Done : Stage::DigestBytes;
            break;
        case Stage::DigestBytes: {
            const qint64 take = qMin<qint64>(size, m_digestField.declared - m_digestField.present);
            // Only the first DigestKept bytes of the digest are kept. The rest of a longer field
            // is counted but dropped, and the field's length then fails the hash check.
            const qint64 keep = qMin<qint64>(take, DigestKept - m_digest.size());
            if (keep > 0)
                m_digest.append(data, int(keep));
            m_digestField.present += take;
            data += take;
            size -= take;
            if (m_digestField.present == m_digestField.declared) {
                m_digestField.length = m_digestField.declared;
                m_stage = Stage::Done;
            }
            break;
        }
        case Stage::Done: {
            // Judged by none of the checks; only a signing time is looked for there.
            const qint64 keep = qMin<qint64>(size, AfterDigestKept - m_afterDigest.size());
            if (keep > 0)
                m_afterDigest.append(data, int(keep));
            // Every byte after the digest is counted, though at most AfterDigestKept of them are
            // kept.
            m_afterDigestLength += size;
            return;
        }
        }
    }
}

// Pairs bytes big-endian into UTF-16 code units, and carries a lone byte to the next piece in
// m_pendingByte. While m_unitsMatch holds, m_unitsSeen stays below the identity's length, because
// the count matched it.
void PackageReader::compareUnits(const char *data, qint64 size)
{
    for (qint64 i = 0; i < size; ++i) {
        const uchar byte = uchar(data[i]);
        if (m_pendingByte < 0) {
            m_pendingByte = byte;
            continue;
        }
        const ushort unit = ushort((m_pendingByte << 8) | byte);
        m_pendingByte = -1;
        if (m_unitsMatch && m_identity.at(int(m_unitsSeen)).unicode() != unit)
            m_unitsMatch = false;
        ++m_unitsSeen;
        // The prefix is capped at DisplayPrefixLength units, whatever the instrument's length.
        if (m_instrumentPrefix.size() < DisplayPrefixLength)
            m_instrumentPrefix.append(QChar(unit));
    }
}

void PackageReader::endAtPackageEnd()
{
    // As QDataStream: a length cut short reads as 0, so its field is empty; a field whose content
    // runs past the end is cleared to null; every read after the end gives empty fields.
    const auto cutShort = [this](const char *name, Field &field) {
        describe(QStringLiteral("%1 field runs past the end (%2 of %3 bytes)")
                         .arg(QLatin1String(name))
                         .arg(field.present)
                         .arg(field.declared));
        field = Field();
        field.isNull = true;
    };
    const auto endsBefore = [this](const char *name) {
        describe(QStringLiteral("package ends before the %1 field").arg(QLatin1String(name)));
    };
    // The field in progress when the package ended comes out null, and the fields after it come
    // out empty.
    switch (m_stage) {
    case Stage::InstrumentCount:
        endsBefore("instrument");
        m_instrument = Field();
        m_payload = Field();
        m_digestField = Field();
        break;
    case Stage::InstrumentUnits:
        cutShort("instrument", m_instrument);
        // A cut-short instrument shows no prefix, in keeping with its null value.
        m_instrumentPrefix.clear();
        m_payload = Field();
        m_digestField = Field();
        break;
    case Stage::PayloadLength:
        endsBefore("payload");
        m_payload = Field();
        m_digestField = Field();
        break;
    case Stage::PayloadBytes:
        cutShort("payload", m_payload);
        m_digestField = Field();
        break;
    case Stage::DigestLength:
        endsBefore("digest");
        m_digestField = Field();
        break;
    case Stage::DigestBytes:
        cutShort("digest", m_digestField);
        // A cut-short digest likewise keeps none of its bytes.
        m_digest.clear();
        break;
    case Stage::Done:
        break;
    }
    // The payload MD5 is taken only when the payload arrived whole and non-empty. Otherwise it is
    // the MD5 of no bytes, from a fresh Md5.
    if (m_payload.length == m_payload.declared && m_payload.length > 0)
        m_payloadMd5 = m_sinkHashes ? m_sink->payloadMd5() : m_md5.result();
    else
        m_payloadMd5 = Md5().result();
}

bool PackageReader::signingTime(qint64 *seconds) const
{
    // A signing time needs a decompressed package whose digest field finished, followed by exactly
    // AfterDigestKept bytes, no more.
    return decompressed() && m_stage == Stage::Done && m_afterDigestLength == AfterDigestKept
            && SigningTime::parse(m_afterDigest, seconds);
}

bool PackageReader::instrumentMatches() const
{
    // A field that did not come through whole decodes as an empty string, which null equals too.
    if (m_instrument.length == 0)
        return m_identity.isEmpty();
    // m_unitsMatch is true only when the count matched the identity's length and every unit
    // compared equal.
    return m_unitsMatch;
}

PackageReader::Outcome PackageReader::finish(const std::function<bool()> &isToolBoard)
{
    // A second finish() changes nothing and returns the outcome already decided.
    if (m_finished)
        return m_outcome;
    m_finished = true;

    // At most one of these reasons is added: the first that applies. Problems met while inflating
    // were described already.
    if (!hasHeader()) {
        describe(QStringLiteral("upload ends within the %1-byte length header (%2 bytes)")
                         .arg(HeaderSize)
                         .arg(m_uploadLength));
    } else if (headerTooLarge()) {
        describe(QStringLiteral("header claims %1 bytes, more than a byte array can hold")
                         .arg(m_claimedLength));
    } else if (!m_streamEnded && !m_streamFailed && !m_tooLarge) {
        describe(QStringLiteral("zlib stream ends early after %1 inflated bytes")
                         .arg(m_inflatedLength));
    } else if (m_streamEnded && m_inflatedLength == 0) {
        describe(QStringLiteral("package inflates to nothing"));
    }
    // The inflater and the output buffer are released, whatever the outcome.
    m_inflater.reset();
    m_output = QByteArray();
    // With nothing inflated, the fields keep their defaults, and the package is corrupted anyway.
    if (m_inflatedLength > 0)
        endAtPackageEnd();

    if (!decompressed()) {
        m_outcome = Outcome::CorruptedData;
        return m_outcome;
    }
    // Set before the call, so it reads true even when no isToolBoard was given.
    m_toolBoardAsked = true;
    const bool waived = isToolBoard && isToolBoard();
    // The instrument check comes first, so a wrong instrument is reported even when the hash is
    // also wrong.
    if (!waived && !instrumentMatches())
        m_outcome = Outcome::WrongInstrument;
    else if (m_digestField.length != DigestKept || m_digest != m_payloadMd5)
        m_outcome = Outcome::WrongHash;
    else
        m_outcome = Outcome::Accepted;
    return m_outcome;
}

QString statusText(PackageReader::Outcome outcome)
{
    switch (outcome) {
    case PackageReader::Outcome::CorruptedData:
        return QLatin1String(Status::CorruptedData);
    case PackageReader::Outcome::WrongInstrument:
        return QLatin1String(Status::WrongInstrument);
    case PackageReader::Outcome::WrongHash:
        return QLatin1String(Status::WrongHash);
    case PackageReader::Outcome::Accepted:
        break;
    }
    // Accepted has no status text; the null string tells the caller to go on.
    return QString();
}

} // namespace Tav
