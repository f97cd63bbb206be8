// SPDX-FileCopyrightText: 2026 The tavServer developers
// SPDX-License-Identifier: Apache-2.0

#include "tests/support/inmemorypackagestep.h"

#include "lib/tavconstants.h"

#include <QCryptographicHash>
#include <QDataStream>

InMemoryOutcome inMemoryPackageStep(const QByteArray &upload, const QString &identity,
                                    bool toolBoardOn)
{
    InMemoryOutcome outcome;
    // qUncompress() gives an empty array for data it cannot inflate; that counts as corruption,
    // and the tool board is then never asked.
    outcome.package = qUncompress(upload);
    if (outcome.package.isEmpty()) {
        outcome.status = QLatin1String(Tav::Status::CorruptedData);
        return outcome;
    }
    {
        QDataStream stream(outcome.package);
        stream.setVersion(Tav::PackageStreamVersion);
        // The fields are read in the package's order: instrument, payload, then digest.
        stream >> outcome.instrument >> outcome.payload >> outcome.digest;
    }
    outcome.toolBoardAsked = true;
    // The identity is checked first, and only while the tool board is off; a package that passes
    // both checks reaches staging with a null status.
    if (!toolBoardOn && outcome.instrument != identity)
        outcome.status = QLatin1String(Tav::Status::WrongInstrument);
    else if (QCryptographicHash::hash(outcome.payload, QCryptographicHash::Md5) != outcome.digest)
        outcome.status = QLatin1String(Tav::Status::WrongHash);
    else
        outcome.reachesStaging = true;
    return outcome;
}
