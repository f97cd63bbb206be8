// SPDX-FileCopyrightText: 2026 The tavServer developers
// SPDX-License-Identifier: Apache-2.0

#pragma once

#include "tools/tavSend/exitcodes.h"

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <QVector>

namespace Tav::Ed25519 {
class PrivateKey;
}

namespace Tav::Push {
class FleetPush;
}

namespace TavSend {

struct Invocation;

// What push --report writes once the push has ended: the package, each host as --format json
// has it (tavSend announces nothing, so no announced identity), the verdict and the summary.
// False, with *error, one line, when the report cannot be written.
bool writeSupportReport(const Invocation &invocation, const Tav::Push::FleetPush &fleet,
                        const QStringList &identities, const QVector<QDateTime> &startedAt,
                        const Tav::Ed25519::PrivateKey *key, ExitCode result,
                        const QString &stopError, int skipped, QString *error);

} // namespace TavSend
