// SPDX-FileCopyrightText: 2026 The tavServer developers
// SPDX-License-Identifier: Apache-2.0

#pragma once

#include <QString>

namespace Tav::Push {

// The text with its control characters made visible in C-style escapes (\n, \r, \t, \0, \\, \xNN
// for the other C0 and C1 controls and DEL, \uNNNN for other unprintable characters), so that
// nothing from an instrument or a package can move the cursor, recolour or rewrite a terminal.
QString escapedText(const QString &text);

// escapedText() between double quotes, with the quotes inside escaped too.
QString visibleText(const QString &text);

} // namespace Tav::Push
