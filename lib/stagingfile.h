// SPDX-FileCopyrightText: 2026 The tavServer developers
// SPDX-License-Identifier: Apache-2.0

#pragma once

#include <QByteArray>
#include <QString>

#include <functional>
#include <sys/types.h>

namespace Tav {

// Stages a payload all or nothing: the bytes go into a fresh unnamed file (O_TMPFILE) in the
// target's folder, which gets a name and replaces the target by rename() only on commit(), so
// nothing is left behind whatever ends the process before. Where the file system has no unnamed
// files, a fresh file created exclusively next to the target stands in; it is removed on every
// signal whose default action ends the process, which then ends it as before. The file is 0600
// while it is written and gets its final mode (0666 less the umask, never writable by group or
// others) only once complete. The file takes the target's place in one step (RENAME_EXCHANGE),
// so that nobody can hold the name by putting something back there; whatever stood there and is
// not a regular file (a directory, a planted link) is then moved aside to a fresh name, never
// followed nor deleted, and a failed staging leaves the previous target untouched. One StagingFile
// at a time per process. Not QSaveFile: it follows a link planted at the target and replaces the
// file the link names, wherever that is.
class StagingFile
{
public:
    explicit StagingFile(const QString &targetPath);
    ~StagingFile();

    StagingFile(const StagingFile &) = delete;
    StagingFile &operator=(const StagingFile &) = delete;

    // Creates the temporary file. False when it cannot be created; errorString() says why.
    bool open();
    // Appends bytes. After the first failure nothing more is written and the failure is kept.
    bool write(const char *data, qint64 size);
    bool write(const QByteArray &data) { return write(data.constData(), data.size()); }
    // Closes the temporary file and renames it onto the target. False on any failure, which
    // also removes the temporary file.
    bool commit();
    // Removes the temporary file, if any; the target stays as it was.
    void discard();

    bool hasFailed() const { return !m_error.isEmpty(); }
    // The system's words for the first failure, as QFile would give them.
    QString errorString() const { return m_error; }
    // The named file that stands in where unnamed files are not to be had; empty otherwise.
    QString temporaryPath() const { return m_tempPath; }
    // What the last commit() moved aside to put the payload in place; empty when nothing.
    QString notice() const { return m_notice; }

private:
    bool giveName();
    void putInPlace();
    // After the payload swapped places with what stood at the target.
    void takeAwayWhatWasThere();
    void putInPlaceWithoutExchange();
    // False, with the failure kept, when the entry at the target cannot be moved.
    bool moveAsideWhatIsNoFile();
    bool moveAside(const QString &path, mode_t mode);
    // Tries fresh random names beside the target until `create` makes one: it returns 0, or the
    // system's error (EEXIST: try another name).
    bool takeFreshName(const std::function<int(const QByteArray &)> &create);
    void fail(int errorCode);

    QString m_targetPath;
    QString m_tempPath;
    QString m_error;
    QString m_notice;
    int m_fd = -1;
};

} // namespace Tav
