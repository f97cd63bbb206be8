// SPDX-FileCopyrightText: 2026 The tavServer developers
// SPDX-License-Identifier: Apache-2.0

#pragma once

#include <QString>
#include <QStringList>

namespace Tav::Push {
class RolloutRecord;
}

namespace TavSend {

struct Invocation;

// What a push with --state carries on from: the record, its package's digest, and the hosts left.
struct ResumedRun
{
    // The MD5 of the payload, in hex; with --package, of the package file.
    QString md5;
    // Hosts left out because the record says they took this very package.
    int skipped = 0;
    // The record held another package's hosts, and was emptied.
    bool startedAnew = false;
};

// Reads the record for this push: a record of another package is emptied; the hosts that took
// this one (the same digest and, for each host, the same identity) are taken out of the
// invocation's hosts and of identities. False, with *error, when the record cannot be used.
bool resumeFrom(Tav::Push::RolloutRecord &record, Invocation &invocation, QStringList &identities,
                ResumedRun *run, QString *error);

} // namespace TavSend
