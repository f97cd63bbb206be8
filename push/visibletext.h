// SPDX-FileCopyrightText: 2026 The tavServer developers
// SPDX-License-Identifier: Apache-2.0

#pragma once

#include <QString>

namespace Tav::Push {

// The text with its control characters made visible in C-style escapes (\n, \r, \t, \0, \\, \xNN
// for the other C0 and C1 controls and DEL, \uNNNN for other unprintable characters), so that
// nothing from an instrument or a package can move the cursor, recolour or rewrite a terminal.
QString escapedText(const QString &text);

// The text that escapedText() shows as `escaped`, so that a control character can be typed as
// its escape; false in *ok, and what could be read, when an escape is not one of those.
QString unescapedText(const QString &escaped, bool *ok);

// escapedText() between double quotes, with the quotes inside escaped too.
QString visibleText(const QString &text);

} // namespace Tav::Push
