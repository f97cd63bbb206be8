// SPDX-FileCopyrightText: 2026 The tavServer developers
// SPDX-License-Identifier: Apache-2.0

#pragma once

#include "lib/instrumentannouncement.h"

#include <QString>
#include <QStringList>

namespace TavAnnounce {

// Where the service finds what the announcement tells: the same files, read the same way.
struct FactSources
{
    QString identityFile;
    QString trustedKeysFile;
    // Relative to the working directory, which the unit sets to the service's.
    QString toolBoardMarker;
    // Off: the identity is not announced at all (neither identity= nor noidentity).
    bool announceIdentity = true;

    // The paths that, when they change, may change the announcement.
    QStringList watchedPaths() const;
};

// What the instrument's files say now, as the service would read them.
Tav::InstrumentAnnouncement readInstrumentFacts(const FactSources &sources);

} // namespace TavAnnounce
