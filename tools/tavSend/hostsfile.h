// SPDX-FileCopyrightText: 2026 The tavServer developers
// SPDX-License-Identifier: Apache-2.0

#pragma once

#include "tools/tavSend/exitcodes.h"

class QString;

namespace TavSend {

struct Invocation;

// Adds the hosts of --hosts FILE ("-": standard input) to the invocation's: one a line, the host
// first, then, after a blank, the identity of its instrument as --instrument takes it (it may hold
// blanks itself); blank lines and comments, from a '#' at the start or after a blank, are
// ignored. LocalError when the file cannot be read, UsageError for a line whose host is not valid
// or given before, with *error naming the file and the line; Ok otherwise.
ExitCode readHostsFile(Invocation &invocation, QString *error);

} // namespace TavSend
