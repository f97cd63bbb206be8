// SPDX-FileCopyrightText: 2026 The tavServer developers
// SPDX-License-Identifier: Apache-2.0

#include "bench/firmwarelike.h"

#include <QDirIterator>
#include <QFile>
#include <QStringList>

#include <algorithm>

QByteArray firmwareLike(qint64 size)
{
    QStringList paths;
    for (const char *root : { "/usr/bin", "/usr/lib" }) {
        QDirIterator it(QLatin1String(root), QDir::Files | QDir::NoSymLinks,
                        QDirIterator::Subdirectories);
        while (it.hasNext())
            paths.append(it.next());
    }
    // Sorting the paths makes the order, and so the bytes, the same on the same machine whatever
    // order the directory walk returns them in.
    std::sort(paths.begin(), paths.end());
    QByteArray bytes;
    bytes.reserve(int(size));
    // Each pass starts again at the first path when all the files together are smaller than the
    // size. A pass that adds no byte means no readable ELF file was found, and it stops the
    // program.
    while (bytes.size() < size) {
        const int before = bytes.size();
        for (const QString &path : qAsConst(paths)) {
            QFile file(path);
            // peek() leaves the read position at the start, so the ELF header is read along with
            // the rest.
            if (!file.open(QIODevice::ReadOnly)
                || file.peek(4)
                        != "\x7f"
                           "ELF")
                continue;
            // Only the bytes still missing are read, so the last file is cut where the total
            // reaches the size.
            bytes.append(file.read(size - bytes.size()));
            if (bytes.size() >= size)
                break;
        }
        if (bytes.size() == before)
            qFatal("no executables found under /usr");
    }
    return bytes;
}
