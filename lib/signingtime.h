// SPDX-FileCopyrightText: 2026 The tavServer developers
// SPDX-License-Identifier: Apache-2.0

#pragma once

#include <QByteArray>
#include <QString>
#include <QtGlobal>

// The signing time of a package: a small record right after the digest, inside the zlib stream,
// so that the signature trailer covers it and every instrument built before it ignores it (bytes
// after the digest are ignored). 16 bytes:
//    7 bytes  magic "TAVTIME"
//    1 byte   version, 1
//    8 bytes  the signing time: seconds since 1970-01-01 00:00 UTC, signed 64-bit big-endian
namespace Tav::SigningTime {

constexpr int MagicSize = 7;
constexpr int RecordSize = 16;
constexpr quint8 Version = 1;

// The record for this time.
QByteArray record(qint64 seconds);
// The time in `bytes`, which must be exactly one record of a version this build reads; false
// otherwise.
bool parse(const QByteArray &bytes, qint64 *seconds);
// The time for people: "2026-12-17 20:35:00 UTC".
QString text(qint64 seconds);
// Now, by this machine's clock.
qint64 now();

} // namespace Tav::SigningTime
