// SPDX-FileCopyrightText: 2026 The tavServer developers
// SPDX-License-Identifier: Apache-2.0

#include "lib/instrumentidentity.h"

#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Tav {

QString readIdentityLine(QIODevice &device)
{
    // One bounded read: a file without a line feed is not read whole.
    QByteArray line = device.read(IdentityMaxLength);
    const int end = line.indexOf('\n');
    if (end >= 0)
        line.truncate(end + 1);
    // The identity ends before the first NUL byte, whatever follows it on the line.
    return QString::fromLatin1(line.constData(),
                               int(qstrnlen(line.constData(), uint(line.size()))));
}

QString readIdentityFile(const QString &path, QString *problem)
{
    const auto report = [problem](const QString &text) {
        if (problem)
            *problem = text;
        return QString();
    };
    report(QString());

    // Opened without blocking and read only when it is a regular file: a FIFO would hold the
    // service before it ever listens, and a device such as /dev/zero would be read for ever.
    const int fd = ::open(QFile::encodeName(path).constData(),
                          O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        const int error = errno;
        return error == ENOENT || error == ENOTDIR ? QString() : report(qt_error_string(error));
    }
    struct stat info = {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        const bool isDirectory = S_ISDIR(info.st_mode);
        ::close(fd);
        return report(isDirectory ? qt_error_string(EISDIR) : QStringLiteral("not a regular file"));
    }
    QFile file;
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return report(file.errorString());
    }
    const QString identity = readIdentityLine(file);
    if (file.error() != QFileDevice::NoError)
        return report(file.errorString());
    return identity;
}

} // namespace Tav
