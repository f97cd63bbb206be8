// SPDX-FileCopyrightText: 2026 The tavServer developers
// SPDX-License-Identifier: Apache-2.0

#include "tools/tavSend/hostwords.h"

#include "push/fleetpush.h"
#include "push/pushsession.h"
#include "push/quantities.h"

namespace TavSend {

using namespace Tav::Push;

ExitCode exitCodeOf(const PushSession &session)
{
    // Delegates to the overload that maps an Outcome to its ExitCode, so a host's exit code
    // depends only on its outcome.
    return exitCodeOf(session.result().outcome);
}

QString causeOf(const PushSession &session)
{
    const HostResult &result = session.result();
    const OutcomeFacts &facts = result.facts;
    // Each outcome draws on different facts: the engine's detail, secondsWaited, bytesTaken, or
    // the instrument's final status.
    switch (result.outcome) {
    case Outcome::Cancelled:
        return QStringLiteral("cancelled");
    case Outcome::NotStarted:
    case Outcome::LocalFault:
    case Outcome::BadHost:
    case Outcome::SharedAddress:
        // For these outcomes the engine's detail text already is the cause, and it is passed on
        // unchanged.
        return facts.detail;
    case Outcome::NameNotFound:
        // A positive wait means a timeout and is reported in seconds, e.g. 60 gives "name lookup
        // timed out after 60 s"; zero means an immediate failure, described by the detail.
        return facts.secondsWaited > 0
                ? QStringLiteral("name lookup timed out after %1 s").arg(facts.secondsWaited)
                : facts.detail;
    case Outcome::Unreachable:
        return facts.secondsWaited > 0
                ? QStringLiteral("connection timed out after %1 s").arg(facts.secondsWaited)
                : facts.detail;
    case Outcome::Refused:
        return QStringLiteral("connection refused");
    case Outcome::Busy:
        return QStringLiteral("reset before the service took the connection: it is busy with "
                              "another sender");
    case Outcome::Stalled:
        return QStringLiteral("the instrument took no byte for %1 s, after %2 (--timeout)")
                .arg(facts.secondsWaited)
                .arg(bytesText(facts.bytesTaken));
    case Outcome::ConnectionBroke: {
        // Whether any byte was taken chooses the phrasing, e.g. a detail "reset" with 12.0 MiB
        // taken gives "reset after 12.0 MiB were taken".
        QString cause = facts.bytesTaken > 0
                ? QString(facts.detail + QLatin1String(" after ") + bytesText(facts.bytesTaken)
                          + QLatin1String(" were taken"))
                : QString(facts.detail + QLatin1String(" before the instrument took a byte"));
        // A final status sent before the break is appended, so the instrument's own words are not
        // lost.
        if (!result.finalStatus.isEmpty())
            cause += QLatin1String("; the instrument answered: ") + result.finalStatus;
        return cause;
    }
    case Outcome::AnsweredEarly:
        return QLatin1String("the instrument answered before it had the whole package: ")
                + result.finalStatus;
    case Outcome::TwoSenders:
        return QLatin1String("two different senders answered for ") + session.host()
                + QLatin1String(": the outcome cannot be trusted");
    case Outcome::NoFinalStatus:
        return QStringLiteral("no final status within %1 s after the instrument took the whole "
                              "package")
                .arg(facts.secondsWaited);
    case Outcome::StagingFailed:
        return QLatin1String("the instrument could not stage the payload: ") + result.finalStatus;
    // These outcomes are decided by the final status or by the check of the package; their words
    // come from the text kept for the exit code.
    case Outcome::Took:
    case Outcome::Damaged:
    case Outcome::DigestMismatch:
    case Outcome::WrongIdentity:
    case Outcome::WrongSignature:
        return explanation(exitCodeOf(session));
    }
    // Reached only by an outcome value that none of the cases above names.
    return facts.detail;
}

QString summaryTextOf(const PushSession &session)
{
    // When the final status decided the outcome, it is shown word for word; otherwise tavSend's
    // own cause is shown.
    return session.decidedByStatus() ? session.finalStatus() : causeOf(session);
}

QString verdictOf(const FleetPush &fleet)
{
    const FleetTally tally = fleet.tally();
    // The first host of the worst outcome.
    const PushSession *worst = nullptr;
    // Hosts that took the update are passed over; the worst host is the one with the highest exit
    // code, and the strict comparison keeps the earliest host when codes are equal.
    for (int i = 0; i < fleet.hostCount(); ++i) {
        const PushSession &session = fleet.host(i);
        if (!session.result().tookIt()
            && (!worst || int(exitCodeOf(session)) > int(exitCodeOf(*worst))))
            worst = &session;
    }
    const RolloutPolicy &rollout = fleet.rollout();
    // A rollout that stopped by itself is reported first; a cancelled push has its own sentence
    // below, even if the rollout also stopped.
    if (rollout.hasStopped() && !fleet.isCancelled()) {
        // failedCanary() is an index into the fleet's hosts, turned into the canary's name here.
        const QString why = rollout.end() == RolloutEnd::Canary
                ? QLatin1String("The rollout stopped: the canary ")
                        + fleet.host(rollout.failedCanary()).host()
                        + QLatin1String(" did not take the update")
                : rollout.end() == RolloutEnd::FailureLimit
                ? QStringLiteral("The rollout stopped after %1 failures").arg(rollout.failures())
                : QStringLiteral("The rollout was interrupted");
        // e.g. "The rollout stopped after 2 failures; 3 of 10 took the update, 5 not started."
        return why
                + QStringLiteral("; %1 of %2 took the update, %3 not started.")
                          .arg(tally.took)
                          .arg(tally.hosts)
                          .arg(tally.notStarted);
    }
    if (fleet.isCancelled())
        return QStringLiteral("The push was cancelled; %1 of %2 took the update before.")
                .arg(tally.took)
                .arg(tally.hosts);
    // A single host that took the update gets its size, time and rate; the rate is 0 when no time
    // was measured, so there is no division by zero.
    if (!worst && tally.hosts == 1) {
        const PushSession &session = fleet.host(0);
        const double seconds = session.seconds();
        return QStringLiteral("The instrument took the update: %1 in %2, %3.")
                .arg(bytesText(session.bytesSent()), secondsText(seconds),
                     rateText(seconds > 0 ? double(session.bytesSent()) / seconds : 0.0));
    }
    // No worst host means every host took the update.
    if (!worst)
        return QStringLiteral("All %1 instruments took the update.").arg(tally.hosts);
    if (tally.hosts == 1)
        return QStringLiteral("The instrument did not take the update: %1 (exit code %2).")
                .arg(causeOf(*worst))
                .arg(int(exitCodeOf(*worst)));
    // e.g. "2 of 5 did not take the update; worst: box3, connection refused (exit code …)", naming
    // the host chosen by the loop above.
    return QStringLiteral("%1 of %2 did not take the update; worst: %3, %4 (exit code %5).")
            .arg(tally.failed())
            .arg(tally.hosts)
            .arg(worst->host(), causeOf(*worst))
            .arg(int(exitCodeOf(*worst)));
}

} // namespace TavSend
