// SPDX-FileCopyrightText: 2026 The tavServer developers
// SPDX-License-Identifier: Apache-2.0

#include "server/signaturecheck.h"

#include "lib/tavconstants.h"
#include "lib/trustedkeys.h"
#include "lib/uploadsignature.h"
#include "server/logging.h"

#include <cstdio>

SignatureCheck checkSignature(const Tav::UploadSignature &signature)
{
    const QString path = QLatin1String(Tav::TrustedKeysPath);
    const Tav::TrustedKeys keys = Tav::readTrustedKeys(path, Tav::KeysFileOwner::RootOnly);
    if (!keys.required())
        return SignatureCheck::NotRequired;
    for (const QString &warning : keys.warnings)
        std::fprintf(stderr, "tavServer: %s: %s\n", qPrintable(path), qPrintable(warning));
    if (keys.state == Tav::TrustedKeys::State::Unreadable) {
        std::fprintf(stderr, "tavServer: cannot read %s: %s; every package is refused\n",
                     qPrintable(path), qPrintable(keys.error));
        return SignatureCheck::Refused;
    }
    if (keys.keys.isEmpty()) {
        std::fprintf(stderr, "tavServer: %s holds no valid key; every package is refused\n",
                     qPrintable(path));
        return SignatureCheck::Refused;
    }
    const Tav::UploadSignature::Verdict verdict = signature.verify(keys);
    qCInfo(lcService, "signature: %s", qPrintable(Tav::verdictText(verdict)));
    return verdict == Tav::UploadSignature::Verdict::Valid ? SignatureCheck::Verified
                                                           : SignatureCheck::Refused;
}
