// SPDX-FileCopyrightText: 2026 The tavServer developers
// SPDX-License-Identifier: Apache-2.0

#include "tools/tavAnnounce/instrumentfacts.h"

#include "lib/instrumentidentity.h"
#include "lib/trustedkeys.h"

#include <QFileInfo>

namespace TavAnnounce {

QStringList FactSources::watchedPaths() const
{
    QStringList paths;
    for (const QString &file : { identityFile, trustedKeysFile, toolBoardMarker }) {
        const QFileInfo info(file);
        paths << info.absoluteFilePath() << info.absolutePath();
    }
    paths.removeDuplicates();
    return paths;
}

Tav::InstrumentAnnouncement readInstrumentFacts(const FactSources &sources)
{
    Tav::InstrumentAnnouncement facts;
    facts.txtVersion = Tav::InstrumentAnnouncement::CurrentTxtVersion;

    if (sources.announceIdentity) {
        QString problem;
        const QString identity = Tav::readIdentityFile(sources.identityFile, &problem);
        // The service reads a missing file, and one it cannot read, as an empty identity; only
        // the first is said, the second is left unsaid rather than guessed.
        if (problem.isEmpty() && identity.isEmpty() && !QFileInfo::exists(sources.identityFile))
            facts.identityFileMissing = true;
        else if (problem.isEmpty())
            facts.identity = identity.toLatin1();
    }

    facts.toolBoard = QFileInfo::exists(sources.toolBoardMarker);

    const Tav::TrustedKeys keys
            = Tav::readTrustedKeys(sources.trustedKeysFile, Tav::KeysFileOwner::RootOnly);
    facts.signaturesRequired = keys.required();
    // As tavSend and the service's log show them.
    QStringList ids;
    if (keys.state == Tav::TrustedKeys::State::Read) {
        for (const Tav::TrustedKey &key : keys.keys)
            ids.append(QString::fromLatin1(key.keyId.toHex()));
        ids.removeDuplicates();
    }
    facts.trustedKeyIds = ids;
    return facts;
}

} // namespace TavAnnounce
