// SPDX-FileCopyrightText: 2026 The tavServer developers
// SPDX-License-Identifier: Apache-2.0

#pragma once

#include <QString>

namespace Tav::Push {

// How the instrument field of a package is given, in every front end: a line that gets the line
// feed an identity file's first line ends with, the exact text, or the first line of a copy of the
// identity file, read as the service reads it. None: the package names no instrument.
struct IdentityChoice
{
    enum class Form { None, Line, Exact, File };

    Form form = Form::None;
    // The text (Line, Exact) or the identity file's path (File).
    QString text;

    // A Line whose text has a line feed before its end can never match an identity: the service
    // reads one line.
    bool isTrap() const;
    // The instrument field it gives: Line's text with a line feed added unless it ends with one,
    // Exact's as it is, File's first line, None's empty. False, with *error, when the identity
    // file cannot be read.
    bool resolve(QString *field, QString *error) const;
};

// A line feed before the text's end.
bool hasLineFeedBeforeEnd(const QString &text);

} // namespace Tav::Push
