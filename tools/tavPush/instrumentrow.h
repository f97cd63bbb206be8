// SPDX-FileCopyrightText: 2026 The tavServer developers
// SPDX-License-Identifier: Apache-2.0

#pragma once

#include "push/hostprogress.h"
#include "push/identitychoice.h"
#include "push/instrumentbrowser.h"
#include "push/outcome.h"

#include <QString>

namespace TavPush {

// One instrument of the window's table: where it is, what it is called, where the row comes from,
// and how its last push went.
struct InstrumentRow
{
    enum class Phase { Idle, Waiting, Started, Finished };

    QString host;
    Tav::Push::IdentityChoice identity;
    // The instrument field the identity gives, or why it gives none; set with the identity.
    QString field;
    QString identityProblem;
    bool checked = false;
    // Given by the user or pushed to: kept between runs.
    bool remembered = false;
    // Announcing itself on the local link now, as this.
    bool found = false;
    Tav::Push::FoundInstrument announcement;
    // The identity is what the instrument announces, not one given by the technician.
    bool identityAnnounced = false;
    // Why the next push may not be taken, said before a byte is sent; empty: nothing to say.
    QStringList verdicts;

    Phase phase = Phase::Idle;
    Tav::Push::HostProgress progress;
    QString status;
    Tav::Push::HostResult result;
    bool cancelled = false;
    double seconds = 0;
    // The outcome is of a push before the last one, or of another package: shown, but muted.
    bool earlier = false;

    // Sets the identity and reads what it gives (an identity file is read now).
    void setIdentity(const Tav::Push::IdentityChoice &choice);
    // The identity the instrument announces, in the form a technician would give it; None where
    // it announces none.
    static Tav::Push::IdentityChoice announcedIdentity(const Tav::Push::FoundInstrument &found);
    // Whether a package can be built for it: it has an identity that gives a field.
    bool hasIdentity() const { return identity.form != Tav::Push::IdentityChoice::Form::None; }
    bool identityUsable() const { return hasIdentity() && identityProblem.isEmpty(); }
    bool hasFailed() const { return phase == Phase::Finished && !earlier && !result.tookIt(); }
};

} // namespace TavPush
