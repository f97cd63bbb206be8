// SPDX-FileCopyrightText: 2026 The tavServer developers
// SPDX-License-Identifier: Apache-2.0

#include "push/visibletext.h"

#include <algorithm>
#include <cctype>

namespace Tav::Push {

namespace {

// Shared body of escapedText() and visibleText(): quoted decides whether a double quote becomes \"
// or stays as it is. Every backslash is doubled, which is what lets unescapedText() tell an escape
// from a backslash that was in the text.
QString escaped(const QString &text, bool quoted)
{
    QString shown;
    shown.reserve(text.size());
    for (const QChar c : text) {
        // Works on UTF-16 code units, one at a time, so each unit is judged on its own.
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
        // Example: ESC (0x1b) becomes \x1b, and 0x9b becomes \x9b; a unit of 0xa0 or above that is
        // not printable gets four zero-padded hex digits, which always hold one UTF-16 unit.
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

// *ok must point somewhere. An unknown escape, a lone trailing backslash or too few hex digits
// stops decoding at that backslash, with what came before it returned.
QString unescapedText(const QString &escaped, bool *ok)
{
    *ok = true;
    QString text;
    text.reserve(escaped.size());
    for (int i = 0; i < escaped.size(); ++i) {
        const QChar c = escaped.at(i);
        if (c != QLatin1Char('\\')) {
            text += c;
            continue;
        }
        // A backslash as the last character gets a null kind, which reaches the default case and
        // fails.
        const QChar kind = i + 1 < escaped.size() ? escaped.at(i + 1) : QChar();
        const int digits = kind == QLatin1Char('x') ? 2 : kind == QLatin1Char('u') ? 4 : 0;
        if (digits > 0) {
            const QString hex = escaped.mid(i + 2, digits);
            const bool isHex
                    = hex.size() == digits && std::all_of(hex.begin(), hex.end(), [](QChar d) {
                          // The ASCII check comes first because std::isxdigit is only defined for
                          // values an unsigned char can hold.
                          return d.unicode() < 0x80 && std::isxdigit(d.unicode());
                      });
            if (!isHex) {
                *ok = false;
                return text;
            }
            text += QChar(ushort(hex.toUInt(nullptr, 16)));
            i += 1 + digits;
            continue;
        }
        switch (kind.unicode()) {
        case 'n':
            text += QLatin1Char('\n');
            break;
        case 'r':
            text += QLatin1Char('\r');
            break;
        case 't':
            text += QLatin1Char('\t');
            break;
        case '0':
            text += QChar(u'\0');
            break;
        case '\\':
        case '"':
            text += kind;
            break;
        default:
            *ok = false;
            return text;
        }
        // Steps over the kind character; the loop's own increment then moves past it.
        ++i;
    }
    return text;
}

QString visibleText(const QString &text)
{
    // Example: a"b becomes "a\"b", so the closing quote is always the last character.
    return QLatin1Char('"') + escaped(text, true) + QLatin1Char('"');
}

} // namespace Tav::Push
