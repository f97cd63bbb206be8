// SPDX-FileCopyrightText: 2026 The tavServer developers
// SPDX-License-Identifier: Apache-2.0

#include "tests/support/tavsendrun.h"

#include "tests/support/serviceprocess.h"
#include "tests/support/undertest.h"

#include <QProcess>

QStringList tavSendCommand()
{
    // With no emulator, the list holds only the tavSend path.
    return ServiceProcess::emulatorCommand() << UnderTest::send();
}

void startTavSend(QProcess &process, const QStringList &arguments)
{
    QStringList command = tavSendCommand();
    // The first element is the program; the rest of the command goes before the caller's
    // arguments.
    const QString program = command.takeFirst();
    process.start(program, command + arguments);
}

ToolRun runTavSend(const QStringList &arguments, int timeoutMs, const QString &temporaryFolder)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // Only TMPDIR differs from the test's own environment; it redirects tavSend's temporary files.
    environment.insert(QStringLiteral("TMPDIR"), temporaryFolder);
    QStringList command = tavSendCommand();
    const QString program = command.takeFirst();
    return runTool(program, command + arguments, timeoutMs, environment);
}
