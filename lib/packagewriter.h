// SPDX-FileCopyrightText: 2026 The tavServer developers
// SPDX-License-Identifier: Apache-2.0

#pragma once

#include "lib/compressionlevel.h"

#include <QByteArray>
#include <QString>

#include <memory>

class QIODevice;

namespace Tav {

// Builds an update package from a payload file in one pass over the file, in bounded memory: the
// payload feeds the MD5 digest and a streaming deflate at once, and the digest, which follows the
// payload in the package, is appended at the end. The output is what qCompress() makes of the
// three fields serialised by QDataStream version 17: with one job, the very bytes; with more, one
// zlib stream of the same content compressed on that many threads (see ParallelDeflater), which
// is also how ISA-L's levels and levels chosen block by block are made, on one thread or more.
class PackageWriter
{
public:
    // zlib's levels 0 to 9; -1 is zlib's default, the one qCompress() uses.
    static constexpr int DefaultLevel = -1;
    // Bytes of payload read and compressed per piece.
    static constexpr qint64 PieceSize = 256 * 1024;

    // jobs: compression threads; 1 with one of zlib's levels compresses on the caller's thread in
    // a single stream.
    explicit PackageWriter(int level = DefaultLevel, int jobs = 1);
    PackageWriter(CompressionLevel level, int jobs);
    ~PackageWriter();

    PackageWriter(const PackageWriter &) = delete;
    PackageWriter &operator=(const PackageWriter &) = delete;

    // Opens the payload and prepares the package naming the instrument (a null string is encoded
    // as null, an empty one as empty). False, with errorString(), when the file cannot be read or
    // the package would be larger than the service can take.
    bool open(const QString &instrument, const QString &payloadPath);
    // Before open(): the package carries this signing time after its digest (see SigningTime),
    // where the signature that follows covers it.
    void setSigningTime(qint64 seconds);

    // Before open(): each block's level from the chooser, asked on the thread that reads the
    // package (see ParallelDeflater::setLevelChooser()); the level given sets the header's class.
    void setLevelChooser(LevelChooser chooser) { m_chooser = std::move(chooser); }
    // Before open(), with a chooser: told of each block as it is made, on the same thread.
    void setBlockObserver(BlockObserver observer) { m_observer = std::move(observer); }

    // The next piece of the package; an empty array once all of it has been produced, or on a
    // failure (hasFailed() tells which). The first piece starts with the 4-byte header.
    QByteArray read();
    // Produces the whole package into the device. False, with errorString(), on any failure.
    bool writeTo(QIODevice &device);
    // The package bytes writeTo() has handed to the device, which may have no size to read back.
    qint64 writtenLength() const { return m_written; }

    bool atEnd() const;
    bool hasFailed() const { return !m_error.isEmpty(); }
    QString errorString() const { return m_error; }

    // The exact length of the package before compression, as its header announces it.
    quint64 uncompressedLength() const { return m_uncompressedLength; }
    static quint64 uncompressedLength(const QString &instrument, quint64 payloadSize);

    qint64 payloadSize() const { return m_payloadSize; }
    qint64 payloadConsumed() const { return m_payloadConsumed; }
    // The payload's MD5 digest (16 raw bytes), known once the whole payload has been read.
    QByteArray digest() const { return m_digest; }
    // Whether the payload file was longer at its end than at open(): the package holds only the
    // size it had then.
    bool payloadGrew() const { return m_payloadGrew; }

private:
    struct Private;

    void fail(const QString &error);
    bool deflateInto(QByteArray &out, const QByteArray &input, bool finish);
    QByteArray readPiece();
    QByteArray readParallel();

    std::unique_ptr<Private> d;
    CompressionLevel m_level;
    LevelChooser m_chooser;
    BlockObserver m_observer;
    int m_jobs = 1;
    QString m_instrument;
    QString m_error;
    quint64 m_uncompressedLength = 0;
    qint64 m_payloadSize = 0;
    qint64 m_payloadConsumed = 0;
    qint64 m_written = 0;
    bool m_payloadGrew = false;
    QByteArray m_digest;
    QByteArray m_afterDigest;
};

} // namespace Tav
