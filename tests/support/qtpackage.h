#pragma once

#include <QByteArray>
#include <QString>

// Packages as a sender built with Qt alone would make them: the three fields serialised by
// QDataStream (version 17), then qCompress(). Deliberately independent of the service's code.
namespace QtPackage {

QByteArray md5(const QByteArray &payload);
QByteArray serialise(const QString &instrument, const QByteArray &payload,
                     const QByteArray &digest);
QByteArray make(const QString &instrument, const QByteArray &payload, const QByteArray &digest);
// A package whose digest is the payload's own MD5.
QByteArray make(const QString &instrument, const QByteArray &payload);
// Random bytes, reproducible for a given seed.
QByteArray randomBytes(int size, quint32 seed = 1);

} // namespace QtPackage
