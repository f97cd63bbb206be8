// SPDX-FileCopyrightText: 2026 The tavServer developers
// SPDX-License-Identifier: Apache-2.0

#include "visibletext.h"

namespace Tav::Push {

namespace {

QString escaped(const QString &text, bool quoted)
{
    QString shown;
    shown.reserve(text.size());
    for (const QChar c : text) {
        const ushort code = c.unicode();
        switch (code) {
        case '\n':
            shown += QLatin1String("\\n");
            break;
        case '\r':
            shown += QLatin1String("\\r");
            break;
        case '\t':
            shown += QLatin1String("\\t");
            break;
        case '\0':
            shown += QLatin1String("\\0");
            break;
        case '\\':
            shown += QLatin1String("\\\\");
            break;
        case '"':
            shown += quoted ? QLatin1String("\\\"") : QLatin1String("\"");
            break;
        default:
            // C1 controls too: some terminals take 0x9b as the start of an escape sequence.
            if (code < 0x20 || (code >= 0x7f && code < 0xa0))
                shown += QStringLiteral("\\x%1").arg(code, 2, 16, QLatin1Char('0'));
            else if (!c.isPrint())
                shown += QStringLiteral("\\u%1").arg(code, 4, 16, QLatin1Char('0'));
            else
                shown += c;
        }
    }
    return shown;
}

} // namespace

QString escapedText(const QString &text)
{
    return escaped(text, false);
}

QString visibleText(const QString &text)
{
    return QLatin1Char('"') + escaped(text, true) + QLatin1Char('"');
}

} // namespace Tav::Push
