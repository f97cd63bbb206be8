// SPDX-FileCopyrightText: 2026 The tavServer developers
// SPDX-License-Identifier: Apache-2.0

#include "tools/tavServerBench/stagingroom.h"

#include "lib/tavconstants.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <sys/statvfs.h>

namespace TavServerBench {

QString stagingFolder()
{
    // The staging file's path with its file name removed.
    return QFileInfo(QLatin1String(Tav::StagingFilePath)).path();
}

qint64 freeBytes(const QString &folder, QString *error)
{
    struct statvfs room = {};
    if (::statvfs(QFile::encodeName(folder).constData(), &room) != 0) {
        *error = QStringLiteral("%1: %2").arg(folder, qt_error_string(errno));
        return -1;
    }
    // f_bavail counts the blocks open to unprivileged processes, in units of f_frsize: 1000 blocks
    // of 4096 bytes give 4096000.
    return qint64(room.f_bavail) * qint64(room.f_frsize);
}

} // namespace TavServerBench
