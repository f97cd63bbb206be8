#include "qtpackage.h"

#include <QCryptographicHash>
#include <QDataStream>
#include <QRandomGenerator>
#include <QtEndian>

#include <zlib.h>

namespace QtPackage {

QByteArray md5(const QByteArray &payload)
{
    return QCryptographicHash::hash(payload, QCryptographicHash::Md5);
}

QByteArray serialise(const QString &instrument, const QByteArray &payload, const QByteArray &digest)
{
    QByteArray bytes;
    QDataStream stream(&bytes, QIODevice::WriteOnly);
    stream.setVersion(QDataStream::Qt_5_6);
    stream << instrument << payload << digest;
    return bytes;
}

QByteArray make(const QString &instrument, const QByteArray &payload, const QByteArray &digest)
{
    return qCompress(serialise(instrument, payload, digest));
}

QByteArray make(const QString &instrument, const QByteArray &payload)
{
    return make(instrument, payload, md5(payload));
}

QByteArray zeros(const QString &instrument, qint64 size, qint64 claimed)
{
    constexpr int Piece = 1024 * 1024;
    const QByteArray zeroPiece(Piece, '\0');
    QCryptographicHash md5(QCryptographicHash::Md5);
    for (qint64 done = 0; done < size; done += Piece)
        md5.addData(zeroPiece.constData(), int(qMin<qint64>(Piece, size - done)));

    QByteArray head;
    QByteArray tail;
    {
        QDataStream out(&head, QIODevice::WriteOnly);
        out.setVersion(QDataStream::Qt_5_6);
        out << instrument << quint32(size);
        QDataStream digest(&tail, QIODevice::WriteOnly);
        digest.setVersion(QDataStream::Qt_5_6);
        digest << md5.result();
    }
    const qint64 total = head.size() + size + tail.size();

    QByteArray upload(4, Qt::Uninitialized);
    qToBigEndian(quint32(claimed < 0 ? total : claimed), upload.data());
    z_stream stream {};
    deflateInit(&stream, Z_BEST_COMPRESSION);
    QByteArray out(64 * 1024, Qt::Uninitialized);
    const auto deflatePiece = [&](const char *data, qint64 length, int flush) {
        stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(data));
        stream.avail_in = uInt(length);
        do {
            stream.next_out = reinterpret_cast<Bytef *>(out.data());
            stream.avail_out = uInt(out.size());
            deflate(&stream, flush);
            upload.append(out.constData(), out.size() - int(stream.avail_out));
        } while (stream.avail_out == 0);
    };
    deflatePiece(head.constData(), head.size(), Z_NO_FLUSH);
    for (qint64 done = 0; done < size; done += Piece)
        deflatePiece(zeroPiece.constData(), qMin<qint64>(Piece, size - done), Z_NO_FLUSH);
    deflatePiece(tail.constData(), tail.size(), Z_FINISH);
    deflateEnd(&stream);
    return upload;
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
