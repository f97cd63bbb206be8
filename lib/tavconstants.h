// SPDX-FileCopyrightText: 2026 The tavServer developers
// SPDX-License-Identifier: Apache-2.0

#pragma once

#include <QString>
#include <QtGlobal>

#include <chrono>

// The fixed facts of the update service and its wire: names, ports, texts, sizes and timings that
// every peer and every tool relies on.
namespace Tav {

constexpr quint16 UploadPort = 24812;
constexpr quint16 StatusPort = 24813;

constexpr char IdentityFilePath[] = "/mnt/mmcblk0p1/instrument";
constexpr char ToolBoardMarkerPath[] = "./toolboard";
constexpr char StagingFilePath[] = "/tmp/xTavServer";
constexpr char UpdaterProgram[] = "tavUpdater";
// Present: only packages signed by one of its keys are installed. Absent: signatures are ignored.
constexpr char TrustedKeysPath[] = "/etc/tavServer/trusted-keys";
// The newest signing time accepted with "OK!" by an instrument with trusted keys: older packages
// are refused. Root's, 0600, replaced whole.
constexpr char SigningFloorPath[] = "/var/lib/tavServer/signing-floor";

// Bytes the service takes from an upload socket at a time: Qt's read buffer and the service's own
// reused buffer both stay this size, however fast the sender is.
constexpr qint64 UploadReadChunkSize = 256 * 1024;

// QDataStream::Qt_5_6; the package's fields are serialised with this version.
constexpr int PackageStreamVersion = 17;

// The package's layout: a big-endian length header as qCompress() writes it, then a zlib stream
// of the instrument (QString), the payload and its MD5 digest (QByteArray each), every field
// preceded by its big-endian 32-bit length.
namespace Format {
constexpr int HeaderSize = 4;
constexpr int LengthFieldSize = 4;
// The length that QDataStream writes for a null string or byte array.
constexpr quint32 NullLength = 0xFFFFFFFFu;
constexpr int DigestSize = 16;
} // namespace Format

namespace Status {
constexpr char Connected[] = "Connected...";
constexpr char Updating[] = "Updating...";
constexpr char CorruptedData[] = "Corrupted data!";
constexpr char WrongInstrument[] = "Wrong instrument!";
constexpr char WrongHash[] = "Wrong hash!";
constexpr char WrongSignature[] = "Wrong signature!";
constexpr char Ok[] = "OK!";

// Whether a status ends an upload: every text but the two progress messages does, the texts of
// staging errors included.
inline bool isFinal(const QString &status)
{
    return status != QLatin1String(Connected) && status != QLatin1String(Updating);
}
} // namespace Status

// How long the service waits for peers that stopped talking, and for a port that is taken: an
// instrument in the field has nobody to restart it, so nothing may hold it up for ever.
namespace Reliability {

// TCP keepalive on an upload's connection: a sender that vanished without closing (power cut,
// cable pulled, a NAT that dropped the flow) is found dead about a minute after its last packet.
constexpr std::chrono::seconds KeepAliveIdle { 30 };
constexpr std::chrono::seconds KeepAliveInterval { 10 };
constexpr int KeepAliveProbes = 3;

// An upload that receives no byte at all for this long ends like a broken connection: it catches a
// sender whose program hangs while its system still answers keepalive. It limits silence only,
// never an upload's total time. Only the tests' own build of the service lowers it.
constexpr std::chrono::milliseconds UploadSilenceLimit = std::chrono::minutes(5);

// While the upload port cannot be had (another process holds it), the service tries again this
// often.
constexpr std::chrono::seconds ListenRetryInterval { 3 };

} // namespace Reliability

// The announcement of the upload service over DNS-SD, by the instrument's packaged service file
// for avahi-daemon (packaging/avahi/tavserver.service): its type, on the upload port.
namespace DnsSd {
constexpr char ServiceType[] = "_tavupdate._tcp";
} // namespace DnsSd

// How long a sender waits on the wire.
namespace SenderTiming {
// For a connection, for the instrument to take more of the package, and for the final status once
// it has taken it all. A sender may choose up to MaxTimeout: a day is more than any push needs,
// and keeps the milliseconds well inside a timer's range.
constexpr std::chrono::seconds DefaultTimeout { 60 };
constexpr std::chrono::seconds MaxTimeout { 86400 };
// How long a connection that broke before any status may still hear from the service, which
// reports what it made of the bytes it got.
constexpr std::chrono::milliseconds BrokenConnectionGrace { 2000 };
} // namespace SenderTiming

} // namespace Tav
