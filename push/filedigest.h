// SPDX-FileCopyrightText: 2026 The tavServer developers
// SPDX-License-Identifier: Apache-2.0

#pragma once

#include <QString>

namespace Tav::Push {

// The MD5 digest of the whole file, in lower-case hex: of a payload, the digest its package
// carries; of a package file, what a record of pushes tells packages apart by. Null, with
// *error, when the file cannot be read.
QString fileMd5(const QString &path, QString *error);

} // namespace Tav::Push
