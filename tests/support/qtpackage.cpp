// SPDX-FileCopyrightText: 2026 The tavServer developers
// SPDX-License-Identifier: Apache-2.0

#include "tests/support/qtpackage.h"

#include <QCryptographicHash>
#include <QDataStream>
#include <QRandomGenerator>
#include <QtEndian>

#include <zlib.h>

namespace QtPackage {

QByteArray md5(const QByteArray &payload)
{
    // Returns the 16-byte raw MD5 digest of the payload, not its hex form.
    return QCryptographicHash::hash(payload, QCryptographicHash::Md5);
}

QByteArray serialise(const QString &instrument, const QByteArray &payload, const QByteArray &digest)
{
    QByteArray bytes;
    QDataStream stream(&bytes, QIODevice::WriteOnly);
    // Fixing the stream version keeps the byte layout the same whichever Qt runs the test: a
    // QString goes out as a quint32 byte count then UTF-16, a QByteArray as a quint32 count then
    // its bytes.
    stream.setVersion(QDataStream::Qt_5_6);
    stream << instrument << payload << digest;
    return bytes;
}

QByteArray make(const QString &instrument, const QByteArray &payload, const QByteArray &digest)
{
    // qCompress puts a 4-byte big-endian uncompressed length before a zlib stream, which is the
    // envelope zeros() rebuilds by hand.
    return qCompress(serialise(instrument, payload, digest));
}

QByteArray make(const QString &instrument, const QByteArray &payload)
{
    return make(instrument, payload, md5(payload));
}

namespace {

// A raw deflate of `data` in blocks of its own, ended on a byte boundary and referring to nothing
// before it: such pieces may be laid one after the other and repeated at will.
QByteArray deflateOnItsOwn(const QByteArray &data, bool last)
{
    z_stream stream {};
    // A negative window size gives raw deflate with no zlib header or Adler-32 trailer, so zeros()
    // can write one header and one trailer around many pieces.
    deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 9, Z_DEFAULT_STRATEGY);
    // deflateBound plus headroom for the flush marker lets a single deflate() call write all
    // output.
    QByteArray out(int(deflateBound(&stream, uLong(data.size()))) + 64, Qt::Uninitialized);
    stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(data.constData()));
    stream.avail_in = uInt(data.size());
    stream.next_out = reinterpret_cast<Bytef *>(out.data());
    stream.avail_out = uInt(out.size());
    // Z_FULL_FLUSH ends on a byte boundary and drops the dictionary, so the next piece never
    // refers back; Z_FINISH marks the final block instead.
    deflate(&stream, last ? Z_FINISH : Z_FULL_FLUSH);
    out.truncate(out.size() - int(stream.avail_out));
    deflateEnd(&stream);
    return out;
}

} // namespace

QByteArray zeros(const QString &instrument, qint64 size, qint64 claimed, const QByteArray &digest)
{
    constexpr int Piece = 1024 * 1024;
    const QByteArray zeroPiece(Piece, '\0');
    // For example, size 2.5 MiB gives 2 whole pieces and a 512 KiB rest.
    const qint64 wholePieces = size / Piece;
    const QByteArray rest(int(size % Piece), '\0');

    QByteArray md5Result = digest;
    // Only a null digest is computed; an empty but non-null one is written as given.
    if (md5Result.isNull()) {
        QCryptographicHash md5(QCryptographicHash::Md5);
        for (qint64 i = 0; i < wholePieces; ++i)
            md5.addData(zeroPiece);
        md5.addData(rest);
        md5Result = md5.result();
    }
    QByteArray head;
    QByteArray tail;
    {
        QDataStream out(&head, QIODevice::WriteOnly);
        out.setVersion(QDataStream::Qt_5_6);
        // Writing the payload's quint32 length by hand, with its zeros following as raw bytes,
        // yields the same bytes as streaming a QByteArray of `size` zeros, without allocating it.
        out << instrument << quint32(size);
        QDataStream digestOut(&tail, QIODevice::WriteOnly);
        digestOut.setVersion(QDataStream::Qt_5_6);
        digestOut << md5Result;
    }
    // The length qCompress would have put in front: the serialised instrument, the payload and the
    // digest.
    const qint64 total = head.size() + size + tail.size();

    // One deflated piece of zeros, repeated, instead of deflating every byte: the upload is the
    // same size, and building a package of gigabytes takes no time.
    QByteArray upload(4, Qt::Uninitialized);
    qToBigEndian(quint32(claimed < 0 ? total : claimed), upload.data());
    // The zlib stream header that the raw pieces after it carry none of.
    upload += QByteArray::fromHex("78da");
    upload += deflateOnItsOwn(head, false);
    const QByteArray deflatedPiece = deflateOnItsOwn(zeroPiece, false);
    upload.reserve(upload.size() + int(wholePieces) * deflatedPiece.size() + 1024);
    for (qint64 i = 0; i < wholePieces; ++i)
        upload += deflatedPiece;
    if (!rest.isEmpty())
        upload += deflateOnItsOwn(rest, false);
    // Only this last piece is finished, so its final-block bit ends the stream.
    upload += deflateOnItsOwn(tail, true);

    const auto adler = [](const QByteArray &data) {
        // Adler-32 starts from 1, its defined initial value.
        return adler32(1, reinterpret_cast<const Bytef *>(data.constData()), uInt(data.size()));
    };
    const uLong pieceAdler = adler(zeroPiece);
    uLong checksum = adler(head);
    for (qint64 i = 0; i < wholePieces; ++i)
        checksum = adler32_combine(checksum, pieceAdler, Piece);
    // With an empty rest the length is 0 and the checksum is left unchanged.
    checksum = adler32_combine(checksum, adler(rest), rest.size());
    checksum = adler32_combine(checksum, adler(tail), tail.size());
    QByteArray trailer(4, Qt::Uninitialized);
    // The zlib trailer is the Adler-32 of the uncompressed bytes, big-endian.
    qToBigEndian(quint32(checksum), trailer.data());
    return upload + trailer;
}

QByteArray randomBytes(int size, quint32 seed)
{
    QRandomGenerator generator(seed);
    QByteArray bytes(size, Qt::Uninitialized);
    for (int i = 0; i < size; ++i)
        bytes[i] = char(generator.bounded(256));
    return bytes;
}

} // namespace QtPackage
