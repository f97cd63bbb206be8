// SPDX-FileCopyrightText: 2026 The tavServer developers
// SPDX-License-Identifier: Apache-2.0

#pragma once

#include <QString>
#include <QtGlobal>

// The rollback floor of an instrument with trusted keys: the newest signing time it accepted with
// "OK!", kept in one small file (the decimal seconds and a line feed). A package signed before it,
// or without a time once there is one, is refused, so that an old signed package with a fault
// since mended cannot be pushed again. The file is judged as the keys file is: a link (never
// followed), a folder, another user's file, one others could write, a folder others could write,
// and a file that does not hold one time all make it unusable.
struct SigningFloor
{
    enum class State {
        None, // no floor yet: every signed package passes, with a time or without
        Set,
        Unusable, // every signed package is refused; problem says why
    };
    State state = State::None;
    qint64 seconds = 0;
    QString problem;

    static SigningFloor read(const QString &path);
    // Raises the floor to `seconds`: a new file in the same folder (root's, 0600), fsync'd, renamed
    // over the old one, and the folder fsync'd, so that a power cut leaves the old floor or the
    // new one. The system's words for a failure; empty when it worked.
    static QString raise(const QString &path, qint64 seconds);
};
