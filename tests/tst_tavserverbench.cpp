// SPDX-FileCopyrightText: 2026 The tavServer developers
// SPDX-License-Identifier: Apache-2.0
// tavServerBench as an integrator runs it on the instrument: the real program (the target build's,
// through its emulator, in a tree pointed at one), a real package file or its own generated ones,
// a real /tmp of a size the test chooses, and a user without privileges.
#include "lib/tavconstants.h"
#include "tests/support/qtpackage.h"
#include "tests/support/sandbox.h"
#include "tests/support/serviceprocess.h"
#include "tests/support/testfiles.h"
#include "tests/support/toolrun.h"
#include "tests/support/undertest.h"

#include <QDir>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <climits>
#include <csignal>
#include <sched.h>
#include <unistd.h>

namespace {

// Runs the benchmark tool as a separate process against package files the tests write, or against
// packages it generates itself, then parses the table it prints and checks every row. Each test
// starts from a reset /tmp that holds only a staging file with known content. Each ends by
// checking that /tmp again holds just that file, with its bytes unchanged. Helpers build the
// command line: an optional prefix such as setpriv or taskset, then the emulator command and the
// tool, then the arguments. Data-driven slots cover refused packages, usage errors, a /tmp too
// small for the runs, and signals sent in the middle of a run.
constexpr int MiB = 1024 * 1024;
// Generous: every row is a run of its own, and under the emulator each is slow.
constexpr int ToolTimeoutMs = 600000;

// Written into the staging file before each test; verifyTmpUntouched compares the file against it
// to show that the tool wrote beside the file and never into it.
const QByteArray PreviousStaging = QByteArrayLiteral("the package staged before");

// Its processor figures and memory are the tool's to judge; the test checks that they are there.
struct Row
{
    // True when the line starts with "*", which the table uses to mark the backend and thread
    // count the service itself uses.
    bool service = false;
    QString package;
    QString backend;
    int threads = 0;
    double megabytesPerSecond = 0;
    double peakMiB = 0;
};

// Keeps only the lines that match the table's shape, in output order, so headings and the verdict
// line are dropped. Example: "* update.tav 6 MiB  zlib  2  123.4  0.56  7.8" gives service true,
// package "update.tav 6 MiB", backend zlib, 2 threads, 123.4 and a peak of 7.8. The two-decimal
// column between them is matched but not kept.
QVector<Row> tableRows(const QString &out)
{
    // Static, so the pattern is built once for all calls. The greedy name group gives back only
    // the last run of spaces before the backend, so package labels may themselves contain spaces.
    static const QRegularExpression row(QStringLiteral(
            R"(^([* ]) (.*\S)\s+(zlib|ISA-L)\s+(\d+)\s+(\d+\.\d)\s+\d+\.\d\d\s+(\d+\.\d)$)"));
    QVector<Row> rows;
    for (const QString &line : out.split(QLatin1Char('\n'))) {
        const QRegularExpressionMatch match = row.match(line);
        if (match.hasMatch())
            rows.append({ match.captured(1) == QLatin1String("*"), match.captured(2),
                          match.captured(3), match.captured(4).toInt(),
                          match.captured(5).toDouble(), match.captured(6).toDouble() });
    }
    return rows;
}

// The backends the tool under test holds, the service's first, as the table names them.
QStringList expectedBackends()
{
    const QString service = UnderTest::inflateBackend();
    // The service's "isal" appears as "ISA-L" in the table, and any other value as "zlib".
    QStringList backends { service == QLatin1String("isal") ? QStringLiteral("ISA-L")
                                                            : QStringLiteral("zlib") };
    // A service on ISA-L always expects zlib as the second backend, while a service on zlib
    // expects ISA-L only when the build holds it. The list therefore has one or two entries, the
    // service's first.
    if (service == QLatin1String("isal"))
        backends.append(QStringLiteral("zlib"));
    else if (UnderTest::hasIsal())
        backends.append(QStringLiteral("ISA-L"));
    return backends;
}

QStringList tmpEntries()
{
    // Lists hidden and system entries too, so nothing the tool leaves in /tmp can escape notice.
    // The project's own sandbox entries are removed, so after a clean run only the staging file's
    // name remains.
    QStringList entries = QDir(QStringLiteral("/tmp"))
                                  .entryList(QDir::AllEntries | QDir::System | QDir::Hidden
                                             | QDir::NoDotAndDotDot);
    for (const QString &name : Sandbox::projectEntriesIn(QStringLiteral("/tmp")))
        entries.removeAll(name);
    return entries;
}

// Whether the process holds a file of /tmp open other than the staging file: the package it made.
bool holdsAFileInTmp(qint64 pid)
{
    // Reads the link target of each of the process's descriptors under /proc, so a file the tool
    // opened and already unlinked is still found while it is held.
    const QDir descriptors(QStringLiteral("/proc/%1/fd").arg(pid));
    for (const QString &fd :
         descriptors.entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot)) {
        // Zeroed, and readlink is given one byte less than the buffer, because readlink does not
        // terminate the target it writes; the string compares below need the terminator.
        char target[PATH_MAX] = {};
        const QByteArray link = QFile::encodeName(descriptors.filePath(fd));
        // An unnamed file reads as "/tmp/#12 (deleted)".
        if (::readlink(link.constData(), target, sizeof target - 1) > 0
            && qstrncmp(target, "/tmp/", 5) == 0 && qstrcmp(target, Tav::StagingFilePath) != 0)
            return true;
    }
    return false;
}

QStringList benchCommand()
{
    return ServiceProcess::emulatorCommand() << UnderTest::bench();
}

// The first word of the joined command becomes the program and the rest its arguments. With prefix
// {taskset, -c, "0"}, taskset is started and runs the emulator command and the tool under it.
ToolRun runBench(const QStringList &arguments, const QStringList &prefix = {})
{
    QStringList command = prefix + benchCommand() + arguments;
    const QString program = command.takeFirst();
    return runTool(program, command, ToolTimeoutMs);
}

} // namespace

class tst_TavServerBench : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void measuresAPackageFile();
    void measuresGeneratedPackages();
    void runsAsAnyUser();
    void countsTheCoresItMayUse_data();
    void countsTheCoresItMayUse();
    void refusesWhatTheServiceRefuses_data();
    void refusesWhatTheServiceRefuses();
    void refusesWithoutRoom_data();
    void refusesWithoutRoom();
    void usageErrors_data();
    void usageErrors();
    void endedByASignalLeavesNothing_data();
    void endedByASignalLeavesNothing();

private:
    // Every row of every package, each backend on one thread and on two, the service's marked;
    // then /tmp as it was.
    void verifyTable(const ToolRun &run, const QStringList &packages);
    void verifyTmpUntouched();
    // Returns an empty path when writing fails; every caller checks for that before running the
    // tool.
    QString writePackage(const QString &name, const QByteArray &package);

    // Package files live here in the build tree, not in /tmp, so they neither use the room the
    // tests measure nor show up in tmpEntries.
    QTemporaryDir m_files { QStringLiteral(TAV_PROJECT_BINARY_DIR "/tests/bench-XXXXXX") };
};

void tst_TavServerBench::init()
{
    TAV_REQUIRE_SANDBOX();
    QVERIFY(m_files.isValid());
    // Every test starts from an empty /tmp, so verifyTmpUntouched can demand that exactly one
    // entry remains.
    QVERIFY(Sandbox::resetTmp());
    // The service's staging file: the tool stages beside it, never into it.
    QVERIFY(writeFile(QLatin1String(Tav::StagingFilePath), PreviousStaging,
                      QFile::ReadOwner | QFile::WriteOwner | QFile::ReadOther));
}

void tst_TavServerBench::cleanup()
{
    // The result is not checked here; the next init resets /tmp again and verifies that reset.
    Sandbox::resetTmp();
}

QString tst_TavServerBench::writePackage(const QString &name, const QByteArray &package)
{
    const QString path = m_files.filePath(name);
    return writeFile(path, package) ? path : QString();
}

void tst_TavServerBench::verifyTmpUntouched()
{
    // Checks two things: the file set, proving nothing was left behind, and the staging file's
    // bytes, proving it was not overwritten.
    QCOMPARE(tmpEntries(),
             QStringList { QFileInfo(QLatin1String(Tav::StagingFilePath)).fileName() });
    QCOMPARE(readFile(QLatin1String(Tav::StagingFilePath)), PreviousStaging);
}

void tst_TavServerBench::verifyTable(const ToolRun &run, const QStringList &packages)
{
    QVERIFY2(run.finished && run.exitCode == 0, qPrintable(run.describe()));
    const QVector<Row> rows = tableRows(run.out);
    const QStringList backends = expectedBackends();
    // Two packages and backends {zlib, ISA-L} need 2 × 2 × 2 = 8 rows. Their order is package,
    // then backend, then 1 thread and 2 threads.
    QCOMPARE(rows.size(), packages.size() * backends.size() * 2);
    int row = 0;
    for (const QString &package : packages) {
        for (const QString &backend : backends) {
            for (const int threads : { 1, 2 }) {
                const Row &got = rows.at(row++);
                // row has already been advanced, so the message counts rows from 1.
                const QString where = QStringLiteral("row %1 of\n%2").arg(row).arg(run.out);
                QVERIFY2(got.package == package && got.backend == backend && got.threads == threads,
                         qPrintable(where));
                QVERIFY2(got.megabytesPerSecond > 0 && got.peakMiB > 0, qPrintable(where));
                // Only one row per package is marked: the service's backend on two threads.
                QVERIFY2(got.service == (backend == backends.first() && threads == 2),
                         qPrintable(where));
            }
        }
    }
    QVERIFY2(run.out.contains(QLatin1String("the installed tavServer does: it inflates with ")
                              + backends.first()),
             qPrintable(run.out));
    QVERIFY2(run.out.contains(QLatin1String("\nVerdict: ")), qPrintable(run.out));
    verifyTmpUntouched();
}

void tst_TavServerBench::measuresAPackageFile()
{
    // For another instrument: the tool measures, it installs nothing, so the identity is waived.
    const QByteArray payload = firmwareLike(6 * MiB, 7);
    const QString path = writePackage(QStringLiteral("update.tav"),
                                      QtPackage::make(QStringLiteral("B22\n"), payload));
    QVERIFY(!path.isEmpty());
    verifyTable(runBench({ QStringLiteral("--runs"), QStringLiteral("1"), path }),
                { QStringLiteral("update.tav 6 MiB") });
}

void tst_TavServerBench::measuresGeneratedPackages()
{
    // With no file given, the tool generates two packages of --size MiB each, firmware-like first
    // and incompressible second.
    verifyTable(runBench({ QStringLiteral("--size"), QStringLiteral("2"), QStringLiteral("--runs"),
                           QStringLiteral("2") }),
                { QStringLiteral("firmware-like 2 MiB"), QStringLiteral("incompressible 2 MiB") });
}

void tst_TavServerBench::runsAsAnyUser()
{
    // setpriv switches to uid and gid 65534 and clears the supplementary groups before the
    // emulator and the tool start.
    const QString setpriv = QStandardPaths::findExecutable(QStringLiteral("setpriv"));
    QVERIFY2(!setpriv.isEmpty(), "setpriv is not installed (Debian package util-linux)");
    // nobody may neither read nor write the service's staging file.
    QVERIFY(QFile::setPermissions(QLatin1String(Tav::StagingFilePath),
                                  QFile::ReadOwner | QFile::WriteOwner));
    verifyTable(
            runBench({ QStringLiteral("--size"), QStringLiteral("1"), QStringLiteral("--runs"),
                       QStringLiteral("1") },
                     { setpriv, QStringLiteral("--reuid=65534"), QStringLiteral("--regid=65534"),
                       QStringLiteral("--clear-groups"), QStringLiteral("--") }),
            { QStringLiteral("firmware-like 1 MiB"), QStringLiteral("incompressible 1 MiB") });
}

void tst_TavServerBench::countsTheCoresItMayUse_data()
{
    QTest::addColumn<int>("cores");
    QTest::addColumn<QString>("heading");
    // The heading fragment is matched in the first output line only; "core" takes the plural from
    // two cores on.
    QTest::newRow("one core of the machine") << 1 << QStringLiteral(", 1 core), ");
    QTest::newRow("two cores of the machine") << 2 << QStringLiteral(", 2 cores), ");
}

void tst_TavServerBench::countsTheCoresItMayUse()
{
    QFETCH(int, cores);
    QFETCH(QString, heading);
    // As an integrator pins it beside a running service: taskset -c with some of the cores this
    // test may use.
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    QVERIFY(::sched_getaffinity(0, sizeof allowed, &allowed) == 0);
    QStringList chosen;
    // Takes the lowest-numbered cores this test may use. With allowed {0, 2, 3} and cores = 2, the
    // tool is pinned with "0,2".
    for (int cpu = 0; cpu < CPU_SETSIZE && chosen.size() < cores; ++cpu) {
        if (CPU_ISSET(cpu, &allowed))
            chosen.append(QString::number(cpu));
    }
    if (chosen.size() < cores)
        QSKIP("this test may not run on that many cores");
    // Pinning to every core the test already has changes nothing, so the heading could not show
    // that the tool counts only the cores it may use.
    if (CPU_COUNT(&allowed) == cores)
        QSKIP("this test may run on no more cores than it would pin the tool to");
    const QString taskset = QStandardPaths::findExecutable(QStringLiteral("taskset"));
    QVERIFY2(!taskset.isEmpty(), "taskset is not installed (Debian package util-linux)");
    const ToolRun run = runBench({ QStringLiteral("--size"), QStringLiteral("1"),
                                   QStringLiteral("--runs"), QStringLiteral("1") },
                                 { taskset, QStringLiteral("-c"), chosen.join(QLatin1Char(',')) });
    QVERIFY2(run.finished && run.exitCode == 0, qPrintable(run.describe()));
    QVERIFY2(run.out.section(QLatin1Char('\n'), 0, 0).contains(heading), qPrintable(run.out));
}

void tst_TavServerBench::refusesWhatTheServiceRefuses_data()
{
    QTest::addColumn<QByteArray>("package");
    QTest::addColumn<QString>("status");

    // The three rows use a package whose digest is the MD5 of "other", the first half of a good
    // package, and the bare payload with no package around it.
    const QByteArray payload = QtPackage::randomBytes(MiB, 3);
    const QByteArray good = QtPackage::make(QString(), payload);
    QTest::newRow("digest of another payload")
            << QtPackage::make(QString(), payload, QtPackage::md5("other"))
            << QString::fromLatin1(Tav::Status::WrongHash);
    QTest::newRow("cut short") << good.left(good.size() / 2)
                               << QString::fromLatin1(Tav::Status::CorruptedData);
    QTest::newRow("no package at all")
            << payload << QString::fromLatin1(Tav::Status::CorruptedData);
}

void tst_TavServerBench::refusesWhatTheServiceRefuses()
{
    QFETCH(QByteArray, package);
    QFETCH(QString, status);
    const QString path = writePackage(QStringLiteral("refused.tav"), package);
    QVERIFY(!path.isEmpty());
    const ToolRun run = runBench({ QStringLiteral("--runs"), QStringLiteral("1"), path });
    // A refusal exits with 4 and writes one line on stderr that names the file and quotes the
    // status, with nothing on stdout.
    QVERIFY2(run.finished && run.exitCode == 4, qPrintable(run.describe()));
    QVERIFY2(run.err.count(QLatin1Char('\n')) == 1
                     && run.err.startsWith(QLatin1String("tavServerBench: ") + path)
                     && run.err.contains(QLatin1Char('"') + status + QLatin1Char('"')),
             qPrintable(run.describe()));
    QVERIFY2(run.out.isEmpty(), qPrintable(run.describe()));
    verifyTmpUntouched();
}

void tst_TavServerBench::refusesWithoutRoom_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("exitCode");

    // /tmp has 8 MiB: a generated package and its payload staged beside it need twice its size.
    const auto generated = [](int mebibytes) {
        return QStringList { QStringLiteral("--size"), QString::number(mebibytes),
                             QStringLiteral("--runs"), QStringLiteral("1") };
    };
    QTest::newRow("generated packages of 4 MiB") << generated(4) << 3;
    // zeros.tav is written small, but the 12 MiB payload it stages cannot fit in 8 MiB.
    QTest::newRow("a package file of 12 MiB of payload")
            << QStringList { QStringLiteral("--runs"), QStringLiteral("1"),
                             m_files.filePath(QStringLiteral("zeros.tav")) }
            << 3;
    QTest::newRow("generated packages of 2 MiB fit") << generated(2) << 0;
}

void tst_TavServerBench::refusesWithoutRoom()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, exitCode);
    // Small outside /tmp, large once staged.
    QVERIFY(!writePackage(QStringLiteral("zeros.tav"), QtPackage::zeros(QString(), 12 * MiB))
                     .isEmpty());
    // Resets /tmp at this size, which empties it, so the staging file is written again just after.
    QVERIFY(Sandbox::resetTmp(8 * MiB));
    QVERIFY(writeFile(QLatin1String(Tav::StagingFilePath), PreviousStaging));

    const ToolRun run = runBench(arguments);
    QVERIFY2(run.finished && run.exitCode == exitCode, qPrintable(run.describe()));
    if (exitCode == 0) {
        // Success means two generated packages, each with every backend on 1 and 2 threads.
        QCOMPARE(tableRows(run.out).size(), 2 * expectedBackends().size() * 2);
    } else {
        QVERIFY2(run.err.count(QLatin1Char('\n')) == 1
                         && run.err.startsWith(QLatin1String("tavServerBench: /tmp has "))
                         && run.err.contains(QLatin1String(" free, the runs need ")),
                 qPrintable(run.describe()));
        QVERIFY2(run.out.isEmpty(), qPrintable(run.describe()));
    }
    verifyTmpUntouched();
}

void tst_TavServerBench::usageErrors_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("exitCode");

    // Arguments the tool cannot use exit with 2; a package file that cannot be read exits with 1.
    QTest::newRow("size of nothing") << QStringList { QStringLiteral("--size=0") } << 2;
    QTest::newRow("size beyond the limit") << QStringList { QStringLiteral("--size=1025") } << 2;
    QTest::newRow("runs not a number") << QStringList { QStringLiteral("--runs=many") } << 2;
    QTest::newRow("two packages") << QStringList { QStringLiteral("a.tav"),
                                                   QStringLiteral("b.tav") }
                                  << 2;
    QTest::newRow("size for a package file")
            << QStringList { QStringLiteral("--size=4"), QStringLiteral("a.tav") } << 2;
    QTest::newRow("unknown option") << QStringList { QStringLiteral("--fast") } << 2;
    QTest::newRow("package file missing")
            << QStringList { QStringLiteral("/nonexistent/update.tav") } << 1;
}

void tst_TavServerBench::usageErrors()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, exitCode);
    const ToolRun run = runBench(arguments);
    QVERIFY2(run.finished && run.exitCode == exitCode, qPrintable(run.describe()));
    // Every row expects the same shape: a single stderr line prefixed with the tool's name, and an
    // empty stdout.
    QVERIFY2(run.err.count(QLatin1Char('\n')) == 1
                     && run.err.startsWith(QLatin1String("tavServerBench: ")),
             qPrintable(run.describe()));
    QVERIFY2(run.out.isEmpty(), qPrintable(run.describe()));
    verifyTmpUntouched();
}

void tst_TavServerBench::endedByASignalLeavesNothing_data()
{
    QTest::addColumn<int>("signalNumber");
    QTest::newRow("SIGINT, Ctrl-C at the terminal") << int(SIGINT);
    QTest::newRow("SIGHUP, the SSH session dropped") << int(SIGHUP);
    QTest::newRow("SIGTERM") << int(SIGTERM);
    // The process cannot catch SIGKILL, so this row checks the outcome with no handler of the tool
    // running.
    QTest::newRow("SIGKILL") << int(SIGKILL);
}

// The package it makes takes room the service needs for staging: however the benchmark ends,
// none of it stays in /tmp.
void tst_TavServerBench::endedByASignalLeavesNothing()
{
    QFETCH(int, signalNumber);
    QProcess bench;
    // 16 MiB packages and 100 runs keep the tool busy long enough for the signal to land in the
    // middle of a run.
    QStringList command = benchCommand() << QStringLiteral("--size") << QStringLiteral("16")
                                         << QStringLiteral("--runs") << QStringLiteral("100");
    bench.start(command.takeFirst(), command);
    QVERIFY2(bench.waitForStarted(), qPrintable(bench.errorString()));
    // Waits until the tool holds a /tmp file other than the staging file, so the signal arrives
    // while the package exists.
    QVERIFY2(QTest::qWaitFor([&] { return holdsAFileInTmp(bench.processId()); }, ToolTimeoutMs),
             "the benchmark made no package in /tmp");
    ::kill(pid_t(bench.processId()), signalNumber);
    QVERIFY(bench.waitForFinished(ToolTimeoutMs));
    // QProcess reports a process ended by a signal as CrashExit, which confirms the signal ended
    // it rather than a normal exit.
    QCOMPARE(bench.exitStatus(), QProcess::CrashExit);
    // Its runs end with it, and what they held goes with them.
    QVERIFY(QTest::qWaitFor([] { return tmpEntries().size() == 1; }, 10000));
    verifyTmpUntouched();
}

TAV_SANDBOXED_TEST_MAIN(tst_TavServerBench)
#include "tst_tavserverbench.moc"
