// SPDX-FileCopyrightText: 2026 The tavServer developers
// SPDX-License-Identifier: Apache-2.0

#pragma once

#include <QString>
#include <QTemporaryFile>
#include <QtGlobal>

namespace TavServerBench {

// An update package made for the runs when the user gives none, in a temporary file that goes
// with the object. It names no instrument and carries the right digest. Made in one pass, in
// bounded memory, with zlib's default level, as tavSend makes a package on one thread.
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

    // Writes the package into a temporary file in `folder`. False, with *error, on any failure.
    bool make(Kind kind, qint64 payloadSize, const QString &folder, QString *error);
    QString path() const { return m_file.fileName(); }

private:
    bool write(Kind kind, qint64 payloadSize, const QString &folder, QString *error);

    QTemporaryFile m_file;
};

} // namespace TavServerBench
