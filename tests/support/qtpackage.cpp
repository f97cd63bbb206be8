#include "qtpackage.h"

#include <QCryptographicHash>
#include <QDataStream>
#include <QRandomGenerator>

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

QByteArray randomBytes(int size, quint32 seed)
{
    QRandomGenerator generator(seed);
    QByteArray bytes(size, Qt::Uninitialized);
    for (int i = 0; i < size; ++i)
        bytes[i] = char(generator.bounded(256));
    return bytes;
}

} // namespace QtPackage
