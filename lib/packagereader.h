// SPDX-FileCopyrightText: 2026 The tavServer developers
// SPDX-License-Identifier: Apache-2.0

#pragma once

#include "lib/inflater.h"
#include "lib/md5.h"
#include "lib/tavconstants.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

namespace Tav {

// Where the payload goes while it is decoded: the staging file in the service, memory in tests.
class PayloadSink
{
public:
    virtual ~PayloadSink() = default;
    // Takes the next payload bytes in order, as they are decoded: they are the payload only when
    // finish() accepts the package. A sink keeps its own errors: the reader goes on.
    virtual void write(const char *data, qint64 size) = 0;
    // A sink that hashes what it is given, e.g. on a thread of its own, spares the reader its
    // MD5: the reader then asks payloadMd5() once, from finish(), when the payload came whole.
    virtual bool hashesPayload() const { return false; }
    // The MD5 of every byte written so far; called only when hashesPayload().
    virtual QByteArray payloadMd5() { return QByteArray(); }
};

// Reads one update package while it arrives: the 4-byte length header, then a zlib stream of the
// instrument, payload and digest fields as QDataStream version 17 writes them. The upload may be
// fed in pieces of any size; memory stays a small constant whatever the package's size or its
// header's claim. The outcome is the one that decompressing the whole upload with qUncompress()
// and decoding it with QDataStream would give, except that a package is not refused for
// inflating beyond what qUncompress() would grow its buffer to from an understated header.
// Not qUncompress() itself: it needs the whole upload and the whole package in memory at once.
class PackageReader
{
public:
    enum class Outcome {
        CorruptedData, // does not decompress, or decompresses to nothing
        WrongInstrument,
        WrongHash,
        Accepted, // every check passed: the payload given to the sink may be staged
    };

    // Identity the instrument field must equal; payload bytes go to the sink, when there is one.
    // The service's inflate backend unless another is given: the same packages pass and fail.
    explicit PackageReader(const QString &identity, PayloadSink *sink = nullptr,
                           Inflater::Backend backend = Inflater::serviceBackend());
    ~PackageReader();

    PackageReader(const PackageReader &) = delete;
    PackageReader &operator=(const PackageReader &) = delete;

    // Takes the next bytes of the upload. Bytes after the end of the zlib stream are ignored.
    void feed(const char *data, qint64 size);
    void feed(const QByteArray &bytes) { feed(bytes.constData(), bytes.size()); }

    // Ends the upload and decides. isToolBoard is asked, at most once, only for a package that
    // decompresses to something; when it answers true the instrument check is waived.
    Outcome finish(const std::function<bool()> &isToolBoard = {});

    bool isFinished() const { return m_finished; }
    // Whether more bytes can change nothing the reader reports: the stream is damaged, or larger
    // than the service takes. A reader of a file may stop there.
    bool isDecided() const { return m_streamFailed || m_tooLarge || headerTooLarge(); }
    Outcome outcome() const { return m_outcome; }
    bool toolBoardAsked() const { return m_toolBoardAsked; }

    // What the package held, valid after finish(). Fields are given as QDataStream decodes them:
    // a field that runs past the end comes out null, the fields after it empty.
    qint64 uploadLength() const { return m_uploadLength; }
    bool hasHeader() const { return m_headerBytes == HeaderSize; }
    quint32 claimedLength() const { return m_claimedLength; }
    // Whether the header claims a length that qUncompress() refuses outright.
    bool headerTooLarge() const;
    qint64 inflatedLength() const { return m_inflatedLength; }
    bool streamComplete() const { return m_streamEnded; }
    // Bytes of the upload after the end of the zlib stream.
    qint64 trailingLength() const { return m_trailingLength; }
    bool decompressed() const;

    // Up to DisplayPrefixLength code units of the instrument, for display only.
    QString instrumentPrefix() const { return m_instrumentPrefix; }
    qint64 instrumentLength() const { return m_instrument.length; }
    bool isInstrumentNull() const { return m_instrument.isNull; }
    bool instrumentMatches() const;

    qint64 payloadLength() const { return m_payload.length; }
    bool isPayloadNull() const { return m_payload.isNull; }
    // MD5 of the decoded payload (of no bytes when the payload field ran past the end).
    QByteArray payloadMd5() const { return m_payloadMd5; }

    // The first DigestKept bytes of the digest field, and the field's decoded length.
    QByteArray digest() const { return m_digest; }
    qint64 digestLength() const { return m_digestField.length; }
    bool isDigestNull() const { return m_digestField.isNull; }

    // Inside the package, after the digest: how many bytes, and the first AfterDigestKept of
    // them (where a signing time stands, see SigningTime).
    qint64 afterDigestLength() const { return m_afterDigestLength; }
    QByteArray afterDigest() const { return m_afterDigest; }
    // The signing time the package carries after its digest; false when it carries none, or
    // anything else there.
    bool signingTime(qint64 *seconds) const;

    // Plain words for what is wrong with a damaged package; empty when its layers are intact.
    QString problem() const { return m_problems.join(QLatin1String("; ")); }

    static constexpr int HeaderSize = Format::HeaderSize;
    static constexpr int DisplayPrefixLength = 256;
    static constexpr int DigestKept = Format::DigestSize;
    static constexpr int AfterDigestKept = 16;
    // The largest size qUncompress() gives a QByteArray, plus one.
    static qint64 maxByteArraySize();
    // Whether the service can take a package of this uncompressed length: the one size rule for
    // the reader, inspect and the writer.
    static bool fitsLength(quint64 uncompressedLength)
    {
        return uncompressedLength < quint64(maxByteArraySize());
    }

private:
    enum class Stage {
        InstrumentCount,
        InstrumentUnits,
        PayloadLength,
        PayloadBytes,
        DigestLength,
        DigestBytes,
        Done,
    };

    struct Field
    {
        bool isNull = false;
        qint64 length = 0; // decoded length: code units for the instrument, bytes otherwise
        quint32 declared = 0;
        qint64 present = 0; // bytes of its content that arrived
    };

    void inflateInput(const char *data, qint64 size);
    void decode(const char *data, qint64 size);
    bool takeCount(const char *&data, qint64 &size);
    void startField(Field &field, quint32 count);
    void compareUnits(const char *data, qint64 size);
    void endAtPackageEnd();
    void describe(const QString &problem) { m_problems.append(problem); }

    QString m_identity;
    PayloadSink *m_sink = nullptr;

    Inflater::Backend m_backend;
    std::unique_ptr<Inflater> m_inflater;
    QByteArray m_output;

    qint64 m_uploadLength = 0;
    int m_headerBytes = 0;
    quint32 m_claimedLength = 0;
    qint64 m_inflatedLength = 0;
    bool m_streamEnded = false;
    qint64 m_trailingLength = 0;
    bool m_streamFailed = false;
    bool m_tooLarge = false;

    Stage m_stage = Stage::InstrumentCount;
    quint32 m_count = 0;
    int m_countBytes = 0;

    Field m_instrument;
    Field m_payload;
    Field m_digestField;
    bool m_unitsMatch = true;
    int m_pendingByte = -1; // first byte of a code unit split between two pieces
    qint64 m_unitsSeen = 0;
    QString m_instrumentPrefix;

    bool m_sinkHashes = false;
    Md5 m_md5;
    QByteArray m_payloadMd5;
    QByteArray m_digest;
    qint64 m_afterDigestLength = 0;
    QByteArray m_afterDigest;

    QStringList m_problems;
    bool m_finished = false;
    bool m_toolBoardAsked = false;
    Outcome m_outcome = Outcome::CorruptedData;
};

// The status text the service sends for an outcome; null for Accepted, which goes on to staging.
QString statusText(PackageReader::Outcome outcome);

} // namespace Tav
