// SPDX-FileCopyrightText: 2026 The tavServer developers
// SPDX-License-Identifier: Apache-2.0

#include "push/identitychoice.h"

#include "lib/instrumentidentity.h"

#include <QFileInfo>

#include <cerrno>

namespace Tav::Push {

bool hasLineFeedBeforeEnd(const QString &text)
{
    const int lineFeed = text.indexOf(QLatin1Char('\n'));
    // "abc\n" has its feed at index 3 of 4, so it is no trap. "a\nb" has one at 1 of 3, so it is.
    return lineFeed >= 0 && lineFeed < text.size() - 1;
}

bool IdentityChoice::isTrap() const
{
    return form == Form::Line && hasLineFeedBeforeEnd(text);
}

bool IdentityChoice::resolve(QString *field, QString *error) const
{
    switch (form) {
    case Form::None:
        *field = QLatin1String("");
        return true;
    case Form::Exact:
        *field = text;
        return true;
    case Form::Line:
        *field = text;
        // "lab-3" becomes "lab-3\n"; "lab-3\n" stays as it is.
        if (!field->endsWith(QLatin1Char('\n')))
            *field += QLatin1Char('\n');
        return true;
    case Form::File: {
        // As the service reads it: a regular file only, and no more of it than the service reads.
        QString problem;
        *field = Tav::readIdentityFile(text, &problem);
        // A missing file is turned into an error here even when the reader reports no problem.
        if (problem.isEmpty() && !QFileInfo::exists(text))
            problem = qt_error_string(ENOENT);
        if (!problem.isEmpty()) {
            *error = QLatin1String("cannot read the identity file ") + text + QLatin1String(": ")
                    + problem;
            return false;
        }
        if (field->isNull())
            *field = QLatin1String("");
        return true;
    }
    }
    // Reached only for a value outside the enum.
    return false;
}

} // namespace Tav::Push
