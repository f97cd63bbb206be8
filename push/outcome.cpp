// SPDX-FileCopyrightText: 2026 The tavServer developers
// SPDX-License-Identifier: Apache-2.0

#include "push/outcome.h"

#include "lib/tavconstants.h"

namespace Tav::Push {

// Matches the status by exact, case-sensitive text against the five known statuses; any other
// text, including an empty status, counts as StagingFailed.
Outcome outcomeOfFinalStatus(const QString &status)
{
    static const struct
    {
        const char *status;
        Outcome outcome;
    } Known[] = {
        { Tav::Status::Ok, Outcome::Took },
        { Tav::Status::CorruptedData, Outcome::Damaged },
        { Tav::Status::WrongHash, Outcome::DigestMismatch },
        { Tav::Status::WrongInstrument, Outcome::WrongIdentity },
        { Tav::Status::WrongSignature, Outcome::WrongSignature },
    };
    for (const auto &known : Known) {
        if (status == QLatin1String(known.status))
            return known.outcome;
    }
    return Outcome::StagingFailed;
}

// True for exactly the six outcomes that outcomeOfFinalStatus can return, StagingFailed among
// them; every other outcome comes from the connection, the user or this machine.
bool isDecidedByStatus(Outcome outcome)
{
    switch (outcome) {
    case Outcome::Took:
    case Outcome::StagingFailed:
    case Outcome::Damaged:
    case Outcome::DigestMismatch:
    case Outcome::WrongIdentity:
    case Outcome::WrongSignature:
        return true;
    default:
        return false;
    }
}

} // namespace Tav::Push
