// SPDX-FileCopyrightText: 2026 The tavServer developers
// SPDX-License-Identifier: Apache-2.0

#pragma once

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

// What the test updater wrote about one start of it.
struct UpdaterRecord
{
    int argc = 0;
    QStringList arguments;
    QString workingDirectory;
    QString inherited;
    qint64 parentPid = 0;
    QString run;
    // How the updater found SIGPIPE and SIGXFSZ: "default", "ignored" or "caught".
    QString sigpipe;
    QString sigxfsz;
    QByteArray stagedBytes;
};

namespace UpdaterRecords {

// Records of updaters started by an earlier service (slow to start, say) are not counted: each
// service start is a run of its own, passed to the service and so to the updater in TAV_TEST_RUN.
void beginRun();
QString currentRun();

// The test updater, named as the service looks it up, alone in TAV_TEST_UPDATER_DIR.
QString program();
// The folder the test updater writes to; it is passed to the service in TAV_TEST_RECORD_DIR.
QString directory();
// Creates the folder empty, writable for a service that runs as another user.
bool reset();
QList<UpdaterRecord> read();
// Waits until at least `count` records exist.
bool waitFor(int count, int timeoutMs = 10000);
// Waits until no program named as the updater runs any more, wherever it was started from; the
// test updater writes its record before it ends. One started for an earlier test would otherwise
// write its record into the next test's fresh folder.
bool waitUntilNoneRuns(int timeoutMs = 10000);

} // namespace UpdaterRecords
