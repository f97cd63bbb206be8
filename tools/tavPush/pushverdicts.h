// SPDX-FileCopyrightText: 2026 The tavServer developers
// SPDX-License-Identifier: Apache-2.0

#pragma once

#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

namespace TavPush {

class InstrumentModel;

// What is pushed, as far as the verdicts need it.
struct PushedPackage
{
    // A package file names its instrument itself; null for a payload built for each row.
    QString namedInstrument;
    // The key id that signs it, as tavSend shows key ids; empty when it is not signed.
    QString keyId;
    // Signed by a key whose id is not known yet (an encrypted one): no trust is judged.
    bool keyUnknown = false;
};

// Before a byte is sent, why each of the rows may not take the package: what it announces of its
// identity and trust, and an address that is loopback, this machine's own, another row's, or an
// announced port that is not the upload port. Rows with nothing to say are left out. What is
// announced may be forged: the instrument's own check stays the authority.
QMap<int, QStringList> pushVerdicts(const InstrumentModel &model, const QList<int> &rows,
                                    const PushedPackage &package);

} // namespace TavPush
