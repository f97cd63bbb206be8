// SPDX-FileCopyrightText: 2026 The tavServer developers
// SPDX-License-Identifier: Apache-2.0

#pragma once

#include <QIcon>

namespace TavPush {

// The marks of a row's state. Each has a shape of its own besides its colour, so that a row
// says what happened without colour too, and each is drawn for the size asked, sharp at any
// scale.
enum class StatusIcon {
    Waiting, // a clock
    Running, // an arrow into the instrument
    Ok, // a tick
    Failed, // a cross
    Cancelled, // a bar
    Found, // waves: announced on the network
    Application, // the program's own: a package going into an instrument
};

QIcon statusIcon(StatusIcon kind);

} // namespace TavPush
