// SPDX-FileCopyrightText: 2026 The tavServer developers
// SPDX-License-Identifier: Apache-2.0

#include "tools/tavPush/refusalwords.h"

#include "tools/tavPush/instrumentmodel.h"

#include <QCoreApplication>

namespace TavPush {

using Tav::Push::PushJob;

QString refusalWords(const PushJob::Refusal &refusal, const InstrumentModel &model,
                     const QList<int> &rows)
{
    // Translated in the context "TavPush::Refusal".
    auto tr = [](const char *text) {
        return QCoreApplication::translate("TavPush::Refusal", text);
    };
    // A refusal's host index counts the checked hosts, so it maps to a model row through rows.
    auto hostOf = [&](int host) { return model.instrument(rows.at(host)).host; };
    switch (refusal.kind) {
    case PushJob::Refusal::Kind::NoInstrument: {
        const InstrumentRow &row = model.instrument(rows.at(refusal.host));
        // The row's own identity problem is shown when it has one; otherwise the technician is
        // asked to give an identity.
        if (!row.identityProblem.isEmpty())
            return tr("The identity of %1 %2.").arg(row.host, row.identityProblem);
        return tr("%1 has no identity yet: select it and give its identity below.").arg(row.host);
    }
    case PushJob::Refusal::Kind::PackageAsPayload:
        return tr("This file is an update package already: choose it again as a package file.");
    case PushJob::Refusal::Kind::UnopenableKey:
        // The key's file and what is wrong with it, in the words the other tools use too.
        return refusal.detail;
    case PushJob::Refusal::Kind::SharedAddress:
        // The host that came first is named first.
        return tr("%1 and %2 are one address (%3): push to one of them, then to the other.")
                .arg(hostOf(refusal.otherHost), hostOf(refusal.host), refusal.address);
    }
    // A kind not handled above gives an empty text.
    return QString();
}

} // namespace TavPush
