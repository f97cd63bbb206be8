// SPDX-FileCopyrightText: 2026 The tavServer developers
// SPDX-License-Identifier: Apache-2.0

#pragma once

#include "tools/tavSend/commandline.h"
#include "tools/tavSend/exitcodes.h"

#include <chrono>

namespace TavSend {

// discover: browses the local link for instruments that announce the upload service for the
// given time, then prints one line for each still there: its instance name, host name,
// addresses, announced identity and trust (text); one JSON object (json); or its host and
// identity as push --hosts reads them (hosts). NoInstrumentFound when none answered,
// CannotBrowse without a DNS-SD daemon.
ExitCode runDiscover(std::chrono::seconds timeout, Invocation::Format format);

} // namespace TavSend
