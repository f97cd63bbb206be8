// SPDX-FileCopyrightText: 2026 The tavServer developers
// SPDX-License-Identifier: Apache-2.0

#include "tools/tavSend/exitcodes.h"

#include "lib/tavconstants.h"
#include "push/fleetpush.h"
#include "push/pushjob.h"
#include "push/pushsession.h"

namespace TavSend {

using namespace Tav::Push;

namespace {

// Everything tavSend says about an exit code, in one row, so that the help, the verdict and the
// summary table say the same thing.
struct ExitCodeRow
{
    // The code this row describes. rowOf reads Rows by this value, so it must equal the row's own
    // position in the array, and the static_assert below checks that at compile time.
    ExitCode code;
    // The final status the code stands for, when it stands for one.
    const char *status;
    // Its name for scripts, in JSON: stable, like the code.
    const char *name;
    // What the outcome means to the engineer, and what to try; %1 is the status port.
    const char *explanation;
    // Its line in --help after the status, wrapped to fit; it adds what the code means for
    // inspect.
    const char *help;
};

// There is one row per ExitCode, in the numeric order of the codes, from Ok (0) to Interrupted
// (17), because rowOf indexes the array without searching it. A row with a null status stands for
// no final status, and outcomeWords and exitCodeHelp then print only the words. The explanation is
// one line. The help text is broken with line feeds, which exitCodeHelp indents.
constexpr ExitCodeRow Rows[] = {
    { ExitCode::Ok, Tav::Status::Ok, "ok", "the instrument took the update",
      "the instrument took the update (inspect: the package is sound)" },
    { ExitCode::LocalError, nullptr, "local-error",
      "a file on this machine could not be read or written, or the payload is too large for the "
      "service",
      "a file on this machine could not be read or written, or the payload is too\n"
      "large for the service" },
    { ExitCode::UsageError, nullptr, "usage-error",
      "the command line is not valid, or asks for a push that cannot work",
      "the command line is not valid, or asks for a push that cannot work (the\n"
      "message says why, and how to ask for it all the same)" },
    { ExitCode::StatusPortInUse, nullptr, "status-port-in-use",
      "UDP port %1 is in use on this machine: another push may be running",
      "UDP port %1 is in use on this machine: another push may be running" },
    { ExitCode::Refused, nullptr, "refused",
      "connection refused: the service is not running, or is busy with another sender",
      "connection refused: the service is not running, or is busy with another\n"
      "sender" },
    { ExitCode::NetworkError, nullptr, "network-error",
      "the host was not found or not reached, or the connection broke, or the instrument "
      "answered before it had the whole package",
      "the host was not found or not reached, or the connection broke, or the\n"
      "instrument answered before it had the whole package" },
    { ExitCode::Timeout, nullptr, "timeout",
      "the instrument took no byte for --timeout seconds while sending, or no final status came "
      "within --timeout seconds after it had taken the whole package",
      "the instrument took no byte for --timeout seconds while sending, or no final\n"
      "status came within --timeout seconds after it had taken the whole package" },
    { ExitCode::StagingError, nullptr, "staging-error",
      "the instrument could not stage the payload (its status says why)",
      "the instrument could not stage the payload (its status says why)" },
    { ExitCode::CorruptedData, Tav::Status::CorruptedData, "corrupted-data",
      "the instrument could not decompress the package",
      "the instrument could not decompress the package\n"
      "(inspect: the file is not a readable package)" },
    { ExitCode::WrongHash, Tav::Status::WrongHash, "wrong-hash",
      "the payload does not match the package's digest",
      "the payload does not match the package's digest" },
    { ExitCode::WrongInstrument, Tav::Status::WrongInstrument, "wrong-instrument",
      "the package names another instrument (identities end with a line feed)",
      "the package names another instrument (identities end\n"
      "with a line feed; inspect: another than the one given)" },
    { ExitCode::WrongSignature, Tav::Status::WrongSignature, "wrong-signature",
      "the instrument holds trusted keys, and none of them signed the package (sign it with "
      "--key)",
      "the instrument holds trusted keys, and none of them\n"
      "signed the package (sign it with --key; inspect: no key of --trusted\n"
      "signed it)" },
    { ExitCode::NoInstrumentFound, nullptr, "no-instrument-found",
      "no instrument announced itself on the local link within --timeout seconds",
      "discover: no instrument announced itself within --timeout seconds" },
    { ExitCode::CannotBrowse, nullptr, "cannot-browse",
      "no DNS-SD daemon (avahi-daemon) can be reached on this machine, or this tavSend was built "
      "without discovery",
      "discover: no DNS-SD daemon (avahi-daemon) can be reached on this\n"
      "machine, or this tavSend was built without discovery" },
    { ExitCode::NotStarted, nullptr, "not-started",
      "the rollout stopped before the host's turn came: nothing was sent to it",
      "a host of a rollout that stopped before its turn: nothing was sent to it" },
    { ExitCode::CanaryFailed, nullptr, "canary-failed",
      "a canary (--canary) did not take the update: no other host was started",
      "a canary (--canary) did not take the update: no other host was started" },
    { ExitCode::FailureLimit, nullptr, "failure-limit",
      "the failure limit (--max-failures) was reached: no more hosts were started",
      "the failure limit (--max-failures) was reached: no more hosts were started;\n"
      "those under way finished" },
    { ExitCode::Interrupted, nullptr, "interrupted",
      "the rollout was interrupted (Ctrl+C): no more hosts were started",
      "interrupted (Ctrl+C): no more hosts were started, those under way\n"
      "finished; a second Ctrl+C cancels them" },
};

// Walks Rows comparing each row's code with its position, then checks that the count reaches
// Interrupted + 1. For example, a Refused row placed at index 3 compares int(code) 4 with 3 and
// yields false. Being constexpr, it is evaluated by the static_assert at compile time, so adding a
// code without a row, or a row out of place, stops the build.
constexpr bool rowsInCodeOrder()
{
    int index = 0;
    for (const ExitCodeRow &row : Rows) {
        if (int(row.code) != index++)
            return false;
    }
    return index == int(ExitCode::Interrupted) + 1;
}
static_assert(rowsInCodeOrder(), "one row for every exit code, in the order of the codes");

// There is no bounds check: code must be one of the enum's values, each of whose rows sits at its
// own index as checked above.
const ExitCodeRow &rowOf(ExitCode code)
{
    return Rows[int(code)];
}

// Only text containing %1 gets the status port substituted. Text without a placeholder is returned
// untouched instead of going through QString::arg, which warns when it finds no placeholder to
// fill.
QString withStatusPort(const char *text)
{
    const QString line = QString::fromUtf8(text);
    return line.contains(QLatin1String("%1")) ? line.arg(Tav::StatusPort) : line;
}

} // namespace

// Several outcomes share one code. Refused and Busy both give Refused (4), Cancelled and
// LocalFault both give LocalError (1), and TwoSenders joins the network errors (5). An Outcome
// value that no case names falls through to LocalError.
ExitCode exitCodeOf(Outcome outcome)
{
    switch (outcome) {
    case Outcome::Took:
        return ExitCode::Ok;
    case Outcome::Cancelled:
    case Outcome::LocalFault:
        return ExitCode::LocalError;
    case Outcome::NotStarted:
        return ExitCode::NotStarted;
    case Outcome::BadHost:
    case Outcome::SharedAddress:
        return ExitCode::UsageError;
    case Outcome::Refused:
    case Outcome::Busy:
        return ExitCode::Refused;
    case Outcome::NameNotFound:
    case Outcome::Unreachable:
    case Outcome::ConnectionBroke:
    case Outcome::AnsweredEarly:
    case Outcome::TwoSenders:
        return ExitCode::NetworkError;
    case Outcome::Stalled:
    case Outcome::NoFinalStatus:
        return ExitCode::Timeout;
    case Outcome::StagingFailed:
        return ExitCode::StagingError;
    case Outcome::Damaged:
        return ExitCode::CorruptedData;
    case Outcome::DigestMismatch:
        return ExitCode::WrongHash;
    case Outcome::WrongIdentity:
        return ExitCode::WrongInstrument;
    case Outcome::WrongSignature:
        return ExitCode::WrongSignature;
    }
    return ExitCode::LocalError;
}

// Relies on the enum being numbered from least to most serious: the larger integer wins, and on a
// tie a is returned. For example, worse(Timeout, WrongHash) compares 6 with 9 and gives WrongHash.
ExitCode worse(ExitCode a, ExitCode b)
{
    return int(a) >= int(b) ? a : b;
}

// A rollout that stopped early reports why it stopped rather than the worst host. For example, a
// FailureLimit end with a WrongSignature (11) host still yields FailureLimit (16). Only a Done
// rollout falls back to the worst host code.
ExitCode rolloutExitCode(RolloutEnd end, ExitCode worstOfHosts)
{
    switch (end) {
    case RolloutEnd::Canary:
        return ExitCode::CanaryFailed;
    case RolloutEnd::FailureLimit:
        return ExitCode::FailureLimit;
    case RolloutEnd::Interrupted:
        return ExitCode::Interrupted;
    case RolloutEnd::Done:
        break;
    }
    return worstOfHosts;
}

// A failure on this machine decides first: a taken status port or a local fault returns at once,
// without looking at any host. Otherwise the hosts' codes are folded with worse, starting from Ok,
// so a fleet with no hosts gives Ok. rolloutExitCode then lets an early stop override that worst
// code.
ExitCode exitCodeOf(const PushJob &job)
{
    switch (job.failure()) {
    case PushFailure::StatusPortInUse:
        return ExitCode::StatusPortInUse;
    case PushFailure::LocalFault:
        return ExitCode::LocalError;
    case PushFailure::None:
        break;
    }
    const FleetPush &fleet = job.fleet();
    ExitCode worst = ExitCode::Ok;
    for (int i = 0; i < fleet.hostCount(); ++i)
        worst = worse(worst, exitCodeOf(fleet.host(i).result().outcome));
    return rolloutExitCode(fleet.rollout().end(), worst);
}

// Returns the row's one-line explanation, with %1 replaced by Tav::StatusPort. Of the
// explanations, only StatusPortInUse's contains that placeholder.
QString explanation(ExitCode code)
{
    return withStatusPort(rowOf(code).explanation);
}

// Puts the final status text and a colon in front only for rows that stand for a status. WrongHash
// therefore gives its Tav::Status text followed by the explanation, while Timeout, which has no
// status, gives the explanation alone.
QString outcomeWords(ExitCode code)
{
    const ExitCodeRow &row = rowOf(code);
    return row.status ? QLatin1String(row.status) + QLatin1String(": ") + explanation(code)
                      : explanation(code);
}

// Returns the row's fixed script name, for example "timeout" for code 6, independent of the
// wording of the explanation.
QString outcomeName(ExitCode code)
{
    return QLatin1String(rowOf(code).name);
}

// Builds one line per row in code order. Each line has a two-space indent, the code right-aligned
// in two columns, two spaces, the quoted status if any, then the help text. Every line feed inside
// the help gains six spaces, the width of that prefix. For example, Refused prints "   4
// connection refused: ...", and its second line starts under the "c".
QString exitCodeHelp()
{
    QString help = QStringLiteral("Exit codes (with several hosts the highest one decides):\n");
    for (const ExitCodeRow &row : Rows) {
        const QString status = row.status
                ? QLatin1Char('"') + QLatin1String(row.status) + QLatin1String("\": ")
                : QString();
        help += QStringLiteral("  %1  %2%3\n")
                        .arg(int(row.code), 2)
                        .arg(status,
                             withStatusPort(row.help).replace(QLatin1Char('\n'),
                                                              QLatin1String("\n      ")));
    }
    return help;
}

} // namespace TavSend
