// SPDX-FileCopyrightText: 2026 The tavServer developers
// SPDX-License-Identifier: Apache-2.0

#include "tools/tavPush/outcomewords.h"

#include "push/fleetpush.h"
#include "push/pushsession.h"
#include "push/quantities.h"

#include <QCoreApplication>

namespace TavPush {

using Tav::Push::Outcome;

namespace {

QString tr(const char *text)
{
    // A free function in place of QObject::tr, translating under the context name so these texts
    // share one translation context.
    return QCoreApplication::translate("TavPush::OutcomeWords", text);
}

} // namespace

OutcomeWords outcomeWords(const Tav::Push::HostResult &result)
{
    const Tav::Push::OutcomeFacts &facts = result.facts;
    const QString status = result.finalStatus;
    // Each case gives a headline and advice; where the instrument's own final status decided the
    // outcome, that status is the headline.
    switch (result.outcome) {
    case Outcome::Took:
        // On success the headline is the instrument's own final status, whatever words it used.
        return { status, tr("the instrument took the update") };
    case Outcome::Cancelled:
        return { tr("Cancelled"), tr("the instrument keeps what it had before") };
    case Outcome::NotStarted:
        return { tr("Not started"), tr("the push stopped before this instrument's turn") };
    case Outcome::LocalFault:
        return { tr("Not sent"),
                 tr("this computer could not read or build the package (%1); check the file, "
                    "then push again")
                         .arg(facts.detail) };
    case Outcome::BadHost:
        // The engine's detail is the whole advice here, passed on unchanged.
        return { tr("No such address"), facts.detail };
    case Outcome::SharedAddress:
        return { tr("Same address twice"),
                 tr("%1; push these instruments one after the other").arg(facts.detail) };
    case Outcome::NameNotFound:
        return { tr("Name not found"),
                 tr("check the instrument's name, and that this computer is on its network") };
    case Outcome::Unreachable:
        return { tr("Not reached"),
                 tr("check the cable and that the instrument is switched on, then push again") };
    case Outcome::Refused:
        return { tr("Not accepting updates"),
                 tr("the instrument's update service is not running; restart the instrument, "
                    "then push again") };
    case Outcome::Busy:
        return { tr("Busy"),
                 tr("the instrument is taking an update from someone else; push again when it "
                    "is done") };
    case Outcome::Stalled:
        return { tr("Stopped taking the package"),
                 tr("the instrument took nothing for %1 s after %2; check the cable, then push "
                    "again")
                         .arg(facts.secondsWaited)
                         .arg(Tav::Push::bytesText(facts.bytesTaken)) };
    case Outcome::ConnectionBroke:
        return { tr("Connection lost"),
                 facts.bytesTaken > 0
                         ? tr("the connection broke after %1; check the cable, then push again")
                                   .arg(Tav::Push::bytesText(facts.bytesTaken))
                         : tr("the connection broke before the instrument took anything; check "
                              "the cable, then push again") };
    case Outcome::AnsweredEarly:
        return { tr("Answered too early"),
                 tr("the instrument answered \"%1\" before it had the whole package; push again")
                         .arg(status) };
    case Outcome::TwoSenders:
        return { tr("Answer not trusted"),
                 tr("two devices answered for this instrument; check that no other device uses "
                    "its address") };
    case Outcome::NoFinalStatus:
        return { tr("No answer"),
                 tr("the instrument took the whole package but did not say within %1 s whether "
                    "it installed it; look at the instrument before you push again")
                         .arg(facts.secondsWaited) };
    case Outcome::StagingFailed:
        return { status,
                 tr("the instrument could not store the update; free space on it, then push "
                    "again") };
    case Outcome::Damaged:
        return { status,
                 tr("the instrument could not unpack the package; make the package again") };
    case Outcome::DigestMismatch:
        return { status, tr("the package is damaged; copy it again or make it again") };
    case Outcome::WrongIdentity:
        return { status,
                 tr("the package is for another instrument; check the identity chosen for this "
                    "one") };
    case Outcome::WrongSignature:
        return { status,
                 tr("the instrument trusts no key that signed the package; sign it with a key "
                    "this instrument trusts") };
    }
    // Reached only for an outcome value no case names; it falls back to the status and the
    // engine's detail.
    return { status, facts.detail };
}

QString pushVerdict(const Tav::Push::FleetPush &fleet)
{
    // The tally is checked in order: a cancellation first, then a single host, then all or some
    // failed.
    const Tav::Push::FleetTally tally = fleet.tally();
    // A cancellation outranks every other count: 2 took of 5 hosts gives "2 of 5 took the update
    // before".
    if (tally.cancelled > 0)
        return tr("The push was cancelled; %1 of %2 took the update before.")
                .arg(tally.took)
                .arg(tally.hosts);
    if (tally.hosts == 1) {
        const Tav::Push::PushSession &session = fleet.host(0);
        // A single failed host is described by its outcome words joined into one line.
        if (!session.result().tookIt())
            return tr("The instrument did not take the update: %1.")
                    .arg(outcomeWords(session.result()).line());
        const double seconds = session.seconds();
        return tr("The instrument took the update: %1 in %2, %3.")
                .arg(Tav::Push::bytesText(session.bytesSent()), Tav::Push::secondsText(seconds),
                     Tav::Push::rateText(seconds > 0 ? double(session.bytesSent()) / seconds
                                                     : 0.0));
    }
    // Reached with no cancellation and a host count other than one.
    if (tally.failed() == 0)
        return tr("All %1 instruments took the update.").arg(tally.hosts);
    // With several hosts and at least one failure only the counts are given; each row carries its
    // own outcome.
    return tr("%1 of %2 did not take the update; see each instrument's row.")
            .arg(tally.failed())
            .arg(tally.hosts);
}

} // namespace TavPush
