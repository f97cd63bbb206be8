// SPDX-FileCopyrightText: 2026 The tavServer developers
// SPDX-License-Identifier: Apache-2.0

#include "push/filedigest.h"

#include "lib/md5.h"
#include "push/regularfile.h"

#include <QFile>

namespace Tav::Push {

// Reads the file in 1 MiB pieces after openRegularFile(), whose own problem text goes into *error
// on refusal.
QString fileMd5(const QString &path, QString *error)
{
    QFile file;
    QString problem;
    if (!openRegularFile(file, path, &problem)) {
        *error = path + QLatin1String(": cannot be read: ") + problem;
        return QString();
    }
    Tav::Md5 md5;
    QByteArray piece(1024 * 1024, Qt::Uninitialized);
    qint64 n = 0;
    // read() gives 0 at the end and -1 on an error; the loop stops on either, and the check below
    // tells them apart.
    while ((n = file.read(piece.data(), piece.size())) > 0)
        md5.addData(piece.constData(), n);
    if (n < 0) {
        *error = path + QLatin1String(": cannot be read: ") + file.errorString();
        return QString();
    }
    return QString::fromLatin1(md5.result().toHex());
}

} // namespace Tav::Push
