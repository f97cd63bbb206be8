// SPDX-FileCopyrightText: 2026 The tavServer developers
// SPDX-License-Identifier: Apache-2.0

#include "tools/tavPush/instrumentrow.h"

#include <QCoreApplication>

#include <algorithm>

namespace TavPush {

Tav::Push::IdentityChoice InstrumentRow::announcedIdentity(const Tav::Push::FoundInstrument &found)
{
    using Tav::Push::IdentityChoice;
    IdentityChoice choice;
    if (found.txtVersion < 2 || found.toolBoard)
        return choice;
    if (found.identityFileMissing) {
        choice.form = IdentityChoice::Form::Exact;
        return choice;
    }
    if (!found.identity)
        return choice;
    // Latin-1, as the service reads its identity file.
    const QString text = QString::fromLatin1(*found.identity);
    const QString line = text.endsWith(QLatin1Char('\n')) ? text.chopped(1) : QString();
    const bool plainLine = !line.isEmpty()
            && std::none_of(line.cbegin(), line.cend(), [](QChar c) { return c.unicode() < 0x20; });
    choice.form = plainLine ? IdentityChoice::Form::Line : IdentityChoice::Form::Exact;
    choice.text = plainLine ? line : text;
    return choice;
}

void InstrumentRow::setIdentity(const Tav::Push::IdentityChoice &choice)
{
    identity = choice;
    field.clear();
    identityProblem.clear();
    if (!hasIdentity())
        return;
    if (identity.isTrap()) {
        identityProblem = QCoreApplication::translate(
                "TavPush::InstrumentRow",
                "has a line feed before its end: the service reads one line, so it can never "
                "match (choose Exact text to send it as it is)");
        return;
    }
    QString error;
    if (!identity.resolve(&field, &error))
        identityProblem = error;
}

} // namespace TavPush
