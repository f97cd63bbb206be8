// SPDX-FileCopyrightText: 2026 The tavServer developers
// SPDX-License-Identifier: Apache-2.0

#include "tools/tavSend/inspectcommand.h"

#include "push/packageinspection.h"
#include "tools/tavSend/printerror.h"

#include <cstdio>

namespace TavSend {

using namespace Tav::Push;

ExitCode runInspect(const QString &path, const QString &identity, const QString &trustedPath,
                    bool quiet)
{
    const PackageInspection inspection = inspectPackage(path, identity, trustedPath);
    // A trusted-keys file that holds a private key overrides the package's verdict with
    // UsageError; otherwise the exit code follows the inspection's outcome.
    const ExitCode code = inspection.trustedIsPrivateKey ? ExitCode::UsageError
                                                         : exitCodeOf(inspection.outcome);
    // Warnings about the trusted-keys file go to standard error even when quiet.
    for (const QString &warning : inspection.trustedWarnings)
        printError(warning);
    if (!inspection.error.isEmpty()) {
        printError(inspection.error);
        // With an error, the listing is not printed, whatever quiet says.
        return code;
    }
    if (quiet)
        return code;
    // Each label gets a colon and is left-aligned in 13 columns, so the values line up in one
    // column.
    for (const auto &line : inspection.lines)
        std::printf("%-13s %s\n", (line.first + QLatin1Char(':')).toLocal8Bit().constData(),
                    line.second.toLocal8Bit().constData());
    return code;
}

} // namespace TavSend
