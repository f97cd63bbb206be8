// SPDX-FileCopyrightText: 2026 The tavServer developers
// SPDX-License-Identifier: Apache-2.0

#include "server/signaturecheck.h"

#include "lib/tavconstants.h"
#include "lib/trustedkeys.h"
#include "lib/uploadsignature.h"
#include "server/logging.h"
#include "server/standarderror.h"

// Called again for each package, so the trusted-keys file is read afresh every time; the RootOnly
// owner rule is passed to the reader. Without a file that requires keys, the function returns
// before printing any warning.
SignatureCheck checkSignature(const Tav::UploadSignature &signature)
{
    const QString path = QLatin1String(Tav::TrustedKeysPath);
    const Tav::TrustedKeys keys = Tav::readTrustedKeys(path, Tav::KeysFileOwner::RootOnly);
    if (!keys.required())
        return SignatureCheck::NotRequired;
    // Warnings go to standard error but refuse nothing on their own; only an unreadable file or
    // one with no valid key refuses before the signature is verified.
    for (const QString &warning : keys.warnings)
        StandardError::writeLine(path + QLatin1String(": ") + warning);
    if (keys.state == Tav::TrustedKeys::State::Unreadable) {
        StandardError::writeLine(QStringLiteral("cannot read %1: %2; every package is refused")
                                         .arg(path, keys.error));
        return SignatureCheck::Refused;
    }
    if (keys.keys.isEmpty()) {
        StandardError::writeLine(
                QStringLiteral("%1 holds no valid key; every package is refused").arg(path));
        return SignatureCheck::Refused;
    }
    const Tav::UploadSignature::Verdict verdict = signature.verify(keys);
    qCInfo(lcService, "signature: %s", qPrintable(Tav::verdictText(verdict)));
    // Any verdict other than Valid, whatever its kind, comes out as Refused.
    return verdict == Tav::UploadSignature::Verdict::Valid ? SignatureCheck::Verified
                                                           : SignatureCheck::Refused;
}
