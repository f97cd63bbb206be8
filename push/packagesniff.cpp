// SPDX-FileCopyrightText: 2026 The tavServer developers
// SPDX-License-Identifier: Apache-2.0

#include "push/packagesniff.h"

#include "lib/packagereader.h"

#include <QFile>
#include <QFileInfo>

namespace Tav::Push {

namespace {

// Enough of the zlib stream that data which merely starts like one has failed by then.
constexpr qint64 SniffedBytes = 64 * 1024;

} // namespace

bool looksLikePackage(const QString &path)
{
    // Only a regular file: opening a FIFO would block.
    QFile file(path);
    if (!QFileInfo(path).isFile() || !file.open(QIODevice::ReadOnly))
        return false;
    const QByteArray start = file.read(SniffedBytes);
    Tav::PackageReader reader { QString() };
    reader.feed(start);
    if (file.atEnd() && start.size() < SniffedBytes) {
        reader.finish([] { return true; });
        return reader.decompressed();
    }
    return reader.hasHeader() && !reader.isDecided() && reader.inflatedLength() > 0;
}

} // namespace Tav::Push
