// SPDX-FileCopyrightText: 2026 The tavServer developers
// SPDX-License-Identifier: Apache-2.0

#pragma once

class QByteArray;
class QIODevice;
class QSaveFile;

namespace TavSend {

// Opens the file that replaces another whole once committed. Unbuffered: a buffered QSaveFile
// whose last flush fails (a full disk) commits the truncated file as if it were whole, and its
// writes say "Unknown error" instead of why.
bool openReplacement(QSaveFile &file);

// Writes all of the bytes, through short writes; false with the device's errorString() set.
bool writeAll(QIODevice &device, const QByteArray &bytes);

} // namespace TavSend
