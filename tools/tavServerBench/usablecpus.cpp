// SPDX-FileCopyrightText: 2026 The tavServer developers
// SPDX-License-Identifier: Apache-2.0

#include "tools/tavServerBench/usablecpus.h"

#include <QThread>
#include <QtGlobal>

#include <sched.h>

namespace TavServerBench {

int usableCpuCount()
{
    // Qt 5's idealThreadCount() counts the online processors, whatever the affinity.
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof set, &set) == 0)
        return qMax(1, CPU_COUNT(&set));
    // More processors than a cpu_set_t holds, or no such call: the machine's count.
    return qMax(1, QThread::idealThreadCount());
}

} // namespace TavServerBench
