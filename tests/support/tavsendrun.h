// SPDX-FileCopyrightText: 2026 The tavServer developers
// SPDX-License-Identifier: Apache-2.0

#pragma once

#include "tests/support/tavsendexit.h"
#include "tests/support/toolrun.h"

#include <QString>
#include <QStringList>

class QProcess;

// The tavSend under test (UnderTest::send()), with the emulator in front of it when it is another
// build's ARM binary.
QStringList tavSendCommand();
void startTavSend(QProcess &process, const QStringList &arguments);

// Runs tavSend to its end. The sender is another machine than the instrument: its temporary files,
// where a push keeps the package, go to a folder of its own, not to the instrument's /tmp.
ToolRun runTavSend(const QStringList &arguments, int timeoutMs = 60000,
                   const QString &temporaryFolder = SenderDir);
