// SPDX-FileCopyrightText: 2026 The tavServer developers
// SPDX-License-Identifier: Apache-2.0

#pragma once

#include <QFile>
#include <QString>
#include <QtGlobal>

namespace TavServerBench {

// An update package made for the runs when the user gives none, in a file without a name
// (O_TMPFILE, or one unlinked as soon as it is made) that goes with the object: whatever ends the
// benchmark, a signal or SIGKILL, leaves nothing behind. The runs, copies of this process, inherit
// its descriptor and read it through path(). It names no instrument and carries the right digest.
// Made in one pass, in bounded memory, with zlib's default level, as tavSend makes a package on one
// thread.
class GeneratedPackage
{
public:
    enum class Kind {
        // This machine's executables and libraries (/usr/bin, /usr/lib): what a firmware image
        // is mostly made of, and about as compressible.
        FirmwareLike,
        // Random bytes: the deflate stream is stored blocks, the inflater copies.
        Incompressible,
    };

    // The bytes a package of a payload of this size takes at most, beside the payload staged.
    static qint64 sizeBound(qint64 payloadSize);
    static QString kindName(Kind kind);

    // Writes the package into an unnamed file in `folder`. False, with *error, on any failure.
    bool make(Kind kind, qint64 payloadSize, const QString &folder, QString *error);
    // The file as this process and its copies open it: /proc/self/fd/N.
    QString path() const { return m_path; }

private:
    bool write(Kind kind, qint64 payloadSize, const QString &folder, QString *error);

    bool openUnnamed(const QString &folder, QString *error);

    QFile m_file;
    QString m_path;
};

} // namespace TavServerBench
