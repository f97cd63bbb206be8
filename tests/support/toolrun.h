// SPDX-FileCopyrightText: 2026 The tavServer developers
// SPDX-License-Identifier: Apache-2.0

#pragma once

#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

// One run of a command-line program, to its end, as a user at a shell would see it.
struct ToolRun
{
    bool finished = false;
    int exitCode = -1;
    QString out;
    QString err;

    QString describe() const
    {
        return QStringLiteral("exit %1\n--- stdout\n%2--- stderr\n%3").arg(exitCode).arg(out, err);
    }
};

class QProcess;

// Runs the program while this process's event loop keeps running; kills it after the timeout.
ToolRun runTool(const QString &program, const QStringList &arguments, int timeoutMs = 60000,
                const QProcessEnvironment &environment = QProcessEnvironment::systemEnvironment());

// The same in a process set up by the caller (a session of its own, say).
ToolRun runToolIn(QProcess &process, const QString &program, const QStringList &arguments,
                  int timeoutMs, const QProcessEnvironment &environment);
