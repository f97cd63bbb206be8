// SPDX-FileCopyrightText: 2026 The tavServer developers
// SPDX-License-Identifier: Apache-2.0

#pragma once

#include <QString>

namespace Tav::Push {

// Whether the file, given as a payload, is an update package itself: it starts with a package's
// length header and a zlib stream that inflates (a small file: a whole package). Pushed as a
// payload it would be wrapped in a second package, which no instrument's updater expects. A file
// that cannot be read is no package here; reading it for the push says why.
bool looksLikePackage(const QString &path);

} // namespace Tav::Push
