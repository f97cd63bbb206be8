// SPDX-FileCopyrightText: 2026 The tavServer developers
// SPDX-License-Identifier: Apache-2.0

#include "tests/support/updaterrecord.h"

#include "lib/tavconstants.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTest>

namespace UpdaterRecords {

namespace {
// Counts the calls to beginRun(); before the first call currentRun() is "0".
int g_run = 0;
}

void beginRun()
{
    ++g_run;
}

QString currentRun()
{
    return QString::number(g_run);
}

QString program()
{
    // TAV_TEST_UPDATER_DIR is a string literal joined with "/" at compile time, so the path is
    // fixed when the tests are built.
    return QLatin1String(TAV_TEST_UPDATER_DIR "/") + QLatin1String(Tav::UpdaterProgram);
}

QString directory()
{
    return QStringLiteral("/mnt/records");
}

bool reset()
{
    // The result is ignored because the folder may not exist yet; removing it first keeps records
    // of earlier tests out of this one.
    QDir(directory()).removeRecursively();
    // False when either the folder cannot be created or its permissions cannot be set.
    return QDir().mkpath(directory())
            && QFile::setPermissions(directory(), QFileDevice::Permissions(0x7777));
}

QList<UpdaterRecord> read()
{
    QList<UpdaterRecord> records;
    // Only regular files ending in .record, sorted by name, so the returned order follows the file
    // names.
    const QStringList names
            = QDir(directory()).entryList({ QStringLiteral("*.record") }, QDir::Files, QDir::Name);
    for (const QString &name : names) {
        QFile file(directory() + QLatin1Char('/') + name);
        // A record that cannot be opened is skipped without error.
        if (!file.open(QIODevice::ReadOnly))
            continue;
        UpdaterRecord record;
        const QList<QByteArray> lines = file.readAll().split('\n');
        for (const QByteArray &line : lines) {
            // Lines without '=' are skipped, including the empty piece after a final line feed;
            // unknown keys are ignored, each "arg" line is appended in order, and any other
            // repeated key keeps its last value.
            const int equals = line.indexOf('=');
            if (equals < 0)
                continue;
            const QByteArray key = line.left(equals);
            const QString value = QString::fromUtf8(line.mid(equals + 1));
            if (key == "argc")
                record.argc = value.toInt();
            else if (key == "arg")
                record.arguments.append(value);
            else if (key == "cwd")
                record.workingDirectory = value;
            else if (key == "inherited")
                record.inherited = value;
            else if (key == "ppid")
                record.parentPid = value.toLongLong();
            else if (key == "run")
                record.run = value;
            else if (key == "sigpipe")
                record.sigpipe = value;
            else if (key == "sigxfsz")
                record.sigxfsz = value;
        }
        // "x.record" pairs with "x.staged"; when that file cannot be opened, stagedBytes stays
        // empty.
        QFile staged(file.fileName().replace(QLatin1String(".record"), QLatin1String(".staged")));
        if (staged.open(QIODevice::ReadOnly))
            record.stagedBytes = staged.readAll();
        // Records from another run, or with no run line at all, are dropped, so only updaters
        // started for the current service count.
        if (record.run == currentRun())
            records.append(record);
    }
    return records;
}

bool waitFor(int count, int timeoutMs)
{
    // qWaitFor processes events between checks, and each check rereads every record file.
    return QTest::qWaitFor([count] { return read().size() >= count; }, timeoutMs);
}

bool waitUntilNoneRuns(int timeoutMs)
{
    const QString updater = QLatin1String(Tav::UpdaterProgram);
    const auto running = [&updater] {
        // The service reports only after the updater has been executed, so it shows up here; by
        // name, so that a copy started from a wrong folder counts too.
        const QStringList pids = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs);
        // Entries of /proc that are not processes, or whose exe link cannot be read, give an empty
        // target and are skipped.
        for (const QString &pid : pids) {
            const QString exe = QFileInfo(QLatin1String("/proc/") + pid + QLatin1String("/exe"))
                                        .symLinkTarget();
            // Only the file name is compared, so a copy started from any folder counts.
            if (!exe.isEmpty() && QFileInfo(exe).fileName() == updater)
                return true;
        }
        return false;
    };
    // True as soon as no such process is found; false when one still runs at the timeout.
    return QTest::qWaitFor([&running] { return !running(); }, timeoutMs);
}

} // namespace UpdaterRecords
