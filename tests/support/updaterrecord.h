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
    QByteArray stagedBytes;
};

namespace UpdaterRecords {

// Records of updaters started by an earlier service (slow to start, say) are not counted: each
// service start is a run of its own, passed to the service and so to the updater in TAV_TEST_RUN.
void beginRun();
QString currentRun();

// The folder the test updater writes to; it is passed to the service in TAV_TEST_RECORD_DIR.
QString directory();
// Creates the folder empty, writable for a service that runs as another user.
bool reset();
QList<UpdaterRecord> read();
// Waits until at least `count` records exist.
bool waitFor(int count, int timeoutMs = 10000);

} // namespace UpdaterRecords
