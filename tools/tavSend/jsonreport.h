// SPDX-FileCopyrightText: 2026 The tavServer developers
// SPDX-License-Identifier: Apache-2.0

#pragma once

#include "push/exitcodes.h"

#include <QByteArray>
#include <QString>

namespace Tav::Push {
class FleetPush;
class PushSession;
} // namespace Tav::Push

namespace TavSend {

// What push --format json prints: JSON Lines, each object one line of compact JSON. The field
// names are part of tavSend's interface, like its exit codes: fields may be added, none renamed.

// One host's outcome, once it has one: host, address, port, identity (null when the package was
// made before), exit_code, outcome, cause, status (null when no final status came), bytes,
// seconds.
QByteArray hostRecord(const Tav::Push::PushSession &session, const QString &identity);

// The last line of a run: the hosts and how many took the update (none when the push could not
// begin), the run's exit_code and outcome, and the error that stopped it, or null.
QByteArray summaryRecord(const Tav::Push::FleetPush *fleet, Tav::Push::ExitCode result,
                         const QString &error);

} // namespace TavSend
