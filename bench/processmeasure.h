// SPDX-FileCopyrightText: 2026 The tavServer developers
// SPDX-License-Identifier: Apache-2.0

#pragma once

#include <QString>
#include <QStringList>

// One run of a program to its end, as the benchmarks time it.
struct Measure
{
    int exitCode = -1;
    double seconds = 0;
    long peakKiB = 0;
    // User and system time of the child.
    double cpuSeconds = 0;
};

// Runs the program (its path first) with standard output to /dev/null and standard error to
// errorPath (inherited when empty); wait4() gives the child's own peak memory.
Measure measure(const QStringList &command, const QString &errorPath = QString());
