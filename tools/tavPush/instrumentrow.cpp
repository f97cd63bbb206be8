// SPDX-FileCopyrightText: 2026 The tavServer developers
// SPDX-License-Identifier: Apache-2.0

#include "tools/tavPush/instrumentrow.h"

#include <QCoreApplication>

namespace TavPush {

// Clears the field and the problem first, so a choice of form None leaves both empty and
// identityUsable false.
void InstrumentRow::setIdentity(const Tav::Push::IdentityChoice &choice)
{
    identity = choice;
    field.clear();
    identityProblem.clear();
    if (!hasIdentity())
        return;
    if (identity.isTrap()) {
        identityProblem = QCoreApplication::translate(
                "TavPush::InstrumentRow",
                "has a line feed before its end: the service reads one line, so it can never "
                "match (choose Exact text to send it as it is)");
        return;
    }
    // Reached only for a choice that is not a trap: resolve fills the field, or its error becomes
    // the row's problem.
    QString error;
    if (!identity.resolve(&field, &error))
        identityProblem = error;
}

} // namespace TavPush
