// SPDX-FileCopyrightText: 2026 The tavServer developers
// SPDX-License-Identifier: Apache-2.0

#pragma once

#include "tools/tavSend/exitcodes.h"

#include <QByteArray>
#include <QJsonObject>
#include <QString>

class QDateTime;

namespace Tav::Push {
class FleetPush;
class PushSession;
} // namespace Tav::Push

namespace TavSend {

// What push --format json prints: JSON Lines, each object one line of compact JSON. The field
// names are part of tavSend's interface, like its exit codes: fields may be added, none renamed.

// One host's outcome, once it has one: host, address, port, identity (null when the package was
// made before), exit_code, outcome, cause, status (null when no final status came), bytes,
// seconds, attempts (0 for a host not started), started (when its first attempt began, in UTC,
// ISO 8601 with milliseconds; null for a host not started).
QJsonObject hostObject(const Tav::Push::FleetPush &fleet, int host, const QString &identity,
                       const QDateTime &started);

// The object as one line of compact JSON, line feed included.
QByteArray jsonLine(const QJsonObject &object);

// The last line of a run: the hosts and how many took the update, how many were not started and
// how many were skipped because the record (--state) says they took this package (none when the
// push could not begin), the run's exit_code and outcome, why it ended ("done", "canary",
// "failure-limit", "signal"; null when it could not begin), and the error that stopped it, or
// null.
QByteArray summaryRecord(const Tav::Push::FleetPush *fleet, ExitCode result, const QString &error,
                         int skipped = 0);
// The same as an object.
QJsonObject summaryObject(const Tav::Push::FleetPush *fleet, ExitCode result, const QString &error,
                          int skipped = 0);

} // namespace TavSend
