// SPDX-FileCopyrightText: 2026 The tavServer developers
// SPDX-License-Identifier: Apache-2.0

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
// A package whose payload is `size` zero bytes, deflated piece by piece so that it is never held
// whole: a small upload that inflates to far more. The header claims `claimed` bytes, or the
// true length when it is negative. The digest field holds `digest`, or the MD5 of the zeros when
// it is null.
QByteArray zeros(const QString &instrument, qint64 size, qint64 claimed = -1,
                 const QByteArray &digest = QByteArray());
// Random bytes, reproducible for a given seed.
QByteArray randomBytes(int size, quint32 seed = 1);

} // namespace QtPackage
