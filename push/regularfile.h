// SPDX-FileCopyrightText: 2026 The tavServer developers
// SPDX-License-Identifier: Apache-2.0

#pragma once

#include <QString>

class QFile;

namespace Tav::Push {

// Opens the file for reading only when it is a regular file: a FIFO would block the open or the
// reads for ever, and a device such as /dev/zero never ends. False, with *problem, otherwise.
bool openRegularFile(QFile &file, const QString &path, QString *problem);

} // namespace Tav::Push
