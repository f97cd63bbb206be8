// SPDX-FileCopyrightText: 2026 The tavServer developers
// SPDX-License-Identifier: Apache-2.0
// A staged push end to end: tavSend's canaries, failure limit, rate, retries and the record that
// lets a run carry on, against real services in namespaces of their own. Where a host must still
// be under way at a given moment, its service is paused (SIGSTOP) until the test lets it go.
#include "lib/tavconstants.h"
#include "tests/support/namespacedinstrument.h"
#include "tests/support/sandbox.h"
#include "tests/support/tavsendrun.h"
#include "tests/support/testfiles.h"
#include "tests/support/testidentity.h"
#include "tests/support/undertest.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTcpServer>
#include <QTest>

#include <fcntl.h>
#include <memory>
#include <signal.h>
#include <sys/mount.h>
#include <unistd.h>
#include <vector>

namespace {

using Run = ToolRun;

// The package file tavSend pushes, rewritten in init for every test.
QString firmware()
{
    return senderFile(QStringLiteral("fw.bin"));
}

QString recordPath()
{
    // The rollout record; init and cleanup delete it, so each test starts without one.
    return senderFile(QStringLiteral("rollout.state"));
}

// The JSON objects of a file or of an output, one a line; a line that is none fails the test
// through *whole.
QList<QJsonObject> objectsOf(const QByteArray &text, bool *whole = nullptr)
{
    // whole starts true only for empty text or text ending in a newline, and any non-empty line
    // that is not a JSON object sets it false. For example, "{}\n{" yields one object with whole
    // false, which shows a line that was cut off.
    QList<QJsonObject> objects;
    if (whole)
        *whole = text.isEmpty() || text.endsWith('\n');
    for (const QByteArray &line : text.split('\n')) {
        // Splitting on '\n' leaves an empty last piece after a final newline; empty pieces are
        // skipped.
        if (line.isEmpty())
            continue;
        const QJsonDocument document = QJsonDocument::fromJson(line);
        if (!document.isObject()) {
            if (whole)
                *whole = false;
            continue;
        }
        objects.append(document.object());
    }
    return objects;
}

// A missing or unreadable record gives an empty list and leaves *whole untouched.
QList<QJsonObject> recordLines(bool *whole = nullptr)
{
    QFile file(recordPath());
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return objectsOf(file.readAll(), whole);
}

// The host objects of a --format json output, by host.
QHash<QString, QJsonObject> hostsOf(const QString &out)
{
    // Keyed by host; when two objects name the same host, QHash::insert keeps the later one.
    QHash<QString, QJsonObject> hosts;
    for (const QJsonObject &object : objectsOf(out.toUtf8())) {
        if (object.value(QLatin1String("type")) == QLatin1String("host"))
            hosts.insert(object.value(QLatin1String("host")).toString(), object);
    }
    return hosts;
}

// The first summary object; if there is none, the empty object makes later toInt calls give 0 and
// toString calls give an empty string.
QJsonObject summaryOf(const QString &out)
{
    for (const QJsonObject &object : objectsOf(out.toUtf8())) {
        if (object.value(QLatin1String("type")) == QLatin1String("summary"))
            return object;
    }
    return {};
}

// Hosts in the order their lines appear in the record file.
QStringList recordHosts()
{
    QStringList hosts;
    for (const QJsonObject &line : recordLines())
        hosts.append(line.value(QLatin1String("host")).toString());
    return hosts;
}

// The host list comes last, after the fixed push, firmware, -i A17 and JSON-format arguments and
// after the test's own options.
QStringList pushArguments(const QStringList &hosts, const QStringList &options)
{
    return QStringList { QStringLiteral("push"),     firmware(),
                         QStringLiteral("-i"),       QStringLiteral("A17"),
                         QStringLiteral("--format"), QStringLiteral("json") }
    + options + hosts;
}

// tavSend running while the test acts on the instruments.
class RunningTavSend
{
public:
    // TMPDIR points tavSend's temporary files into the sender directory.
    explicit RunningTavSend(const QStringList &arguments)
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("TMPDIR"), SenderDir);
        m_process.setProcessEnvironment(environment);
        startTavSend(m_process, arguments);
    }
    // A tavSend still running when the test ends, for example after a failed check, is killed and
    // awaited for up to 5 s.
    ~RunningTavSend()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished(5000);
        }
    }
    QProcess &process() { return m_process; }
    // readAllStandardError drains the pipe, so the text is gathered in m_err and each call returns
    // everything read so far.
    QString err()
    {
        m_err += QString::fromLocal8Bit(m_process.readAllStandardError());
        return m_err;
    }
    // Waits up to timeoutMs for the process to end; a crash or a kill gives an exit code of -1
    // instead of the exit code.
    Run finish(int timeoutMs = 60000)
    {
        Run run;
        run.finished = QTest::qWaitFor([&] { return m_process.state() == QProcess::NotRunning; },
                                       timeoutMs);
        run.exitCode = m_process.exitStatus() == QProcess::NormalExit ? m_process.exitCode() : -1;
        run.out = QString::fromLocal8Bit(m_process.readAllStandardOutput());
        run.err = err();
        return run;
    }

private:
    QProcess m_process;
    QString m_err;
};

// Instruments of their own, running the real service; the first at subnet `first`.
class Instruments
{
public:
    // Instrument i goes to subnet first + i; at the first failure the error is kept and the loop
    // stops, and the instruments already made stay in the list.
    bool start(int count, int first = 1, const QByteArray &identity = identityFileBytes())
    {
        for (int i = 0; i < count; ++i) {
            m_list.push_back(std::make_unique<NamespacedInstrument>(first + i, identity));
            if (!m_list.back()->start()) {
                m_failure = m_list.back()->failure();
                return false;
            }
        }
        return true;
    }
    // vector::at throws on an index outside the list.
    NamespacedInstrument &at(int index) { return *m_list.at(size_t(index)); }
    QStringList addresses() const
    {
        QStringList addresses;
        for (const auto &instrument : m_list)
            addresses.append(instrument->address());
        return addresses;
    }
    QString failure() const { return m_failure; }

private:
    // Held by unique_ptr, so the instruments are destroyed together with this object.
    std::vector<std::unique_ptr<NamespacedInstrument>> m_list;
    QString m_failure;
};

// The service stopped in its tracks while the test holds it: a host that stays under way.
class PausedService
{
public:
    // SIGSTOP freezes the service at once, so any upload to it stays under way until resume.
    explicit PausedService(NamespacedInstrument &instrument)
        : m_pid(pid_t(instrument.processId()))
    {
        ::kill(m_pid, SIGSTOP);
    }
    // The destructor resumes the service, so a test that fails early does not leave it frozen.
    ~PausedService() { resume(); }
    void resume()
    {
        if (m_pid > 0)
            ::kill(m_pid, SIGCONT);
        // Clearing the pid makes a second resume, including the one in the destructor, do nothing.
        m_pid = 0;
    }

private:
    pid_t m_pid = 0;
};

// A listener on the upload port of a loopback address that only counts who connects: a host
// that must never be started.
class Untouched
{
public:
    bool listen(const QString &address)
    {
        // Binds the upload port on the given loopback address, so a push to this host reaches this
        // listener.
        return m_server.listen(QHostAddress(address), Tav::UploadPort);
    }
    bool wasConnected()
    {
        // A zero timeout polls without blocking; any connection that has arrived counts as
        // contact.
        return m_server.waitForNewConnection(0) || m_server.hasPendingConnections();
    }
    QString address() const { return m_server.serverAddress().toString(); }

private:
    QTcpServer m_server;
};

// Runs a command in the network namespace of the instrument's service.
bool inInstrument(NamespacedInstrument &instrument, const QString &command)
{
    // nsenter -t <pid> -n runs the shell inside the network namespace of that process.
    QProcess process;
    process.start(QStringLiteral("nsenter"),
                  { QStringLiteral("-t"), QString::number(instrument.processId()),
                    QStringLiteral("-n"), QStringLiteral("sh"), QStringLiteral("-c"), command });
    // Succeeds only if the command ends within 10 s, exits normally and returns 0.
    return process.waitForFinished(10000) && process.exitStatus() == QProcess::NormalExit
            && process.exitCode() == 0;
}

qint64 startMs(const QJsonObject &line)
{
    // The record's "started" field is read as an ISO date with milliseconds.
    return QDateTime::fromString(line.value(QLatin1String("started")).toString(), Qt::ISODateWithMs)
            .toMSecsSinceEpoch();
}

// The process that holds a lock on the file, or 0.
pid_t lockHolder(const QString &path)
{
    // Opening the file read-only is enough for F_GETLK, and a file that cannot be opened reports
    // 0.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return 0;
    struct flock lock
    {
    };
    // Asking about a write lock over the whole file (start and length 0) finds any lock that
    // conflicts with it; F_GETLK does not report locks held by the calling process itself.
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    const bool asked = ::fcntl(fd, F_GETLK, &lock) == 0;
    ::close(fd);
    // If no lock conflicts, l_type comes back as F_UNLCK and 0 is returned; a failed query also
    // gives 0.
    return asked && lock.l_type != F_UNLCK ? lock.l_pid : 0;
}

} // namespace

class tst_Rollout : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void canaryThatFailsStartsNoOther_data();
    void canaryThatFailsStartsNoOther();
    void failureLimitLetsThoseUnderWayFinish();
    void rateHoldsOverTenHosts();
    void retryAfterRefusedUntilTheServiceIsUp();
    void verdictIsNeverRetried();
    void killedRunResumesWithTheRest();
    void heldRecordIsRefused();
    void fullDiskLeavesNoHalfLine();
};

// A 64 KiB package is written again before every test, and any record left over is removed.
void tst_Rollout::init()
{
    TAV_REQUIRE_SANDBOX();
    QVERIFY(QDir().mkpath(SenderDir));
    QVERIFY(writeFile(firmware(), firmwareLike(64 * 1024, 33)));
    QFile::remove(recordPath());
}

void tst_Rollout::cleanup()
{
    QFile::remove(recordPath());
}

void tst_Rollout::canaryThatFailsStartsNoOther_data()
{
    QTest::addColumn<bool>("wrongInstrument");
    QTest::addColumn<int>("canaryExit");
    QTest::newRow("the second canary refuses the connection") << false << int(Refused);
    QTest::newRow("the second canary names another instrument") << true << int(WrongInstrument);
}

void tst_Rollout::canaryThatFailsStartsNoOther()
{
    QFETCH(bool, wrongInstrument);
    QFETCH(int, canaryExit);
    // A real canary at subnet 1 and, at subnet 2, an instrument that names itself B22 while the
    // push asks for A17.
    Instruments canaries;
    QVERIFY2(canaries.start(1, 1), qPrintable(canaries.failure()));
    Instruments other;
    QVERIFY2(other.start(1, 2, QByteArrayLiteral("B22\n")), qPrintable(other.failure()));
    const QString failing = wrongInstrument ? other.at(0).address() : QStringLiteral("127.0.0.1");
    Untouched third;
    Untouched fourth;
    QVERIFY(third.listen(QStringLiteral("127.0.0.2")));
    QVERIFY(fourth.listen(QStringLiteral("127.0.0.3")));

    // With --canary 2, the first two hosts are the canaries; the two listeners stand for the hosts
    // that must wait for them.
    const QStringList hosts { canaries.at(0).address(), failing, third.address(),
                              fourth.address() };
    const Run run = runTavSend(pushArguments(hosts,
                                             { QStringLiteral("--canary"), QStringLiteral("2"),
                                               QStringLiteral("--state"), recordPath() }));
    QVERIFY2(run.finished, qPrintable(run.describe()));
    QVERIFY2(run.exitCode == CanaryFailed, qPrintable(run.describe()));
    // Neither listener saw a connection, so no host after the canaries was started.
    QVERIFY2(!third.wasConnected() && !fourth.wasConnected(), qPrintable(run.describe()));

    const auto results = hostsOf(run.out);
    QCOMPARE(results.value(hosts.at(0)).value(QLatin1String("exit_code")).toInt(), int(Ok));
    QCOMPARE(results.value(failing).value(QLatin1String("exit_code")).toInt(), canaryExit);
    // Each host not started names the failing canary as its cause.
    for (const QString &host : { third.address(), fourth.address() }) {
        QCOMPARE(results.value(host).value(QLatin1String("outcome")).toString(),
                 QStringLiteral("not-started"));
        QCOMPARE(results.value(host).value(QLatin1String("cause")).toString(),
                 QLatin1String("not started: the canary ") + failing
                         + QLatin1String(" did not take the update"));
    }
    const QJsonObject summary = summaryOf(run.out);
    QCOMPARE(summary.value(QLatin1String("ended")).toString(), QStringLiteral("canary"));
    QCOMPARE(summary.value(QLatin1String("not_started")).toInt(), 2);
    // Both canaries are in the record, and no other host.
    QStringList recorded = recordHosts();
    recorded.sort();
    QStringList expected { hosts.at(0), failing };
    expected.sort();
    QCOMPARE(recorded, expected);
}

void tst_Rollout::failureLimitLetsThoseUnderWayFinish()
{
    // Two at once: the paused instrument is under way when the refusing host fails and the limit
    // of one failure is reached; it finishes once let go, and no host after them starts.
    Instruments instruments;
    QVERIFY2(instruments.start(3), qPrintable(instruments.failure()));
    const QString refusing = QStringLiteral("127.0.0.1");
    const QStringList hosts { instruments.at(0).address(), refusing, instruments.at(1).address(),
                              instruments.at(2).address() };
    // Host 0 is frozen before tavSend starts; with --parallel 2 it is still under way when the
    // refusing host fails and reaches --max-failures 1.
    PausedService paused(instruments.at(0));
    RunningTavSend tavSend(pushArguments(hosts,
                                         { QStringLiteral("--parallel"), QStringLiteral("2"),
                                           QStringLiteral("--max-failures"), QStringLiteral("1"),
                                           QStringLiteral("--state"), recordPath() }));
    // Waits until the refusal is recorded, then checks tavSend is still waiting on the frozen
    // host.
    QVERIFY2(QTest::qWaitFor([] { return recordHosts().contains(QLatin1String("127.0.0.1")); },
                             20000),
             qPrintable(tavSend.err()));
    QCOMPARE(tavSend.process().state(), QProcess::Running);
    paused.resume();
    const Run run = tavSend.finish();
    QVERIFY2(run.finished, qPrintable(run.describe()));
    QVERIFY2(run.exitCode == FailureLimit, qPrintable(run.describe()));

    const auto results = hostsOf(run.out);
    QCOMPARE(results.value(hosts.at(0)).value(QLatin1String("exit_code")).toInt(), int(Ok));
    QCOMPARE(results.value(refusing).value(QLatin1String("exit_code")).toInt(), int(Refused));
    // Hosts 2 and 3 were never started, and their cause names the limit of 1 failure.
    for (const QString &host : hosts.mid(2)) {
        QCOMPARE(results.value(host).value(QLatin1String("exit_code")).toInt(), int(NotStarted));
        QCOMPARE(results.value(host).value(QLatin1String("cause")).toString(),
                 QStringLiteral("not started: the rollout stopped after 1 failure"));
    }
    QCOMPARE(summaryOf(run.out).value(QLatin1String("ended")).toString(),
             QStringLiteral("failure-limit"));
    // The record follows the finishing order: the refusing host first, then host 0 once it was let
    // go.
    QCOMPARE(recordHosts(), (QStringList { refusing, hosts.at(0) }));
}

void tst_Rollout::rateHoldsOverTenHosts()
{
    // --parallel equals the host count, so only --rate can space the starts.
    constexpr int Count = 10;
    Instruments instruments;
    QVERIFY2(instruments.start(Count), qPrintable(instruments.failure()));
    const Run run = runTavSend(pushArguments(instruments.addresses(),
                                             { QStringLiteral("--rate"), QStringLiteral("120/min"),
                                               QStringLiteral("--parallel"), QString::number(Count),
                                               QStringLiteral("--state"), recordPath() }));
    QVERIFY2(run.finished && run.exitCode == Ok, qPrintable(run.describe()));
    QList<qint64> starts;
    for (const QJsonObject &line : recordLines())
        starts.append(startMs(line));
    QCOMPARE(starts.size(), Count);
    // The starts are sorted by time before the gaps between them are measured.
    std::sort(starts.begin(), starts.end());
    // 120 a minute: one every half second, never two closer (the clock's milliseconds rounded).
    for (int i = 1; i < Count; ++i)
        QVERIFY2(starts.at(i) - starts.at(i - 1) >= 499,
                 qPrintable(QStringLiteral("start %1 came %2 ms after the one before")
                                    .arg(i + 1)
                                    .arg(starts.at(i) - starts.at(i - 1))));
}

void tst_Rollout::retryAfterRefusedUntilTheServiceIsUp()
{
    Instruments instruments;
    QVERIFY2(instruments.start(1), qPrintable(instruments.failure()));
    NamespacedInstrument &instrument = instruments.at(0);
    // The service refuses every connection until the rule goes.
    QVERIFY(inInstrument(instrument,
                         QStringLiteral("nft add table inet refuse && nft add chain inet refuse "
                                        "input '{ type filter hook input priority 0; }' && nft add "
                                        "rule inet refuse input tcp dport %1 reject with tcp reset")
                                 .arg(Tav::UploadPort)));
    // --retry 6 allows up to 7 attempts, as the expected "attempt 2 of 7" message shows.
    RunningTavSend tavSend(pushArguments({ instrument.address() },
                                         { QStringLiteral("--retry"), QStringLiteral("6") }));
    // The rule is removed only after the first retry has been announced, so at least one attempt
    // was refused.
    QVERIFY2(QTest::qWaitFor([&] { return tavSend.err().contains(QLatin1String("trying again")); },
                             20000),
             qPrintable(tavSend.err()));
    QVERIFY(inInstrument(instrument, QStringLiteral("nft delete table inet refuse")));
    // Up to 90 s, to leave room for the retry delays.
    const Run run = tavSend.finish(90000);
    QVERIFY2(run.finished && run.exitCode == Ok, qPrintable(run.describe()));
    QVERIFY2(run.err.contains(instrument.address()
                              + QLatin1String(": connection refused; trying again in 1 s (attempt "
                                              "2 of 7)")),
             qPrintable(run.err));
    const QJsonObject result = hostsOf(run.out).value(instrument.address());
    QVERIFY2(result.value(QLatin1String("attempts")).toInt() >= 2, qPrintable(run.out));
    QCOMPARE(result.value(QLatin1String("status")).toString(), QLatin1String(Tav::Status::Ok));
}

void tst_Rollout::verdictIsNeverRetried()
{
    Instruments instruments;
    // The instrument names B22 while the push asks for A17: a verdict from the service, not a
    // connection failure.
    QVERIFY2(instruments.start(1, 1, QByteArrayLiteral("B22\n")),
             qPrintable(instruments.failure()));
    const Run run = runTavSend(pushArguments(instruments.addresses(),
                                             { QStringLiteral("--retry"), QStringLiteral("3") }));
    // Even with --retry 3, a wrong instrument is answered once, with one attempt and no "trying
    // again".
    QVERIFY2(run.finished && run.exitCode == WrongInstrument, qPrintable(run.describe()));
    QVERIFY2(!run.err.contains(QLatin1String("trying again")), qPrintable(run.err));
    QCOMPARE(hostsOf(run.out)
                     .value(instruments.addresses().first())
                     .value(QLatin1String("attempts"))
                     .toInt(),
             1);
}

void tst_Rollout::killedRunResumesWithTheRest()
{
    Instruments instruments;
    QVERIFY2(instruments.start(4), qPrintable(instruments.failure()));
    const QStringList hosts = instruments.addresses();
    // With --parallel 1, hosts go one at a time, so the record fills in host order.
    const QStringList options { QStringLiteral("--parallel"), QStringLiteral("1"),
                                QStringLiteral("--state"), recordPath() };
    {
        // The third host is under way, its service paused, when the run is killed.
        PausedService paused(instruments.at(2));
        RunningTavSend tavSend(pushArguments(hosts, options));
        // Two record lines mean hosts 0 and 1 are done and the frozen host 2 is under way; SIGKILL
        // then ends tavSend without any cleanup.
        QVERIFY2(QTest::qWaitFor([] { return recordLines().size() == 2; }, 30000),
                 qPrintable(tavSend.err()));
        ::kill(pid_t(tavSend.process().processId()), SIGKILL);
        const Run killed = tavSend.finish();
        QVERIFY(killed.finished);
        // whole shows the kill left no partial line behind the two complete ones.
        bool whole = false;
        QCOMPARE(recordLines(&whole).size(), 2);
        QVERIFY(whole);
        QCOMPARE(recordHosts(), hosts.mid(0, 2));
    }
    // The killed connection leaves the paused service busy for a moment: retries wait it out.
    const Run run = runTavSend(pushArguments(
            hosts, options + QStringList { QStringLiteral("--retry"), QStringLiteral("5") }));
    QVERIFY2(run.finished && run.exitCode == Ok, qPrintable(run.describe()));
    QVERIFY2(run.err.contains(QStringLiteral("skipping 2 hosts that took this package already")),
             qPrintable(run.err));
    const auto results = hostsOf(run.out);
    QCOMPARE(results.size(), 2);
    QVERIFY(results.contains(hosts.at(2)) && results.contains(hosts.at(3)));
    QCOMPARE(summaryOf(run.out).value(QLatin1String("skipped")).toInt(), 2);
    QCOMPARE(recordLines().size(), 4);

    // A third run has nothing left to do; another payload starts a new record.
    const Run again = runTavSend(pushArguments(hosts, options));
    QVERIFY2(again.finished && again.exitCode == Ok, qPrintable(again.describe()));
    QCOMPARE(summaryOf(again.out).value(QLatin1String("skipped")).toInt(), 4);
    // Seed 34 gives a different package, so the record no longer matches; it is started again and
    // holds only the one host pushed.
    QVERIFY(writeFile(firmware(), firmwareLike(64 * 1024, 34)));
    const Run other = runTavSend(pushArguments(hosts.mid(0, 1), options));
    QVERIFY2(other.finished && other.exitCode == Ok, qPrintable(other.describe()));
    QVERIFY2(other.err.contains(QLatin1String("was of another package: it starts anew")),
             qPrintable(other.err));
    QCOMPARE(recordHosts(), hosts.mid(0, 1));
}

namespace {

// The holder's name as the system gives it (15 characters at most): the emulator's, where the
// tavSend under test runs emulated.
QString holderName()
{
    // Linux keeps process names to 15 characters, so under an emulator the lock holder shows the
    // emulator's file name cut to 15.
    const QStringList emulator = UnderTest::emulator();
    return emulator.isEmpty() ? QStringLiteral("tavSend")
                              : QFileInfo(emulator.first()).fileName().left(15);
}

} // namespace

void tst_Rollout::heldRecordIsRefused()
{
    Instruments instruments;
    QVERIFY2(instruments.start(1), qPrintable(instruments.failure()));
    // The frozen service keeps the first run under way, so it holds the record's lock throughout.
    PausedService paused(instruments.at(0));
    RunningTavSend first(
            pushArguments(instruments.addresses(), { QStringLiteral("--state"), recordPath() }));
    const pid_t firstPid = pid_t(first.process().processId());
    // Waits until the record is locked by the first run's process, not just created.
    QVERIFY2(QTest::qWaitFor([&] { return lockHolder(recordPath()) == firstPid; }, 20000),
             qPrintable(first.err()));

    const Run second = runTavSend(
            pushArguments(instruments.addresses(), { QStringLiteral("--state"), recordPath() }));
    // The second run ends at once with LocalError and exactly this one line on standard error.
    QVERIFY2(second.finished && second.exitCode == LocalError, qPrintable(second.describe()));
    QCOMPARE(second.err,
             QStringLiteral("tavSend: the record %1 is in use by another run (%2, process %3): "
                            "one record serves one run at a time\n")
                     .arg(recordPath(), holderName())
                     .arg(firstPid));
    QCOMPARE(summaryOf(second.out).value(QLatin1String("exit_code")).toInt(), int(LocalError));
    // Once let go, the first run finishes and the record holds just its one line.
    paused.resume();
    const Run run = first.finish();
    QVERIFY2(run.finished && run.exitCode == Ok, qPrintable(run.describe()));
    QCOMPARE(recordLines().size(), 1);
}

void tst_Rollout::fullDiskLeavesNoHalfLine()
{
    // The record on a file system of one page, nearly full with the lines of an earlier run of
    // the same package: the next line fits in part only, and must not stay in part.
    const QString folder = senderFile(QStringLiteral("small"));
    QVERIFY(QDir().mkpath(folder));
    // A 4 KiB tmpfs mounted over the folder; mounting needs the sandbox's privileges.
    QVERIFY2(::mount("tmpfs", QFile::encodeName(folder).constData(), "tmpfs", 0, "size=4k") == 0,
             strerror(errno));
    Instruments instruments;
    QVERIFY2(instruments.start(1), qPrintable(instruments.failure()));
    const QString path = folder + QLatin1String("/rollout.state");
    {
        QProcess md5sum;
        md5sum.start(QStringLiteral("md5sum"), { firmware() });
        QVERIFY(md5sum.waitForFinished());
        // The first 32 characters of md5sum output are the hex digest, so the planted lines
        // describe the same package.
        const QByteArray md5 = md5sum.readAllStandardOutput().left(32);
        QByteArray earlier;
        // Each line is 75 bytes; the loop stops at 53 lines, 3975 bytes, which leaves 121 bytes of
        // the 4096.
        const QByteArray line = "{\"exit_code\":4,\"host\":\"10.9.9.9\",\"md5\":\"" + md5 + "\"}\n";
        while (earlier.size() + line.size() < 4096 - 100)
            earlier += line;
        QVERIFY(writeFile(path, earlier));
    }
    // The record as planted, which must still be exactly there after the failed append.
    const QByteArray before = [&] {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }();
    const Run run = runTavSend(
            pushArguments(instruments.addresses(), { QStringLiteral("--state"), path }));
    // The failed append ends the run with LocalError and the system's "No space left on device"
    // message.
    QVERIFY2(run.finished && run.exitCode == LocalError, qPrintable(run.describe()));
    QVERIFY2(run.err.contains(QLatin1String("No space left on device")), qPrintable(run.err));
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), before);
    // The push itself went through.
    QCOMPARE(hostsOf(run.out)
                     .value(instruments.addresses().first())
                     .value(QLatin1String("exit_code"))
                     .toInt(),
             int(Ok));
    // The file is closed before the unmount, since an open file would keep the file system busy.
    file.close();
    QVERIFY(::umount(QFile::encodeName(folder).constData()) == 0);
}

TAV_SANDBOXED_TEST_MAIN(tst_Rollout)
#include "tst_rollout.moc"
