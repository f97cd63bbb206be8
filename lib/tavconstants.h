#pragma once

#include <QtGlobal>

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

namespace Status {
constexpr char Connected[] = "Connected...";
constexpr char Updating[] = "Updating...";
constexpr char CorruptedData[] = "Corrupted data!";
constexpr char WrongInstrument[] = "Wrong instrument!";
constexpr char WrongHash[] = "Wrong hash!";
constexpr char WrongSignature[] = "Wrong signature!";
constexpr char Ok[] = "OK!";
} // namespace Status

} // namespace Tav
