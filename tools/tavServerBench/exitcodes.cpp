// SPDX-FileCopyrightText: 2026 The tavServer developers
// SPDX-License-Identifier: Apache-2.0

#include "tools/tavServerBench/exitcodes.h"

namespace TavServerBench {

// The help text's exit-code list, built from the ExitCode values so the numbers shown always match
// what main returns; description() appends it to --help.
QString exitCodeHelp()
{
    // Each arg() fills the next lowest %n, so the lines and the arg() calls below must stay in the
    // same order.
    return QStringLiteral("Exit codes:\n"
                          "  %1  every run measured\n"
                          "  %2  a run could not read the package or write into the staging "
                          "folder\n"
                          "  %3  wrong usage\n"
                          "  %4  the staging folder has too little room free for the runs\n"
                          "  %5  the package does not pass the service's checks (damaged, or "
                          "its digest is wrong)\n")
            .arg(int(ExitCode::Ok))
            .arg(int(ExitCode::LocalError))
            .arg(int(ExitCode::UsageError))
            .arg(int(ExitCode::NoRoom))
            .arg(int(ExitCode::PackageRefused));
}

} // namespace TavServerBench
