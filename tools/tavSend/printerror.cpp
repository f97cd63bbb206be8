// SPDX-FileCopyrightText: 2026 The tavServer developers
// SPDX-License-Identifier: Apache-2.0

#include "printerror.h"

#include <QString>

#include <cstdio>

namespace TavSend {

void printError(const QString &line)
{
    std::fprintf(stderr, "tavSend: %s\n", line.toLocal8Bit().constData());
}

} // namespace TavSend
