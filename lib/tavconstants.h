#pragma once

#include <QString>
#include <QtGlobal>

#include <chrono>

// The fixed names of the update service: every peer and every tool relies on them.
namespace Tav {

constexpr quint16 UploadPort = 24812;
constexpr quint16 StatusPort = 24813;

constexpr char IdentityFilePath[] = "/mnt/mmcblk0p1/instrument";
constexpr char ToolBoardMarkerPath[] = "./toolboard";
constexpr char StagingFilePath[] = "/tmp/xTavServer";
constexpr char UpdaterProgram[] = "tavUpdater";
// Present: only packages signed by one of its keys are installed. Absent: signatures are ignored.
constexpr char TrustedKeysPath[] = "/etc/tavServer/trusted-keys";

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
