// SPDX-FileCopyrightText: 2026 The tavServer developers
// SPDX-License-Identifier: Apache-2.0

#pragma once

#include "tools/tavSend/exitcodes.h"

#include <QString>

namespace Tav::Push {
class FleetPush;
class PushSession;
} // namespace Tav::Push

namespace TavSend {

// A host's exit code, from its outcome.
ExitCode exitCodeOf(const Tav::Push::PushSession &session);

// What decided a finished host's outcome, in tavSend's words: what the final status means ("the
// package names another instrument ..."), or what went wrong ("name not found", "connection timed
// out after 60 s", "reset after 12.0 MiB were taken").
QString causeOf(const Tav::Push::PushSession &session);

// What the summary table shows: the final status when it decided, else the cause.
QString summaryTextOf(const Tav::Push::PushSession &session);

// One sentence on the whole run: for one host its cause, or on success the size, time and rate;
// for several, how many failed and the worst of them.
QString verdictOf(const Tav::Push::FleetPush &fleet);

} // namespace TavSend
