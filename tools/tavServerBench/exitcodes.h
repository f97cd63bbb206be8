// SPDX-FileCopyrightText: 2026 The tavServer developers
// SPDX-License-Identifier: Apache-2.0

#pragma once

#include <QString>

namespace TavServerBench {

// What tavServerBench tells a script; --help lists them.
enum class ExitCode : int {
    Ok = 0,
    LocalError = 1, // a run could not read the package or write into the staging folder
    UsageError = 2,
    NoRoom = 3, // the staging folder has less room free than the runs need
    PackageRefused = 4, // the package given does not pass the service's checks
};

QString exitCodeHelp();

} // namespace TavServerBench
