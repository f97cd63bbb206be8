// SPDX-FileCopyrightText: 2026 The tavServer developers
// SPDX-License-Identifier: Apache-2.0

#include "tests/support/testfiles.h"

#include "lib/tavconstants.h"
#include "tests/support/qtpackage.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

QByteArray readFile(const QString &path)
{
    QFile file(path);
    // A missing or unreadable file gives the same result as an empty one.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool writeFile(const QString &path, const QByteArray &bytes, QFileDevice::Permissions permissions)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    // A short write counts as a failure, like a failed open.
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        return false;
    file.close();
    // Empty permissions leave the file as it was created, under the umask.
    return permissions == QFileDevice::Permissions() || file.setPermissions(permissions);
}

QString toolBoardMarkerIn(const QString &workingDirectory)
{
    return QDir(workingDirectory).filePath(QLatin1String(Tav::ToolBoardMarkerPath));
}

QByteArray firmwareLike(int size, quint32 seed)
{
    QByteArray bytes;
    bytes.reserve(size);
    // Each round appends the same 64 KiB noise block and then the code run, so the pattern repeats
    // through the image.
    const QByteArray noise = QtPackage::randomBytes(64 * 1024, seed);
    const QByteArray code
            = QByteArrayLiteral("\x7f\x45\x4c\x46 mov r0, r1; bl 0x8000; ").repeated(100);
    while (bytes.size() < size)
        bytes += noise + code;
    // For a size of 100, one round is built and then cut to 100 bytes.
    bytes.truncate(size);
    return bytes;
}
