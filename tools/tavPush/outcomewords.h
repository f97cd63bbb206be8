// SPDX-FileCopyrightText: 2026 The tavServer developers
// SPDX-License-Identifier: Apache-2.0

#pragma once

#include "push/outcome.h"

#include <QString>

namespace Tav::Push {
class FleetPush;
}

namespace TavPush {

// A host's outcome as the window says it to a technician: what happened in a few words (the
// instrument's own final status where that decided), and what to do about it. No exit code and
// no command-line option: the window has neither.
struct OutcomeWords
{
    QString headline;
    QString advice;

    // Both, as one line ("Wrong instrument!: ...").
    QString line() const
    {
        return advice.isEmpty() ? headline : headline + QLatin1String(": ") + advice;
    }
};

OutcomeWords outcomeWords(const Tav::Push::HostResult &result);

// The push once it is over, in one sentence, from the engine's tally; for a single instrument,
// its outcome, or on success the size, time and rate.
QString pushVerdict(const Tav::Push::FleetPush &fleet);

} // namespace TavPush
