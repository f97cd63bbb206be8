#pragma once

#include <QString>

class QIODevice;

namespace Tav {

// Reads an instrument identity the way the service does: the bytes of the first line including its
// line feed (or up to the end when there is none), as Latin-1, cut before the first NUL byte.
QString readIdentityLine(QIODevice &device);

// Reads the identity from a file; an unreadable or empty file gives an empty string.
QString readIdentityFile(const QString &path);

} // namespace Tav
