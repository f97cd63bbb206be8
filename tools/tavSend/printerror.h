// SPDX-FileCopyrightText: 2026 The tavServer developers
// SPDX-License-Identifier: Apache-2.0

#pragma once

class QString;

namespace TavSend {

// Reports a failure to the engineer: one line on standard error, named after the tool, its control
// characters made visible.
void printError(const QString &line);

} // namespace TavSend
