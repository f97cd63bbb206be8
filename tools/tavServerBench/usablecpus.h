// SPDX-FileCopyrightText: 2026 The tavServer developers
// SPDX-License-Identifier: Apache-2.0

#pragma once

namespace TavServerBench {

// The processors this process may run on (its affinity, as taskset or a cgroup's cpuset set it),
// not the machine's: the runs cannot use the others. At least 1.
int usableCpuCount();

} // namespace TavServerBench
