// SPDX-FileCopyrightText: 2026 The tavServer developers
// SPDX-License-Identifier: Apache-2.0

#pragma once

#include <QString>
#include <QtGlobal>

namespace Tav::Push {

// How far the push to one host has come.
struct HostProgress
{
    qint64 bytesSent = 0;
    // Acknowledged by the instrument.
    qint64 bytesTaken = 0;
    // From 0 to 1.
    double fraction = 0.0;
    double bytesPerSecond = 0.0;
    QString status;
    bool sending = false;
    bool finished = false;
};

} // namespace Tav::Push
