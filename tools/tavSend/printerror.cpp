// SPDX-FileCopyrightText: 2026 The tavServer developers
// SPDX-License-Identifier: Apache-2.0

#include "tools/tavSend/printerror.h"

#include "push/visibletext.h"

#include <QString>

#include <cstdio>

namespace TavSend {

void printError(const QString &line)
{
    // A file name or a text from elsewhere in it cannot break the line or drive the terminal.
    std::fprintf(stderr, "tavSend: %s\n", Tav::Push::escapedText(line).toLocal8Bit().constData());
}

} // namespace TavSend
