// SPDX-FileCopyrightText: 2026 The tavServer developers
// SPDX-License-Identifier: Apache-2.0

#pragma once

#include <QString>

class QIODevice;

namespace Tav {

// The most bytes of an identity file that are read: a first line longer than this is cut there.
constexpr qint64 IdentityMaxLength = 4096;

// Reads an instrument identity the way the service does: the bytes of the first line including its
// line feed (or up to the end when there is none), at most IdentityMaxLength of them, as Latin-1,
// cut before the first NUL byte.
QString readIdentityLine(QIODevice &device);

// Reads the identity from a file; a missing, unreadable or empty file, or one that is not a
// regular file, gives an empty string. `problem` gets why a file that is there could not be read,
// and stays empty for a missing file.
QString readIdentityFile(const QString &path, QString *problem = nullptr);

} // namespace Tav
