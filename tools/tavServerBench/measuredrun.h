// SPDX-FileCopyrightText: 2026 The tavServer developers
// SPDX-License-Identifier: Apache-2.0

#pragma once

#include "lib/inflater.h"

#include <QString>
#include <QtGlobal>

namespace TavServerBench {

struct RunSetup
{
    QString packagePath;
    Tav::Inflater::Backend backend = Tav::Inflater::serviceBackend();
    // 1: the payload is hashed and staged on the inflating thread; 2: on a second one, as the
    // service does.
    int threads = 2;
};

struct RunFigures
{
    enum class Result {
        Measured,
        LocalError, // the package could not be read, or the staging folder not written
        Refused, // the package does not pass the service's checks
    };

    Result result = Result::LocalError;
    QString error; // one line, unless Measured
    double seconds = 0;
    double cpuSeconds = 0;
    qint64 peakBytes = 0;
    qint64 payloadBytes = 0;
};

// Takes the package in once as the service takes an upload, in a process of its own, so that the
// processor time and the peak memory are the run's alone. The payload goes into an unnamed file in
// the staging folder that goes when the run ends; the identity check is waived, the digest is not.
RunFigures measureRun(const RunSetup &setup);

} // namespace TavServerBench
