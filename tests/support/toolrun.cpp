// SPDX-FileCopyrightText: 2026 The tavServer developers
// SPDX-License-Identifier: Apache-2.0

#include "tests/support/toolrun.h"

#include <QProcess>
#include <QTest>

ToolRun runTool(const QString &program, const QStringList &arguments, int timeoutMs,
                const QProcessEnvironment &environment)
{
    QProcess process;
    // A plain QProcess; runToolIn() does the work.
    return runToolIn(process, program, arguments, timeoutMs, environment);
}

ToolRun runToolIn(QProcess &process, const QString &program, const QStringList &arguments,
                  int timeoutMs, const QProcessEnvironment &environment)
{
    process.setProcessEnvironment(environment);
    process.start(program, arguments);
    ToolRun run;
    // If the program cannot start, the result has finished false, exitCode -1 and the reason in
    // err.
    if (!process.waitForStarted(10000)) {
        run.err = process.errorString();
        return run;
    }
    run.finished
            = QTest::qWaitFor([&] { return process.state() == QProcess::NotRunning; }, timeoutMs);
    if (!run.finished) {
        // After a kill the exit status is not NormalExit, so exitCode becomes -1.
        process.kill();
        process.waitForFinished(5000);
    }
    run.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    // Output is read only at the end; the buffers hold everything gathered during the wait.
    run.out = QString::fromLocal8Bit(process.readAllStandardOutput());
    run.err = QString::fromLocal8Bit(process.readAllStandardError());
    return run;
}
