// SPDX-FileCopyrightText: 2026 The tavServer developers
// SPDX-License-Identifier: Apache-2.0

#include "push/regularfile.h"

#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Tav::Push {

bool openRegularFile(QFile &file, const QString &path, QString *problem)
{
    // Without blocking, so that a FIFO with no writer cannot hold the open.
    const int fd = ::open(QFile::encodeName(path).constData(),
                          O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    // When the open fails, *problem gets the system's text for errno; problem must not be null on
    // any of the failure paths.
    if (fd < 0) {
        *problem = qt_error_string(errno);
        return false;
    }
    struct stat status
    {
    };
    // The check uses fstat on the open descriptor, not stat on the path, so the file judged is the
    // one actually opened. If fstat fails, status stays zeroed and the text is "not a regular
    // file".
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        *problem = S_ISDIR(status.st_mode) ? qt_error_string(EISDIR)
                                           : QStringLiteral("not a regular file");
        ::close(fd);
        return false;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    // With AutoCloseHandle the QFile owns the descriptor once this succeeds; only a failed open
    // leaves it to be closed here.
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        *problem = file.errorString();
        ::close(fd);
        return false;
    }
    return true;
}

} // namespace Tav::Push
