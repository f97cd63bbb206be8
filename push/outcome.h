// SPDX-FileCopyrightText: 2026 The tavServer developers
// SPDX-License-Identifier: Apache-2.0

#pragma once

#include <QString>
#include <QtGlobal>

namespace Tav::Push {

// What happened to the push to one instrument, in no front end's words: each front end says it
// in its own (a command line its exit codes and options, a window what a technician can do).
enum class Outcome {
    // The instrument took the update ("OK!").
    Took,
    // The user cancelled the push before the instrument had judged it.
    Cancelled,
    // A rollout stopped before this host's turn came: nothing was sent to it (facts.detail says
    // why).
    NotStarted,
    // Something on this machine failed (facts.detail says what): the package could not be read
    // or built.
    LocalFault,
    // The host as given is no host (facts.detail says why).
    BadHost,
    // Its address is another host's of the same push, whose statuses could not be told apart
    // (facts.detail names both).
    SharedAddress,
    // The name was not found (facts.detail), or its lookup took longer than facts.secondsWaited.
    NameNotFound,
    // No address could be reached (facts.detail: the system's words for the last attempt), or
    // none answered within facts.secondsWaited.
    Unreachable,
    // The instrument refused the connection: no service listens there.
    Refused,
    // The service reset the connection before it took it: it is busy with another sender.
    Busy,
    // The instrument took no byte for facts.secondsWaited, after facts.bytesTaken.
    Stalled,
    // The connection broke (facts.detail: how) after facts.bytesTaken; a final status that came
    // after it is in finalStatus.
    ConnectionBroke,
    // The instrument gave its final status before it had the whole package.
    AnsweredEarly,
    // Two senders answered for the instrument: no status can be trusted.
    TwoSenders,
    // The instrument took the whole package, and no final status came within facts.secondsWaited.
    NoFinalStatus,
    // The instrument could not stage the payload; its final status says why.
    StagingFailed,
    // The instrument could not decompress the package ("Corrupted data!").
    Damaged,
    // The payload does not match the package's digest ("Wrong hash!").
    DigestMismatch,
    // The package names another instrument ("Wrong instrument!").
    WrongIdentity,
    // The instrument trusts no key that signed the package ("Wrong signature!").
    WrongSignature,
};

// What caused an outcome, as far as it is known; each field is empty or zero where it says
// nothing.
struct OutcomeFacts
{
    // How long was waited before giving up.
    int secondsWaited = 0;
    // Bytes the instrument had acknowledged when it ended.
    qint64 bytesTaken = 0;
    // The address tried last, or the one connected to.
    QString address;
    // The system's or the checker's own words, where they say more than the outcome.
    QString detail;
};

// One host's result, once it has ended.
struct HostResult
{
    Outcome outcome = Outcome::NoFinalStatus;
    // The instrument's final status when one came, whether or not it decided the outcome.
    QString finalStatus;
    OutcomeFacts facts;

    bool tookIt() const { return outcome == Outcome::Took; }
};

// Why a push as a whole could not begin, or stopped on this machine's account whatever its hosts'
// outcomes; the fleet's or the job's errorString() says it in one line.
enum class PushFailure {
    None,
    // The status port is taken on this machine: another push may be running.
    StatusPortInUse,
    // Anything else of this machine's: the status port cannot be bound, the payload or the package
    // file cannot be read, the package cannot be spooled.
    LocalFault,
};

// The outcome that an instrument's final status stands for; any final text not known is a
// staging failure.
Outcome outcomeOfFinalStatus(const QString &status);

// Whether the outcome is what a final status said, no more: the status tells it all.
bool isDecidedByStatus(Outcome outcome);

} // namespace Tav::Push
