// SPDX-FileCopyrightText: 2026 The tavServer developers
// SPDX-License-Identifier: Apache-2.0

#pragma once

#include "push/outcome.h"

#include <QString>
#include <QtGlobal>

namespace Tav::Push {

// Where the push to one host is.
enum class HostPhase { Waiting, LookingUp, Connecting, Sending, AwaitingFinal, Done };

// How far the push to one host has come: the engine keeps it current, and a front end draws it.
struct HostProgress
{
    HostPhase phase = HostPhase::Waiting;
    qint64 bytesSent = 0;
    // Acknowledged by the instrument.
    qint64 bytesTaken = 0;
    // From 0 to 1.
    double fraction = 0.0;
    double bytesPerSecond = 0.0;
    // The latest status message of the instrument.
    QString status;
    bool sending = false;
    bool finished = false;
    // Once finished.
    HostResult result;

    // While sending, at the rate so far: seconds until the whole package is sent; negative when
    // that cannot be told yet.
    double secondsLeft() const
    {
        if (!sending || bytesPerSecond <= 0 || fraction <= 0.0 || fraction >= 1.0)
            return -1.0;
        const double sentSeconds = double(bytesSent) / bytesPerSecond;
        return sentSeconds * (1.0 - fraction) / fraction;
    }
};

} // namespace Tav::Push
