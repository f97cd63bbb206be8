// SPDX-FileCopyrightText: 2026 The tavServer developers
// SPDX-License-Identifier: Apache-2.0

#pragma once

#include "push/outcome.h"
#include "push/rolloutpolicy.h"

#include <QString>

namespace Tav::Push {
class FleetPush;
class PushJob;
} // namespace Tav::Push

namespace TavSend {

// What tavSend tells a script. Outcomes of a host are numbered from the least to the most serious,
// so that with several hosts the highest code among them is the one the run exits with.
enum class ExitCode : int {
    Ok = 0,
    LocalError = 1,
    UsageError = 2,
    StatusPortInUse = 3,
    Refused = 4,
    NetworkError = 5,
    Timeout = 6,
    StagingError = 7,
    CorruptedData = 8,
    WrongHash = 9,
    WrongInstrument = 10,
    WrongSignature = 11,
    // discover's own outcomes; a push never ends with them.
    NoInstrumentFound = 12,
    CannotBrowse = 13,
    // A host of a rollout that stopped before its turn came.
    NotStarted = 14,
    // Why a rollout stopped before its end; a run that stopped exits with one of them.
    CanaryFailed = 15,
    FailureLimit = 16,
    Interrupted = 17,
};

// The code a host's outcome exits with.
ExitCode exitCodeOf(Tav::Push::Outcome outcome);

// The code a run that ended so exits with: the worst of the hosts' outcomes when it ran to its
// end, else the code that says why it stopped.
ExitCode rolloutExitCode(Tav::Push::RolloutEnd end, ExitCode worstOfHosts);

// The code of a push once it has finished, or once it could not begin: why it failed on this
// machine, else the rollout's end or the worst of its hosts.
ExitCode exitCodeOf(const Tav::Push::PushJob &job);

// The more serious of two outcomes.
ExitCode worse(ExitCode a, ExitCode b);

// A few words on what the outcome means to the engineer, and what to try.
QString explanation(ExitCode code);

// The outcome in the words of its exit-code line in --help, without what it means for inspect:
// the final status it stands for, if any, then what it means ("Wrong instrument!: the package
// names another instrument ...").
QString outcomeWords(ExitCode code);

// The outcome's name for scripts ("wrong-instrument"): stable, like the code.
QString outcomeName(ExitCode code);

// The table of exit codes, as --help shows it.
QString exitCodeHelp();

} // namespace TavSend
