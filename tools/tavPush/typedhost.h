// SPDX-FileCopyrightText: 2026 The tavServer developers
// SPDX-License-Identifier: Apache-2.0

#pragma once

#include <QString>

namespace TavPush {

// Why the text typed or pasted as a host is none, in words that say what a host is: a web address,
// a name with spaces, then whatever a push refuses (Tav::Push::hostProblem); empty when it may be
// one.
QString typedHostProblem(const QString &host);

} // namespace TavPush
