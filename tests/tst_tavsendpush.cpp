// SPDX-FileCopyrightText: 2026 The tavServer developers
// SPDX-License-Identifier: Apache-2.0
// End to end: the real tavSend pushing to the real tavServer and to stand-ins for it, each
// instrument in namespaces of its own.
#include "lib/packagereader.h"
#include "lib/tavconstants.h"
#include "tests/support/blackhole.h"
#include "tests/support/etcoverride.h"
#include "tests/support/namespacedinstrument.h"
#include "tests/support/qtpackage.h"
#include "tests/support/readgate.h"
#include "tests/support/sandbox.h"
#include "tests/support/sanitizer.h"
#include "tests/support/servicefixture.h"
#include "tests/support/serviceprocess.h"
#include "tests/support/silentresolver.h"
#include "tests/support/tavsendrun.h"
#include "tests/support/terminalrun.h"
#include "tests/support/testfiles.h"
#include "tests/support/vethlink.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkDatagram>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QSysInfo>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QTimer>
#include <QUdpSocket>

#include <cerrno>
#include <fcntl.h>
#include <limits>
#include <memory>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#include <vector>

namespace {

using Run = ToolRun;

// tavSend on a terminal of its own, as an engineer runs it.
TerminalRun tavSendOnTerminal(const QStringList &arguments)
{
    // The first entry of the command is the program; the entries after it stay ahead of the test's
    // own arguments.
    QStringList command = tavSendCommand();
    const QString program = command.takeFirst();
    return runOnTerminal(program, command + arguments);
}

// One of fake_instrument's misbehaving instruments, listening on the upload port of this test's
// own loopback.
class FakeInstrument
{
public:
    // A fake still running when its test ends is killed, so the next test can bind the upload
    // port; the wait for it to go is bounded at 5 s.
    ~FakeInstrument()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished(5000);
        }
    }

    // Returns true only once the process has started within 10 s and has printed "listening" on a
    // line of its own. A push therefore never begins before the fake has bound its port. The
    // arguments choose one of fake_instrument's behaviours, for example "stall" or "reset-after
    // 65536".
    bool start(const QStringList &arguments)
    {
        m_process.start(QStringLiteral(TAV_FAKE_INSTRUMENT_PATH), arguments);
        return m_process.waitForStarted(10000)
                && QTest::qWaitFor([&] { return output().contains("listening\n"); }, 10000);
    }
    // Reading standard output drains the pipe, so each read is appended to m_output and the whole
    // output so far is returned. Repeated calls therefore still see "listening" and every earlier
    // status line.
    QByteArray output()
    {
        m_output += m_process.readAllStandardOutput();
        return m_output;
    }
    // Standard error, read for the failure message when start() returns false; this read drains
    // it.
    QString failure() { return QString::fromLocal8Bit(m_process.readAllStandardError()); }
    // True if the fake exited within the timeout. The fleet and flood modes end by themselves, and
    // their last output is read only after this.
    bool waitForEnd(int timeoutMs)
    {
        return QTest::qWaitFor([&] { return m_process.state() == QProcess::NotRunning; },
                               timeoutMs);
    }

private:
    QProcess m_process;
    // All that the fake has printed so far; output() only ever appends to it.
    QByteArray m_output;
};

// A field of /proc/PID/status in KiB (VmRSS, VmHWM), or -1 once the process is gone.
qint64 memoryKiB(qint64 pid, const char *field)
{
    // A process that has already exited has no status file, so the open fails and -1 is returned.
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray prefix = QByteArray(field) + ':';
    // For a line "VmRSS:    12345 kB", the prefix "VmRSS:" is cut off and the rest is trimmed to
    // "12345 kB". Its first word then gives 12345.
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith(prefix))
            return line.mid(prefix.size()).trimmed().split(' ').value(0).toLongLong();
    }
    // The field was not in the file.
    return -1;
}

// The objects of push --format json, one a line; false, with *error, for a line that is none.
bool parseJsonLines(const QString &out, QList<QJsonObject> *objects, QString *error)
{
    // SkipEmptyParts drops the empty piece after the final line feed and any blank lines, so they
    // are not taken for bad objects. Objects parsed before a failing line remain in *objects.
    for (const QString &line : out.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        QJsonParseError parse {};
        const QJsonDocument document = QJsonDocument::fromJson(line.toUtf8(), &parse);
        // A line that parses as a JSON array or a number fails too: every line must be an object.
        if (parse.error != QJsonParseError::NoError || !document.isObject()) {
            *error = QLatin1String("not a JSON object: ") + line;
            return false;
        }
        objects->append(document.object());
    }
    return true;
}

// The host objects of push --format json by host, and its summary, the last line.
struct JsonReport
{
    // Keyed by each object's "host" field. Two objects for the same host would keep only the later
    // one.
    QHash<QString, QJsonObject> hosts;
    // Left empty unless a summary object came last.
    QJsonObject summary;
    // Empty when the output is host objects followed by exactly one summary. Otherwise it holds a
    // reason, with the output itself where it helps.
    QString error;

    explicit JsonReport(const QString &out)
    {
        QList<QJsonObject> objects;
        if (!parseJsonLines(out, &objects, &error))
            return;
        for (int i = 0; i < objects.size(); ++i) {
            const QString type = objects.at(i).value(QLatin1String("type")).toString();
            // A summary counts only as the final object. With host, summary, host, the middle
            // summary is out of place and sets the error, and parsing goes on. Any type other than
            // "host" or a last "summary" does the same.
            if (type == QLatin1String("summary") && i == objects.size() - 1)
                summary = objects.at(i);
            else if (type == QLatin1String("host"))
                hosts.insert(objects.at(i).value(QLatin1String("host")).toString(), objects.at(i));
            else
                error = QLatin1String("an object out of place: ") + out;
        }
        // Output made only of host objects, or empty output, fails here. A parse failure has
        // already set its own error and keeps it.
        if (summary.isEmpty() && error.isEmpty())
            error = QLatin1String("no summary last: ") + out;
    }
};

// This mount namespace's names come from /etc/hosts alone: a name not there is not found, at
// once, where the system's name servers might answer anything or nothing.
class NamesFromFilesOnly
{
public:
    // With only "hosts: files" in nsswitch.conf, a name such as no-such-instrument.test fails at
    // once as not found instead of waiting on a name server. Returns false if the override could
    // not be made.
    bool start() { return m_nsswitch.bind(QStringLiteral("/etc/nsswitch.conf"), "hosts: files\n"); }
    QString failure() const { return m_nsswitch.failure(); }

private:
    EtcOverride m_nsswitch;
};

} // namespace

class tst_TavSendPush : public QObject
{
    Q_OBJECT

private slots:
    // Qt runs this before every test function, and again before each data row of one.
    void init();
    // Runs after every test function, passed or failed, so a service started by startInstrument
    // never outlives its test.
    void cleanup();

    void pushOutcomes_data();
    void pushOutcomes();
    void hostForms_data();
    void hostForms();
    void pushPackageFile_data();
    void pushPackageFile();
    void largePayloadIsStreamed();

    void refused_data();
    void refused();
    void timeoutWithoutFinalStatus();
    void statusPortInUse();
    void eachCauseInWords_data();
    void eachCauseInWords();
    void refusalsBeforeAnythingIsSent_data();
    void refusalsBeforeAnythingIsSent();
    void quietPushTellsByItsExitCode_data();
    void quietPushTellsByItsExitCode();
    void forwardedPort_data();
    void forwardedPort();
    void datagramsFromOtherHostsAreIgnored();
    void misbehavingInstrument_data();
    void misbehavingInstrument();
    void statusFloodKeepsMemoryFlat();
    void controlCharactersInStatusesAreShown_data();
    void controlCharactersInStatusesAreShown();

    void progressBarOnATerminal();
    void fleetOfTwoInstruments_data();
    void fleetOfTwoInstruments();
    void reportForSupport();
    void reportThatCannotBeWritten_data();
    void reportThatCannotBeWritten();
    void hostsFileWithTwoIdentities_data();
    void hostsFileWithTwoIdentities();
    void slowInstrumentHoldsBackNoOther();
    void noMoreThanParallelAtOnce();
    void spoolLeavesNothingBehind();
    void spoolFailures_data();
    void spoolFailures();

    void payloadThatGrowsIsSentAtItsSize();
    void packageThatShrinksWhileSentFails();

    void lookupsAreBoundedByTheTimeout();
    void nameWithSeveralAddresses_data();
    void nameWithSeveralAddresses();
    void linkLocalZonesAreTwoInstruments();
    void everyStatusOfAThousandInstruments();
    void hostsAtOnceFollowTheOpenFileLimit();

private:
    // Used by tests that need the real service on this test's loopback.
    bool startInstrument(const ServiceFixture::Setup &setup);
    // Shared by all tests. cleanup() stops what it started after each one.
    ServiceFixture fixture;
};

void tst_TavSendPush::init()
{
    TAV_REQUIRE_SANDBOX();
}

void tst_TavSendPush::cleanup()
{
    fixture.service().stop();
    fixture.status().close();
}

// Starts the real service through the shared fixture and returns false if it failed, with the
// reason left in fixture.failure(). It then closes the fixture's own status socket so that tavSend
// can bind the status port and hear the instrument.
bool tst_TavSendPush::startInstrument(const ServiceFixture::Setup &setup)
{
    if (!fixture.start(setup))
        return false;
    // tavSend is the sender under test: it must be the one listening for status messages.
    fixture.status().close();
    // The sender's folder is made after the fixture has started, because the instrument starts
    // with a fresh /mnt. Every senderFile written afterwards needs this folder.
    return QDir().mkpath(SenderDir);
}

void tst_TavSendPush::pushOutcomes_data()
{
    // The bytes of the instrument's identity file. An empty value means the instrument has none.
    QTest::addColumn<QByteArray>("identity");
    QTest::addColumn<QStringList>("instrumentOptions");
    // The size of the instrument's /tmp. Only the staging-error row sets it.
    QTest::addColumn<qint64>("tmpSize");
    QTest::addColumn<int>("payloadSize");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("finalStatus");

    // Statuses in the form that tavSend prints them after "HOST: ".
    const QString ok = QLatin1String(Tav::Status::Ok);
    const QString wrongInstrument = QLatin1String(Tav::Status::WrongInstrument);
    auto options = [](const char *option, const QString &value) {
        return QStringList { QLatin1String(option), value };
    };
    // With --instrument a missing line feed is added, so "A17" and "A17\n" both reach the
    // instrument as the same identity. --instrument-exact sends the text unchanged, so "A17"
    // without its line feed names another instrument.
    QTest::newRow("--instrument gets the line feed added")
            << identityFileBytes() << options("--instrument", QStringLiteral("A17")) << qint64(0)
            << 5000 << int(Ok) << ok;
    QTest::newRow("--instrument that already ends with a line feed gets no second one")
            << identityFileBytes() << options("--instrument", QStringLiteral("A17\n")) << qint64(0)
            << 5000 << int(Ok) << ok;
    QTest::newRow("--instrument-exact without the line feed names another instrument")
            << identityFileBytes() << options("--instrument-exact", QStringLiteral("A17"))
            << qint64(0) << 5000 << int(WrongInstrument) << wrongInstrument;
    // "A17\r\n" matches the CR LF identity file byte for byte only when it is sent exactly. "A17"
    // through --instrument becomes "A17\n", one CR short.
    QTest::newRow("--instrument-exact with a CR LF identity")
            << QByteArray("A17\r\n") << options("--instrument-exact", QStringLiteral("A17\r\n"))
            << qint64(0) << 5000 << int(Ok) << ok;
    QTest::newRow("--instrument with a CR LF identity still lacks its CR")
            << QByteArray("A17\r\n") << options("--instrument", QStringLiteral("A17")) << qint64(0)
            << 5000 << int(WrongInstrument) << wrongInstrument;
    // The copy read by --instrument-file is written by the test with more lines and a NUL after
    // the first line. Only "A17\r\n", the first line, may be taken.
    QTest::newRow("--instrument-file reads the first line as the service does")
            << QByteArray("A17\r\n")
            << options("--instrument-file", senderFile(QStringLiteral("identity-copy")))
            << qint64(0) << 5000 << int(Ok) << ok;
    QTest::newRow("another instrument")
            << identityFileBytes() << options("--instrument", QStringLiteral("B22")) << qint64(0)
            << 5000 << int(WrongInstrument) << wrongInstrument;
    // --no-instrument sends an empty identity. Only an instrument without an identity file takes
    // that package.
    const QStringList noInstrument { QStringLiteral("--no-instrument") };
    QTest::newRow("--no-instrument, and no identity file")
            << QByteArray() << noInstrument << qint64(0) << 5000 << int(Ok) << ok;
    QTest::newRow("--no-instrument, but the instrument has an identity")
            << identityFileBytes() << noInstrument << qint64(0) << 5000 << int(WrongInstrument)
            << wrongInstrument;
    QTest::newRow("empty payload")
            << identityFileBytes() << options("--instrument", QStringLiteral("A17")) << qint64(0)
            << 0 << int(Ok) << ok;
    // A 256 KiB /tmp cannot hold a 1 MiB payload. The final status is the system's error text, and
    // the exit code is StagingError.
    QTest::newRow("/tmp on the instrument is full: the staging error text")
            << identityFileBytes() << options("--instrument", QStringLiteral("A17"))
            << qint64(256 * 1024) << 1024 * 1024 << int(StagingError)
            << QStringLiteral("No space left on device");
}

void tst_TavSendPush::pushOutcomes()
{
    QFETCH(QByteArray, identity);
    QFETCH(QStringList, instrumentOptions);
    QFETCH(qint64, tmpSize);
    QFETCH(int, payloadSize);
    QFETCH(int, exitCode);
    QFETCH(QString, finalStatus);

    ServiceFixture::Setup setup;
    setup.identity = identity;
    setup.tmpSize = tmpSize;
    // A separate copy in the sender's folder; the count of 17 keeps the NUL and the "junk" after
    // it, which a plain C string would cut.
    QVERIFY2(startInstrument(setup), qPrintable(fixture.failure()));
    // A copy of the identity file with more lines and a NUL after the first: only the first
    // line counts.
    QVERIFY(writeFile(senderFile(QStringLiteral("identity-copy")),
                      identity + QByteArray("second line\n\0junk", 17)));
    // With the empty-payload row this is zero bytes, and the push must still end Ok with an empty
    // staged file.
    const QByteArray payload = QtPackage::randomBytes(payloadSize, 11);
    QVERIFY(writeFile(senderFile(QStringLiteral("fw.bin")), payload));

    // Each row's options come after the subcommand, the payload and the host.
    const Run run
            = runTavSend(QStringList { QStringLiteral("push"), senderFile(QStringLiteral("fw.bin")),
                                       QStringLiteral("127.0.0.1") }
                         + instrumentOptions);
    // finished is false when tavSend was still running when the run gave up. describe() supplies
    // the run's details for the failure message.
    QVERIFY2(run.finished, qPrintable(run.describe()));
    QVERIFY2(run.exitCode == exitCode, qPrintable(run.describe()));
    // Each status message as it arrived, in order, the final one last.
    const QString prefix = QStringLiteral("127.0.0.1: ");
    // Each status must come after the one before it. For example, Connected at offset 0, Updating
    // at 40 and the final status at 80 pass. A missing status gives -1, which fails the check.
    const int connected = run.out.indexOf(prefix + QLatin1String(Tav::Status::Connected));
    const int updating = run.out.indexOf(prefix + QLatin1String(Tav::Status::Updating));
    // The final status is matched together with its line feed, so "No space left on device" must
    // end a line and not just begin one.
    const int final = run.out.indexOf(prefix + finalStatus + QLatin1Char('\n'));
    QVERIFY2(connected >= 0 && updating > connected && final > updating,
             qPrintable(run.describe()));
    // The verdict: on success the size, time and rate; else the cause and the exit code.
    const QString verdict = run.out.trimmed().section(QLatin1Char('\n'), -1);
    if (exitCode == Ok) {
        // On success the service has left the whole payload at the staging path.
        QCOMPARE(readFile(QLatin1String(Tav::StagingFilePath)), payload);
        // "The instrument took the update: 4.9 KiB in 0.12 s, 40.8 KiB/s." matches this. Sizes and
        // rates may be in bytes, KiB or MiB, and the time has a decimal point.
        const QRegularExpression success(QStringLiteral(
                "^The instrument took the update: [\\d.]+ (bytes|KiB|MiB) in \\d+\\.\\d+ s, "
                "[\\d.]+ (bytes|KiB|MiB)/s\\.$"));
        QVERIFY2(success.match(verdict).hasMatch(), qPrintable(run.out));
    } else {
        // The failing rows here are of only two kinds. Staging errors carry the instrument's own
        // text; every other failure is a wrong identity.
        const QString cause = exitCode == StagingError
                ? QLatin1String("the instrument could not stage the payload: ") + finalStatus
                : QStringLiteral("the package names another instrument (identities end with a "
                                 "line feed)");
        QCOMPARE(verdict,
                 QStringLiteral("The instrument did not take the update: %1 (exit code %2).")
                         .arg(cause)
                         .arg(exitCode));
    }
}

void tst_TavSendPush::hostForms_data()
{
    QTest::addColumn<QString>("host");
    // Five ways to write this machine, all of which must reach the one local service.
    QTest::newRow("IPv4 address") << QStringLiteral("127.0.0.1");
    QTest::newRow("IPv6 address") << QStringLiteral("::1");
    QTest::newRow("IPv6 address in brackets") << QStringLiteral("[::1]");
    QTest::newRow("IPv4-mapped IPv6 address") << QStringLiteral("::ffff:127.0.0.1");
    QTest::newRow("host name") << QStringLiteral("localhost");
}

void tst_TavSendPush::hostForms()
{
    QFETCH(QString, host);
    QVERIFY2(startInstrument(ServiceFixture::Setup()), qPrintable(fixture.failure()));
    // firmwareLike builds 600 KiB from seed 2; the staged copy must match it exactly.
    const QByteArray payload = firmwareLike(600 * 1024, 2);
    QVERIFY(writeFile(senderFile(QStringLiteral("fw.bin")), payload));

    const Run run = runTavSend({ QStringLiteral("push"), senderFile(QStringLiteral("fw.bin")), host,
                                 QStringLiteral("--instrument"), QStringLiteral("A17") });
    QVERIFY2(run.exitCode == Ok, qPrintable(run.describe()));
    // The prefix of each line is the host exactly as it was typed, brackets included, for example
    // "[::1]: ".
    QVERIFY2(run.out.contains(host + QLatin1String(": ") + QLatin1String(Tav::Status::Ok)),
             qPrintable(run.out));
    // Off a terminal, progress comes as plain lines, the last at 100%.
    QVERIFY2(run.out.contains(host + QLatin1String(": sent ")), qPrintable(run.out));
    // With a single host, this can only be that host's last progress line.
    QVERIFY2(run.out.contains(QLatin1String(", 100%")), qPrintable(run.out));
    // ESC begins every terminal control sequence. With stdout a pipe, none may appear.
    QVERIFY2(!run.out.contains(QLatin1Char('\x1b')), "terminal escapes in plain output");
    QCOMPARE(readFile(QLatin1String(Tav::StagingFilePath)), payload);
}

void tst_TavSendPush::pushPackageFile_data()
{
    QTest::addColumn<QString>("damage");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("finalStatus");
    // damage is empty for the package as pack made it, "cut" for the package without its last 100
    // bytes, and "digest" for a package whose MD5 is that of "other".
    QTest::newRow("a package made by pack, pushed as it is")
            << QString() << int(Ok) << QString::fromLatin1(Tav::Status::Ok);
    QTest::newRow("a package cut short") << QStringLiteral("cut") << int(CorruptedData)
                                         << QString::fromLatin1(Tav::Status::CorruptedData);
    QTest::newRow("a package whose digest is of other bytes")
            << QStringLiteral("digest") << int(WrongHash)
            << QString::fromLatin1(Tav::Status::WrongHash);
}

void tst_TavSendPush::pushPackageFile()
{
    QFETCH(QString, damage);
    QFETCH(int, exitCode);
    QFETCH(QString, finalStatus);
    QVERIFY2(startInstrument(ServiceFixture::Setup()), qPrintable(fixture.failure()));
    const QByteArray payload = firmwareLike(300 * 1024, 5);
    const QString payloadPath = senderFile(QStringLiteral("fw.bin"));
    const QString packagePath = senderFile(QStringLiteral("fw.tav"));
    QVERIFY(writeFile(payloadPath, payload));

    // pack writes the package for identity A17 to fw.tav.
    const Run pack = runTavSend({ QStringLiteral("pack"), payloadPath, packagePath,
                                  QStringLiteral("--instrument"), QStringLiteral("A17") });
    QVERIFY2(pack.exitCode == Ok, qPrintable(pack.describe()));
    QByteArray package = readFile(packagePath);
    // The package is the compressed form of the serialised identity, payload and MD5, so
    // uncompressing it must give exactly what QtPackage serialises.
    QCOMPARE(qUncompress(package),
             QtPackage::serialise(Identity, payload, QtPackage::md5(payload)));
    // Without its last 100 bytes the compressed data is broken, and the instrument answers
    // CorruptedData. The rebuilt package is whole, but its digest does not match the payload,
    // which gives WrongHash.
    if (damage == QLatin1String("cut"))
        package.chop(100);
    else if (damage == QLatin1String("digest"))
        package = QtPackage::make(Identity, payload, QtPackage::md5("other"));
    QVERIFY(writeFile(packagePath, package));

    // --package sends the file as it is. No identity option is given, because the package already
    // names its instrument.
    const Run run = runTavSend({ QStringLiteral("push"), QStringLiteral("--package"), packagePath,
                                 QStringLiteral("127.0.0.1") });
    QVERIFY2(run.exitCode == exitCode, qPrintable(run.describe()));
    QVERIFY2(run.out.contains(QLatin1String("127.0.0.1: ") + finalStatus), qPrintable(run.out));
    // The staged file is compared only on success.
    if (exitCode == Ok)
        QCOMPARE(readFile(QLatin1String(Tav::StagingFilePath)), payload);
}

void tst_TavSendPush::largePayloadIsStreamed()
{
    // Far more than tavSend ever holds at once; its peak memory is measured by the benchmark.
    QVERIFY2(startInstrument(ServiceFixture::Setup()), qPrintable(fixture.failure()));
    const QString payloadPath = senderFile(QStringLiteral("big.bin"));
    QByteArray digest;
    {
        QFile file(payloadPath);
        QVERIFY(file.open(QIODevice::WriteOnly));
        QCryptographicHash md5(QCryptographicHash::Md5);
        // 48 blocks of 1 MiB, each from its own seed, give 48 MiB in all. The digest is built
        // while writing, so the test never holds the whole payload.
        for (int block = 0; block < 48; ++block) {
            const QByteArray bytes = firmwareLike(1024 * 1024, quint32(block));
            md5.addData(bytes);
            QCOMPARE(file.write(bytes), qint64(bytes.size()));
        }
        digest = md5.result();
    }
    // A bound of 300000 ms for the 48 MiB.
    const Run run = runTavSend({ QStringLiteral("push"), payloadPath, QStringLiteral("127.0.0.1"),
                                 QStringLiteral("--instrument"), QStringLiteral("A17") },
                               300000);
    QVERIFY2(run.exitCode == Ok, qPrintable(run.describe()));
    QFile staged(QLatin1String(Tav::StagingFilePath));
    QVERIFY(staged.open(QIODevice::ReadOnly));
    QCryptographicHash stagedMd5(QCryptographicHash::Md5);
    // addData on the open file reads it through to its end; it returns false if a read fails.
    QVERIFY(stagedMd5.addData(&staged));
    QCOMPARE(stagedMd5.result().toHex(), digest.toHex());
}

void tst_TavSendPush::refused_data()
{
    QTest::addColumn<bool>("serviceRunning");
    // Both rows must end the same way: tavSend is refused in both.
    QTest::newRow("the service is busy with another sender") << true;
    QTest::newRow("the service is not running") << false;
}

void tst_TavSendPush::refused()
{
    QFETCH(bool, serviceRunning);
    QVERIFY2(startInstrument(ServiceFixture::Setup()), qPrintable(fixture.failure()));
    QVERIFY(writeFile(senderFile(QStringLiteral("fw.bin")), "firmware"));
    QTcpSocket otherSender;
    // A connected sender occupies the service. The test waits until the service stops listening,
    // so that tavSend's connection is refused rather than left waiting.
    if (serviceRunning) {
        otherSender.connectToHost(QHostAddress::LocalHost, Tav::UploadPort);
        QVERIFY(otherSender.waitForConnected(5000));
        QVERIFY(QTest::qWaitFor([] { return !ServiceProcess::isUploadPortListening(); }, 5000));
    } else {
        // With the service stopped, nothing listens on the upload port.
        fixture.service().stop();
    }

    // -i is given with the instrument's own identity, so refusal is the only reason to fail.
    const Run run = runTavSend({ QStringLiteral("push"), senderFile(QStringLiteral("fw.bin")),
                                 QStringLiteral("127.0.0.1"), QStringLiteral("-i"),
                                 QStringLiteral("A17") });
    // Busy and stopped give the same exit code and the same words.
    QVERIFY2(run.exitCode == Refused, qPrintable(run.describe()));
    QVERIFY2(run.out.contains(QLatin1String("127.0.0.1: connection refused\n")),
             qPrintable(run.out));
    // 4 is the number the verdict prints for Refused.
    QVERIFY2(
            run.out.endsWith(QLatin1String(
                    "The instrument did not take the update: connection refused (exit code 4).\n")),
            qPrintable(run.out));
}

void tst_TavSendPush::timeoutWithoutFinalStatus()
{
    // An instrument that takes the package and never says a word.
    QVERIFY(QDir().mkpath(SenderDir));
    QTcpServer silent;
    QVERIFY2(silent.listen(QHostAddress::Any, Tav::UploadPort), qPrintable(silent.errorString()));
    QByteArray received;
    std::unique_ptr<QTcpSocket> connection;
    // One connection is kept in the unique_ptr, which deletes it at the end of the test. Reading
    // on each readyRead keeps the receive buffer drained, so the whole package can go out.
    connect(&silent, &QTcpServer::newConnection, this, [&] {
        connection.reset(silent.nextPendingConnection());
        connect(connection.get(), &QTcpSocket::readyRead, this,
                [&] { received += connection->readAll(); });
    });
    QVERIFY(writeFile(senderFile(QStringLiteral("fw.bin")), "firmware"));

    // --timeout 1 keeps the wait short. --no-instrument is needed because, without any identity
    // option, tavSend refuses to push at all.
    const Run run = runTavSend({ QStringLiteral("push"), senderFile(QStringLiteral("fw.bin")),
                                 QStringLiteral("127.0.0.1"), QStringLiteral("--timeout"),
                                 QStringLiteral("1"), QStringLiteral("--no-instrument") });
    QVERIFY2(run.exitCode == Timeout, qPrintable(run.describe()));
    // The cause names the timeout in seconds, as given.
    QVERIFY2(run.out.contains(QLatin1String("no final status within 1 s")), qPrintable(run.out));
    // Bytes did arrive, so the timeout ran after the package and not instead of sending it.
    QVERIFY2(!received.isEmpty(), "the package was not sent before the wait");
}

void tst_TavSendPush::statusPortInUse()
{
    QVERIFY2(startInstrument(ServiceFixture::Setup()), qPrintable(fixture.failure()));
    QVERIFY(writeFile(senderFile(QStringLiteral("fw.bin")), "firmware"));
    // Another sender on this machine already listens for status messages, sharing the port.
    QUdpSocket other;
    // Bound with ShareAddress, so a second bind of the port could succeed. tavSend must still
    // notice this listener and stop, because an instrument's statuses might then reach the other
    // socket.
    QVERIFY2(other.bind(QHostAddress::Any, Tav::StatusPort, QAbstractSocket::ShareAddress),
             qPrintable(other.errorString()));

    const Run run = runTavSend({ QStringLiteral("push"), senderFile(QStringLiteral("fw.bin")),
                                 QStringLiteral("127.0.0.1"), QStringLiteral("-i"),
                                 QStringLiteral("A17") });
    // StatusPortInUse is the exit code for a status port already taken.
    QVERIFY2(run.exitCode == StatusPortInUse, qPrintable(run.describe()));
    QVERIFY2(run.err.contains(QLatin1String("another push may be running")), qPrintable(run.err));
    // Exactly one line on stderr.
    QCOMPARE(run.err.count(QLatin1Char('\n')), 1);
    // The service stops listening while a sender is connected, as refused() relies on. Its
    // listening still shows that tavSend never connected.
    QVERIFY2(ServiceProcess::isUploadPortListening(), "tavSend connected although it cannot hear");
}

void tst_TavSendPush::eachCauseInWords_data()
{
    // Where the host is: "names" (from /etc/hosts alone), "nothing" (nothing listens),
    // "blackhole" (never answered), "service" (the real one), or fake_instrument's arguments.
    QTest::addColumn<QStringList>("setup");
    QTest::addColumn<QString>("host");
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<int>("payloadSize");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("outcome");
    QTest::addColumn<QString>("cause");
    QTest::addColumn<QString>("status");

    // 8 MiB is more than the socket buffers hold, so a reset or a zero window happens while the
    // package is still being sent.
    const int large = 8 * 1024 * 1024;
    // The identity and a 2 s timeout. The JSON check takes the identity back from the second
    // entry.
    const QStringList instrument { QStringLiteral("-i"), QStringLiteral("A17"),
                                   QStringLiteral("--timeout"), QStringLiteral("2") };
    // A null status means no final status came, so the host's line ends with the cause instead.
    QTest::newRow("a name that is not found")
            << QStringList { QStringLiteral("names") } << QStringLiteral("no-such-instrument.test")
            << instrument << 5000 << int(NetworkError) << QStringLiteral("network-error")
            << QStringLiteral("^name not found$") << QString();
    QTest::newRow("nothing listens")
            << QStringList { QStringLiteral("nothing") } << QStringLiteral("127.0.0.1")
            << instrument << 5000 << int(Refused) << QStringLiteral("refused")
            << QStringLiteral("^connection refused$") << QString();
    // Blackhole::address() is never answered, so connecting ends when --timeout 2 runs out.
    QTest::newRow("nobody answers the connection")
            << QStringList { QStringLiteral("blackhole") } << Blackhole::address() << instrument
            << 5000 << int(NetworkError) << QStringLiteral("network-error")
            << QStringLiteral("^connection timed out after 2 s$") << QString();
    // The cause gives how much was taken, with one decimal, in text such as "reset after 64.0 KiB
    // were taken".
    QTest::newRow("a reset after part of the package")
            << QStringList { QStringLiteral("reset-after"), QStringLiteral("65536") }
            << QStringLiteral("127.0.0.1") << instrument << large << int(NetworkError)
            << QStringLiteral("network-error")
            << QStringLiteral("^reset after \\d+\\.\\d (KiB|MiB) were taken$") << QString();
    QTest::newRow("a zero window")
            << QStringList { QStringLiteral("stall") } << QStringLiteral("127.0.0.1") << instrument
            << large << int(Timeout) << QStringLiteral("timeout")
            << QStringLiteral("^the instrument took no byte for 2 s, after [\\d.]+ "
                              "(bytes|KiB|MiB) \\(--timeout\\)$")
            << QString();
    // The fake answers only with Updating and nothing final after the whole package.
    QTest::newRow("no final status")
            << QStringList { QStringLiteral("answer"), QLatin1String(Tav::Status::Updating) }
            << QStringLiteral("127.0.0.1") << instrument << 5000 << int(Timeout)
            << QStringLiteral("timeout")
            << QStringLiteral("^no final status within 2 s after the instrument took the whole "
                              "package$")
            << QString();
    // The only row with a final status. Its host line ends with that status, while the verdict
    // gives the cause in words.
    QTest::newRow("the instrument has another identity")
            << QStringList { QStringLiteral("service") } << QStringLiteral("127.0.0.1")
            << QStringList { QStringLiteral("-i"), QStringLiteral("B22") } << 5000
            << int(WrongInstrument) << QStringLiteral("wrong-instrument")
            << QStringLiteral("^the package names another instrument \\(identities end with a "
                              "line feed\\)$")
            << QString::fromLatin1(Tav::Status::WrongInstrument);
}

void tst_TavSendPush::eachCauseInWords()
{
    QFETCH(QStringList, setup);
    QFETCH(QString, host);
    QFETCH(QStringList, options);
    QFETCH(int, payloadSize);
    QFETCH(int, exitCode);
    QFETCH(QString, outcome);
    QFETCH(QString, cause);
    QFETCH(QString, status);
    // Both helpers are made for every row but started only for their own kind.
    NamesFromFilesOnly names;
    Blackhole blackhole;
    QString error;
    const QString kind = setup.first();
    if (kind == QLatin1String("names"))
        QVERIFY2(names.start(), qPrintable(names.failure()));
    else if (kind == QLatin1String("blackhole"))
        QVERIFY2(blackhole.start(&error), qPrintable(error));
    else if (kind == QLatin1String("service"))
        QVERIFY2(startInstrument(ServiceFixture::Setup()), qPrintable(fixture.failure()));
    // After the instrument, which starts with a fresh /mnt.
    QVERIFY(QDir().mkpath(SenderDir));
    QVERIFY(writeFile(senderFile(QStringLiteral("fw.bin")),
                      QtPackage::randomBytes(payloadSize, 23)));
    // Any kind other than these four is fake_instrument's argument list, passed whole to start().
    const bool fake = kind != QLatin1String("names") && kind != QLatin1String("nothing")
            && kind != QLatin1String("blackhole") && kind != QLatin1String("service");
    // Compiled once, for both the plain verdict and the JSON cause.
    const QRegularExpression causePattern(cause);

    // As people read it: the cause as the host ends, and in the verdict.
    {
        // Inside this block, so the first fake is killed by its destructor before the JSON run
        // starts another one on the same port.
        FakeInstrument instrument;
        if (fake)
            QVERIFY2(instrument.start(setup), qPrintable(instrument.failure()));
        // A bound of 40000 ms for one run.
        const Run run = runTavSend(
                QStringList { QStringLiteral("push"), senderFile(QStringLiteral("fw.bin")), host }
                        + options,
                40000);
        QVERIFY2(run.finished && run.exitCode == exitCode, qPrintable(run.describe()));
        const QString verdict = run.out.trimmed().section(QLatin1Char('\n'), -1);
        // For "The instrument did not take the update: connection refused (exit code 4).", the
        // capture is "connection refused".
        const QRegularExpression expected(
                QLatin1String("^The instrument did not take the update: (.*) \\(exit code ")
                + QString::number(exitCode) + QLatin1String("\\)\\.$"));
        const QRegularExpressionMatch match = expected.match(verdict);
        QVERIFY2(match.hasMatch(), qPrintable(run.out));
        QVERIFY2(causePattern.match(match.captured(1)).hasMatch(), qPrintable(run.out));
        // The host's own line ends with its final status where one came, and otherwise with the
        // same cause as the verdict.
        const QString ended = host + QLatin1String(": ")
                + (status.isNull() ? match.captured(1) : status) + QLatin1Char('\n');
        QVERIFY2(run.out.contains(ended), qPrintable(run.out));
    }
    // As a script reads it: the same words in JSON.
    FakeInstrument instrument;
    // Started afresh, because the plain run's fake ended with its block.
    if (fake)
        QVERIFY2(instrument.start(setup), qPrintable(instrument.failure()));
    const Run run
            = runTavSend(QStringList { QStringLiteral("push"), senderFile(QStringLiteral("fw.bin")),
                                       host, QStringLiteral("--format"), QStringLiteral("json") }
                                 + options,
                         40000);
    QVERIFY2(run.finished && run.exitCode == exitCode, qPrintable(run.describe()));
    // JsonReport accepts only one object per line, with the host objects first and the summary
    // last.
    const JsonReport report(run.out);
    QVERIFY2(report.error.isEmpty(), qPrintable(report.error));
    // Only the one host given.
    QCOMPARE(report.hosts.size(), 1);
    const QJsonObject result = report.hosts.value(host);
    QCOMPARE(result.value(QLatin1String("exit_code")).toInt(), exitCode);
    QCOMPARE(result.value(QLatin1String("outcome")).toString(), outcome);
    QVERIFY2(causePattern.match(result.value(QLatin1String("cause")).toString()).hasMatch(),
             qPrintable(run.out));
    if (status.isNull())
        QVERIFY2(result.value(QLatin1String("status")).isNull(), qPrintable(run.out));
    else
        QCOMPARE(result.value(QLatin1String("status")).toString(), status);
    // The identity as sent, with the added line feed: "-i A17" gives "A17\n".
    QCOMPARE(result.value(QLatin1String("identity")).toString(), options.at(1) + QLatin1Char('\n'));
    // A name that is not found has no address; any other host is its own.
    QCOMPARE(result.value(QLatin1String("address")).toString(),
             kind == QLatin1String("names") ? QString() : host);
    // No port was given, so every host uses the upload port.
    QCOMPARE(result.value(QLatin1String("port")).toInt(), int(Tav::UploadPort));
    QCOMPARE(report.summary.value(QLatin1String("exit_code")).toInt(), exitCode);
    QCOMPARE(report.summary.value(QLatin1String("failed")).toInt(), 1);
    // A null "error" in the summary: the run itself worked, and only the host failed.
    QVERIFY2(report.summary.value(QLatin1String("error")).isNull(), qPrintable(run.out));
    // In JSON mode a failing host still writes nothing to stderr.
    QVERIFY2(run.err.isEmpty(), qPrintable(run.err));
}

void tst_TavSendPush::refusalsBeforeAnythingIsSent_data()
{
    QTest::addColumn<QByteArray>("identity");
    QTest::addColumn<bool>("payloadIsPackage");
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<QString>("refusal");
    // What says that it is meant, and the package that the instrument then stages.
    QTest::addColumn<QString>("explicitly");

    // The whole of stderr after "tavSend: " must equal this text.
    const QString noInstrument = QStringLiteral(
            "no instrument named for 127.0.0.1: a package that names none is taken only by an "
            "instrument without an identity file, or a tool board; give --instrument TEXT (or "
            "the identity after the host in --hosts), or --no-instrument to send it so");
    // The instrument has no identity file, so the --no-instrument push in the second half is
    // taken.
    QTest::newRow("no instrument option") << QByteArray() << false << QStringList() << noInstrument
                                          << QStringLiteral("--no-instrument");
    // The hosts file holds only the address, with no identity after it.
    QTest::newRow("a host of --hosts without an identity, and no instrument option")
            << QByteArray() << false
            << QStringList { QStringLiteral("--hosts"), senderFile(QStringLiteral("hosts")) }
            << noInstrument << QStringLiteral("--no-instrument");
    // The payload is fw.tav, made by pack. With --wrap-package, that whole package becomes the
    // payload of another.
    QTest::newRow("a payload that is a package itself")
            << identityFileBytes() << true
            << QStringList { QStringLiteral("-i"), QStringLiteral("A17") }
            << senderFile(QStringLiteral("fw.tav"))
                    + QLatin1String(" is an update package already: send it as it is with "
                                    "--package ")
                    + senderFile(QStringLiteral("fw.tav"))
                    + QLatin1String(", or give --wrap-package to wrap it in another")
            << QStringLiteral("--wrap-package");
}

void tst_TavSendPush::refusalsBeforeAnythingIsSent()
{
    QFETCH(QByteArray, identity);
    QFETCH(bool, payloadIsPackage);
    QFETCH(QStringList, options);
    QFETCH(QString, refusal);
    QFETCH(QString, explicitly);
    ServiceFixture::Setup setup;
    setup.identity = identity;
    QVERIFY2(startInstrument(setup), qPrintable(fixture.failure()));
    QVERIFY(writeFile(senderFile(QStringLiteral("fw.bin")), firmwareLike(100 * 1024, 31)));
    QVERIFY(writeFile(senderFile(QStringLiteral("hosts")), "127.0.0.1\n"));
    // pack runs for every row, so fw.tav exists whenever the package row needs it.
    const Run pack = runTavSend({ QStringLiteral("pack"), senderFile(QStringLiteral("fw.bin")),
                                  senderFile(QStringLiteral("fw.tav")), QStringLiteral("-i"),
                                  QStringLiteral("A17") });
    QVERIFY2(pack.exitCode == Ok, qPrintable(pack.describe()));
    const QString payload
            = senderFile(payloadIsPackage ? QStringLiteral("fw.tav") : QStringLiteral("fw.bin"));
    QStringList push { QStringLiteral("push"), payload };
    // With --hosts the hosts come from the file, so no host argument is given.
    if (!options.contains(QStringLiteral("--hosts")))
        push.append(QStringLiteral("127.0.0.1"));
    push += options;

    const Run refused = runTavSend(push);
    // Refused as a usage error: one exact line on stderr and nothing on stdout.
    QVERIFY2(refused.exitCode == UsageError, qPrintable(refused.describe()));
    QCOMPARE(refused.err, QLatin1String("tavSend: ") + refusal + QLatin1Char('\n'));
    QVERIFY2(refused.out.isEmpty(), qPrintable(refused.out));
    // Nothing was staged, so no package reached the instrument.
    QVERIFY2(!QFileInfo::exists(QLatin1String(Tav::StagingFilePath)), "something was sent");

    // Said explicitly, it is pushed as asked.
    const Run pushed = runTavSend(push + QStringList { explicitly });
    QVERIFY2(pushed.exitCode == Ok, qPrintable(pushed.describe()));
    QCOMPARE(readFile(QLatin1String(Tav::StagingFilePath)), readFile(payload));
}

void tst_TavSendPush::quietPushTellsByItsExitCode_data()
{
    QTest::addColumn<QString>("identity");
    QTest::addColumn<int>("exitCode");
    QTest::newRow("taken") << QStringLiteral("A17") << int(Ok);
    QTest::newRow("refused by the instrument") << QStringLiteral("B22") << int(WrongInstrument);
}

void tst_TavSendPush::quietPushTellsByItsExitCode()
{
    QFETCH(QString, identity);
    QFETCH(int, exitCode);
    QVERIFY2(startInstrument(ServiceFixture::Setup()), qPrintable(fixture.failure()));
    QVERIFY(writeFile(senderFile(QStringLiteral("fw.bin")), firmwareLike(200 * 1024, 32)));
    // With --quiet, neither stream gets a byte, whether the instrument took the update or not.
    // Only the exit code tells the two apart.
    const Run run = runTavSend({ QStringLiteral("push"), senderFile(QStringLiteral("fw.bin")),
                                 QStringLiteral("127.0.0.1"), QStringLiteral("-i"), identity,
                                 QStringLiteral("--quiet") });
    QVERIFY2(run.exitCode == exitCode, qPrintable(run.describe()));
    QVERIFY2(run.out.isEmpty() && run.err.isEmpty(), qPrintable(run.describe()));
}

void tst_TavSendPush::forwardedPort_data()
{
    QTest::addColumn<QString>("host");
    QTest::addColumn<int>("exitCode");
    // The port comes after the last colon. An IPv6 address with a port is written in brackets.
    QTest::newRow("HOST:PORT") << QStringLiteral("127.0.0.1:2000") << int(Ok);
    QTest::newRow("[IPv6]:PORT") << QStringLiteral("[::1]:2000") << int(Ok);
    QTest::newRow("a name and a port") << QStringLiteral("localhost:2000") << int(Ok);
    // The port given is the one used: nothing is forwarded from this one.
    QTest::newRow("a port that is not forwarded")
            << QStringLiteral("127.0.0.1:2001") << int(Refused);
}

void tst_TavSendPush::forwardedPort()
{
    QFETCH(QString, host);
    QFETCH(int, exitCode);
    if (QStandardPaths::findExecutable(QStringLiteral("nft")).isEmpty())
        QSKIP("nft is not installed (Debian package nftables)");
    QVERIFY2(startInstrument(ServiceFixture::Setup()), qPrintable(fixture.failure()));
    // Port 2000 of this machine forwarded to the upload port, as a router in front of an
    // instrument would forward it: the statuses still come to port 24813.
    const QString nft = QStringLiteral("nft");
    QString error;
    // An inet table with a NAT chain on the output hook, since connections made on this machine
    // pass output, not prerouting. Its one rule redirects TCP port 2000 to the upload port.
    const QList<QStringList> rules = {
        { nft, QStringLiteral("add"), QStringLiteral("table"), QStringLiteral("inet"),
          QStringLiteral("tavforward") },
        { nft, QStringLiteral("add"), QStringLiteral("chain"), QStringLiteral("inet"),
          QStringLiteral("tavforward"), QStringLiteral("out"),
          QStringLiteral("{ type nat hook output priority -100; }") },
        { nft, QStringLiteral("add"), QStringLiteral("rule"), QStringLiteral("inet"),
          QStringLiteral("tavforward"), QStringLiteral("out"), QStringLiteral("tcp"),
          QStringLiteral("dport"), QStringLiteral("2000"), QStringLiteral("redirect"),
          QStringLiteral("to"), QStringLiteral(":%1").arg(Tav::UploadPort) },
    };
    // The first command that fails ends the test with its error text.
    for (const QStringList &rule : rules)
        QVERIFY2(runCommand(rule, &error), qPrintable(error));
    QVERIFY(writeFile(senderFile(QStringLiteral("fw.bin")), firmwareLike(300 * 1024, 33)));

    const Run run = runTavSend({ QStringLiteral("push"), senderFile(QStringLiteral("fw.bin")), host,
                                 QStringLiteral("-i"), QStringLiteral("A17"),
                                 QStringLiteral("--format"), QStringLiteral("json") });
    // The table is deleted before any check, so a failing check cannot leave the redirect behind
    // for later tests.
    runCommand({ nft, QStringLiteral("delete"), QStringLiteral("table"), QStringLiteral("inet"),
                 QStringLiteral("tavforward") },
               &error);
    QVERIFY2(run.exitCode == exitCode, qPrintable(run.describe()));
    const JsonReport report(run.out);
    QVERIFY2(report.error.isEmpty(), qPrintable(report.error));
    const QJsonObject result = report.hosts.value(host);
    // The port field is the port given: "[::1]:2000" gives "2000" after its last colon.
    QCOMPARE(result.value(QLatin1String("port")).toInt(),
             host.section(QLatin1Char(':'), -1).toInt());
    if (exitCode == Ok) {
        QCOMPARE(result.value(QLatin1String("status")).toString(), QLatin1String(Tav::Status::Ok));
        QCOMPARE(readFile(QLatin1String(Tav::StagingFilePath)),
                 readFile(senderFile(QStringLiteral("fw.bin"))));
    } else {
        // Port 2001 is not redirected and nothing listens on it.
        QCOMPARE(result.value(QLatin1String("cause")).toString(),
                 QStringLiteral("connection refused"));
    }
}

void tst_TavSendPush::datagramsFromOtherHostsAreIgnored()
{
    // A stand-in instrument on 127.0.0.1 that, once the package is in, first lets another host
    // (127.0.0.2) send a failure to our status port, then reports success itself.
    QVERIFY(QDir().mkpath(SenderDir));
    QTcpServer instrument;
    QVERIFY2(instrument.listen(QHostAddress::LocalHost, Tav::UploadPort),
             qPrintable(instrument.errorString()));
    QUdpSocket stranger;
    QVERIFY2(stranger.bind(QHostAddress(QStringLiteral("127.0.0.2")), 0),
             qPrintable(stranger.errorString()));
    QUdpSocket reporter;
    QVERIFY(reporter.bind(QHostAddress(QHostAddress::LocalHost), 0));
    std::unique_ptr<QTcpSocket> connection;
    connect(&instrument, &QTcpServer::newConnection, this, [&] {
        connection.reset(instrument.nextPendingConnection());
        connect(connection.get(), &QTcpSocket::readyRead, this, [&] { connection->readAll(); });
        // Once tavSend has closed the upload, the stranger's failure is sent first and the real OK
        // follows 200 ms later. A sender that heeded any datagram would stop at the stranger's.
        connect(connection.get(), &QTcpSocket::disconnected, this, [&] {
            stranger.writeDatagram(QByteArray(Tav::Status::WrongHash), QHostAddress::LocalHost,
                                   Tav::StatusPort);
            QTimer::singleShot(200, this, [&] {
                reporter.writeDatagram(QByteArray(Tav::Status::Ok), QHostAddress::LocalHost,
                                       Tav::StatusPort);
            });
        });
    });
    QVERIFY(writeFile(senderFile(QStringLiteral("fw.bin")), "firmware"));

    // --timeout 10 leaves ample room for the delayed OK.
    const Run run = runTavSend({ QStringLiteral("push"), senderFile(QStringLiteral("fw.bin")),
                                 QStringLiteral("127.0.0.1"), QStringLiteral("--timeout"),
                                 QStringLiteral("10"), QStringLiteral("--no-instrument") });
    QVERIFY2(run.exitCode == Ok, qPrintable(run.describe()));
    // The stranger's status is never even printed.
    QVERIFY2(!run.out.contains(QLatin1String(Tav::Status::WrongHash)), qPrintable(run.out));
}

void tst_TavSendPush::misbehavingInstrument_data()
{
    QTest::addColumn<QStringList>("instrument");
    QTest::addColumn<int>("payloadSize");
    QTest::addColumn<int>("timeoutSeconds");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("says");

    const int large = 8 * 1024 * 1024;
    const QString ok = QLatin1String(Tav::Status::Ok);
    const QString wrongHash = QLatin1String(Tav::Status::WrongHash);
    // The start of the cause when a status arrives before the whole package has gone out.
    const QString early
            = QStringLiteral("the instrument answered before it had the whole package: ");
    // An early "OK!" ends as NetworkError, not Ok.
    QTest::newRow("\"OK!\" at accept, before the package was sent, is no success")
            << QStringList { QStringLiteral("early"), ok } << large << 20 << int(NetworkError)
            << early + ok;
    // The longest timeout tavSend allows, so that the early status alone must end the push within
    // the run's bound.
    QTest::newRow("\"Wrong hash!\" at accept is a broken push, not a verdict")
            << QStringList { QStringLiteral("early"), wrongHash } << large
            << int(Tav::SenderTiming::MaxTimeout.count()) << int(NetworkError) << early + wrongHash;
    // 65536 bytes is 64 KiB. No status follows the reset.
    QTest::newRow("a reset after 64 KiB were taken, with no status, is a broken connection")
            << QStringList { QStringLiteral("reset-after"), QStringLiteral("65536") } << large << 20
            << int(NetworkError) << QStringLiteral("127.0.0.1: reset after ");
    QTest::newRow("a zero window ends after --timeout without progress")
            << QStringList { QStringLiteral("stall") } << large << 2 << int(Timeout)
            << QStringLiteral("127.0.0.1: the instrument took no byte for 2 s, after ");
    // The cause when datagrams for one host come from two source ports.
    const QString twoSenders = QStringLiteral(
            "two different senders answered for 127.0.0.1: the outcome cannot be trusted");
    // With "after", the forged OK comes from another port while the service is still judging.
    QTest::newRow("a forged \"OK!\" from another port, while the service judges, is no success")
            << QStringList { QStringLiteral("forge"), QStringLiteral("after"), ok } << 64 * 1024
            << 20 << int(NetworkError) << twoSenders;
    // The forger takes the pin; the service's own first status then gives it away.
    QTest::newRow("another port that speaks before the service does spoils the push too")
            << QStringList { QStringLiteral("forge"), QStringLiteral("before"),
                             QLatin1String(Tav::Status::Connected) }
            << 64 * 1024 << 20 << int(NetworkError) << twoSenders;
    // 2 MiB read at 256 KiB/s takes about 8 s, four times --timeout 2. The fake is still reading
    // long after tavSend has closed, and the push must still end Ok.
    QTest::newRow("a slow instrument that takes longer than --timeout after the close is fine")
            << QStringList { QStringLiteral("slow"), QString::number(256 * 1024) }
            << 2 * 1024 * 1024 << 2 << int(Ok) << QLatin1String("127.0.0.1: ") + ok;
}

void tst_TavSendPush::misbehavingInstrument()
{
    QFETCH(QStringList, instrument);
    QFETCH(int, payloadSize);
    QFETCH(int, timeoutSeconds);
    QFETCH(int, exitCode);
    QFETCH(QString, says);
    // Incompressible, so that the package is as large as the payload.
    QVERIFY(writeFile(senderFile(QStringLiteral("fw.bin")),
                      QtPackage::randomBytes(payloadSize, 21)));
    FakeInstrument fake;
    // Each row's arguments select the fake's behaviour.
    QVERIFY2(fake.start(instrument), qPrintable(fake.failure()));

    // Each fake holds its connection for a minute at most: well beyond this bound.
    const Run run
            = runTavSend({ QStringLiteral("push"), senderFile(QStringLiteral("fw.bin")),
                           QStringLiteral("127.0.0.1"), QStringLiteral("--timeout"),
                           QString::number(timeoutSeconds), QStringLiteral("--no-instrument") },
                         40000);
    // The run must end within its 40000 ms bound.
    QVERIFY2(run.finished, qPrintable(run.describe()));
    QVERIFY2(run.exitCode == exitCode, qPrintable(run.describe()));
    QVERIFY2(run.out.contains(says), qPrintable(run.describe()));
    // Every failure still ends with the verdict line.
    if (exitCode != Ok)
        QVERIFY2(run.out.contains(QLatin1String("did not take the update")),
                 qPrintable(run.describe()));
}

void tst_TavSendPush::statusFloodKeepsMemoryFlat()
{
    // After the package, the instrument repeats "Updating..." as fast as it can for 5 s.
    QVERIFY(writeFile(senderFile(QStringLiteral("fw.bin")), firmwareLike(64 * 1024, 9)));
    FakeInstrument fake;
    // "flood 5": the fake repeats its status for 5 s once the package is in.
    QVERIFY2(fake.start({ QStringLiteral("flood"), QStringLiteral("5") }),
             qPrintable(fake.failure()));

    // Its output goes to a file, which never holds it back: it takes datagrams as fast as it can.
    const QString outPath = senderFile(QStringLiteral("flood.out"));
    QProcess process;
    // Written to a file rather than a pipe, which the test would otherwise have to drain while it
    // polls.
    process.setStandardOutputFile(outPath);
    startTavSend(process,
                 { QStringLiteral("push"), senderFile(QStringLiteral("fw.bin")),
                   QStringLiteral("127.0.0.1"), QStringLiteral("--timeout"), QStringLiteral("30"),
                   QStringLiteral("--no-instrument") });
    QVERIFY(process.waitForStarted(10000));
    qint64 baseline = -1;
    qint64 peak = -1;
    // Polled until tavSend exits or 30 s pass. Once the process is gone, memoryKiB gives -1, which
    // qMax never takes over a real peak.
    const bool ended = QTest::qWaitFor(
            [&] {
                const qint64 rss = memoryKiB(process.processId(), "VmRSS");
                // The flood begins once the package is in: measure from its first datagram.
                if (baseline < 0 && readFile(outPath).contains(Tav::Status::Updating))
                    baseline = rss;
                if (baseline >= 0)
                    peak = qMax(peak, rss);
                return process.state() == QProcess::NotRunning;
            },
            30000);
    const QByteArray out = readFile(outPath);
    QVERIFY2(ended, out.right(2000).constData());
    QCOMPARE(process.exitCode(), int(Ok));
    QVERIFY2(fake.waitForEnd(10000), fake.output().constData());
    // The fake's second line, after "listening", is "sent N". More than 10000 datagrams are needed
    // for growth to show.
    const QByteArray sent = fake.output().split('\n').value(1);
    QVERIFY2(sent.startsWith("sent ") && sent.mid(5).toLongLong() > 10000,
             QByteArray("the flood was too small to tell: " + sent).constData());

    // The baseline stays -1 if no Updating line was seen while tavSend was alive.
    QVERIFY2(baseline > 0, "tavSend's memory could not be read during the flood");
#ifdef TAV_ADDRESS_SANITIZER
    qInfo("resident memory not compared: the address sanitizer holds freed memory back on purpose");
#else
    // 4 * 1024 KiB, that is 4 MiB, is the growth allowed from the flood's first datagram to the
    // end.
    QVERIFY2(peak - baseline < 4 * 1024,
             qPrintable(QStringLiteral("tavSend grew from %1 KiB to %2 KiB during the flood")
                                .arg(baseline)
                                .arg(peak)));
#endif
    // Tens of thousands of identical statuses print as a single line.
    QCOMPARE(out.count(QByteArray("127.0.0.1: ") + Tav::Status::Updating), 1);
    QVERIFY2(out.contains(QByteArray("127.0.0.1: ") + Tav::Status::Ok), out.constData());
}

void tst_TavSendPush::controlCharactersInStatusesAreShown_data()
{
    QTest::addColumn<bool>("onTerminal");
    QTest::newRow("plain lines") << false;
    QTest::newRow("the live line on a terminal") << true;
}

void tst_TavSendPush::controlCharactersInStatusesAreShown()
{
    QFETCH(bool, onTerminal);
    // A final status (a staging error text, as far as tavSend knows) that would write the
    // clipboard, clear the screen, recolour and return the cursor.
    const QString hostile
            = QStringLiteral("\x1b]52;c;cHduZWQ=\a\x1b[2J\x1b[31mNo space\rleft\x1b[0m");
    QVERIFY(writeFile(senderFile(QStringLiteral("fw.bin")), firmwareLike(64 * 1024, 10)));
    FakeInstrument fake;
    // "answer" sends Updating and then the hostile text as the final status.
    QVERIFY2(
            fake.start({ QStringLiteral("answer"), QLatin1String(Tav::Status::Updating), hostile }),
            qPrintable(fake.failure()));

    // --no-instrument is needed, because the fake checks no identity.
    const QStringList arguments
            = { QStringLiteral("push"),      senderFile(QStringLiteral("fw.bin")),
                QStringLiteral("127.0.0.1"), QStringLiteral("--timeout"),
                QStringLiteral("20"),        QStringLiteral("--no-instrument") };
    QByteArray shown;
    int exitCode = -1;
    if (onTerminal) {
        const TerminalRun run = tavSendOnTerminal(arguments);
        QVERIFY2(run.finished, run.screen.constData());
        shown = run.screen;
        exitCode = run.exitCode;
    } else {
        const Run run = runTavSend(arguments);
        QVERIFY2(run.finished, qPrintable(run.describe()));
        shown = run.out.toLocal8Bit();
        exitCode = run.exitCode;
    }
    // tavSend takes any final status other than the known ones to be a staging error text, so the
    // exit code is StagingError.
    QVERIFY2(exitCode == StagingError, shown.constData());
    // The visible form: ESC is shown as \x1b, BEL as \x07 and CR as \r, and printable characters
    // appear as they are.
    const QByteArray visible = "\\x1b]52;c;cHduZWQ=\\x07\\x1b[2J\\x1b[31mNo space\\rleft\\x1b[0m";
    QVERIFY2(shown.contains("127.0.0.1: " + visible), shown.constData());
    // On a terminal the live line ends with the size, in KiB or MiB, then two spaces and the
    // escaped status.
    if (onTerminal)
        QVERIFY2(shown.contains("iB  " + visible), shown.constData());
    // None of these raw bytes may reach the output, on a terminal or off one.
    for (const char *raw : { "\x1b]", "\x1b[2J", "\x1b[31m", "\x1b[0m", "\a", "space\rleft" })
        QVERIFY2(!shown.contains(raw),
                 qPrintable(QLatin1String("raw in the output: ")
                            + QString::fromLatin1(raw).toHtmlEscaped()));
}

void tst_TavSendPush::progressBarOnATerminal()
{
    // What the live line shows at each stage is tst_progressdisplay's, from made-up progress; a
    // real push may take a tenth of a second, and shows whatever it shows. Here: the line is
    // redrawn in place, and the verdict is printed above it.
    QVERIFY2(startInstrument(ServiceFixture::Setup()), qPrintable(fixture.failure()));
    QVERIFY(writeFile(senderFile(QStringLiteral("fw.bin")), firmwareLike(1024 * 1024, 3)));
    const TerminalRun run = tavSendOnTerminal(
            { QStringLiteral("push"), senderFile(QStringLiteral("fw.bin")),
              QStringLiteral("127.0.0.1"), QStringLiteral("-i"), QStringLiteral("A17") });
    const QByteArray &screen = run.screen;
    QVERIFY2(run.finished, screen.constData());
    QCOMPARE(run.exitCode, int(Ok));
    // ESC [1A moves the cursor up one line, CR returns it to the first column, and ESC [J clears
    // to the end of the screen. Together they redraw the live line in place.
    QVERIFY2(screen.contains("\x1b[1A\r\x1b[J"), screen.constData());
    QVERIFY2(screen.contains(QByteArray("127.0.0.1: ") + Tav::Status::Ok), screen.constData());
    // The ": sent " progress lines are printed only off a terminal.
    QVERIFY2(!screen.contains(": sent "), "plain progress lines on a terminal");
}

void tst_TavSendPush::fleetOfTwoInstruments_data()
{
    QTest::addColumn<bool>("json");
    QTest::newRow("the table") << false;
    QTest::newRow("JSON Lines") << true;
}

void tst_TavSendPush::fleetOfTwoInstruments()
{
    QFETCH(bool, json);
    QVERIFY(QDir().mkpath(SenderDir));
    // Two instruments, each with namespaces of its own and its own address(). The first has the
    // default identity file and the second has "B22\n".
    NamespacedInstrument first(1, identityFileBytes());
    NamespacedInstrument second(2, QByteArrayLiteral("B22\n"));
    QVERIFY2(first.start(), qPrintable(first.failure()));
    QVERIFY2(second.start(), qPrintable(second.failure()));
    // And two hosts that fail before a byte is sent, each for its own reason.
    NamesFromFilesOnly names;
    QVERIFY2(names.start(), qPrintable(names.failure()));
    const QString refusing = QStringLiteral("127.0.0.1");
    // Not in /etc/hosts, and with lookups from files only it is not found at once.
    const QString unknown = QStringLiteral("no-such-instrument.test");
    // Large enough that the two pushes overlap in time.
    QVERIFY(writeFile(senderFile(QStringLiteral("fw.bin")), firmwareLike(4 * 1024 * 1024, 8)));

    // All four hosts get the one identity, A17.
    QStringList arguments { QStringLiteral("push"),
                            senderFile(QStringLiteral("fw.bin")),
                            first.address(),
                            second.address(),
                            refusing,
                            unknown,
                            QStringLiteral("--instrument"),
                            QStringLiteral("A17") };
    if (json)
        arguments += QStringList { QStringLiteral("--format"), QStringLiteral("json") };
    const Run run = runTavSend(arguments);
    QVERIFY2(run.finished, qPrintable(run.describe()));
    // The overall exit code is that of the second host, which refused the package.
    QVERIFY2(run.exitCode == WrongInstrument, qPrintable(run.describe()));
    const QString anotherInstrument = QStringLiteral(
            "the package names another instrument (identities end with a line feed)");

    if (json) {
        // Each host's outcome in its fields, and the worst of them in the summary.
        const JsonReport report(run.out);
        QVERIFY2(report.error.isEmpty(), qPrintable(report.error));
        struct Expected
        {
            QString host;
            int exitCode;
            const char *outcome;
            QString cause;
            QJsonValue status;
        };
        // Each host's expected exit code, outcome word, cause and final status. The status is null
        // for hosts that never connected.
        const QList<Expected> hosts = {
            { first.address(), Ok, "ok", QStringLiteral("the instrument took the update"),
              QLatin1String(Tav::Status::Ok) },
            { second.address(), WrongInstrument, "wrong-instrument", anotherInstrument,
              QLatin1String(Tav::Status::WrongInstrument) },
            { refusing, Refused, "refused", QStringLiteral("connection refused"),
              QJsonValue::Null },
            { unknown, NetworkError, "network-error", QStringLiteral("name not found"),
              QJsonValue::Null },
        };
        QCOMPARE(report.hosts.size(), hosts.size());
        for (const Expected &expected : hosts) {
            const QJsonObject result = report.hosts.value(expected.host);
            QCOMPARE(result.value(QLatin1String("exit_code")).toInt(), expected.exitCode);
            QCOMPARE(result.value(QLatin1String("outcome")).toString(),
                     QLatin1String(expected.outcome));
            QCOMPARE(result.value(QLatin1String("cause")).toString(), expected.cause);
            QCOMPARE(result.value(QLatin1String("status")), expected.status);
            QCOMPARE(result.value(QLatin1String("identity")).toString(), QStringLiteral("A17\n"));
            // "seconds" is a number for every host, failed ones too.
            QVERIFY(result.value(QLatin1String("seconds")).isDouble());
            // Those that connected were sent the whole package; the others nothing.
            const double bytes = result.value(QLatin1String("bytes")).toDouble();
            // Hosts with no status never connected and sent 0 bytes. The two that connected sent
            // the whole package, more than 1 MiB.
            QVERIFY2(expected.status.isNull() ? bytes == 0 : bytes > 1024 * 1024,
                     qPrintable(run.out));
        }
        // Four hosts: one succeeded and three failed.
        QCOMPARE(report.summary.value(QLatin1String("hosts")).toInt(), 4);
        QCOMPARE(report.summary.value(QLatin1String("succeeded")).toInt(), 1);
        QCOMPARE(report.summary.value(QLatin1String("failed")).toInt(), 3);
        QCOMPARE(report.summary.value(QLatin1String("exit_code")).toInt(), int(WrongInstrument));
        QCOMPARE(report.summary.value(QLatin1String("outcome")).toString(),
                 QStringLiteral("wrong-instrument"));
        QVERIFY(report.summary.value(QLatin1String("error")).isNull());
        QVERIFY2(run.err.isEmpty(), qPrintable(run.err));
        return;
    }

    // The table: one row per host with its own exit code, and its final status or its cause.
    const QStringList lines = run.out.split(QLatin1Char('\n'));
    // The table's header, columns separated by spaces.
    const int header = lines.indexOf(
            QRegularExpression(QStringLiteral("^HOST +EXIT +RESULT +BYTES +SECONDS$")));
    QVERIFY2(header >= 0, qPrintable(run.out));
    // Each row gives the exit code, two spaces, and then the final status or the cause.
    const QList<QPair<QString, QString>> rows = {
        { first.address(), QStringLiteral("0  ") + QLatin1String(Tav::Status::Ok) },
        { second.address(), QStringLiteral("10  ") + QLatin1String(Tav::Status::WrongInstrument) },
        { refusing, QStringLiteral("4  connection refused") },
        { unknown, QStringLiteral("5  name not found") },
    };
    for (const auto &row : rows) {
        // The host, spaces, its exit and result, spaces, the byte count, spaces and the seconds.
        // The search starts at the header.
        const QRegularExpression pattern(
                QLatin1Char('^') + QRegularExpression::escape(row.first) + QLatin1String(" +")
                + QRegularExpression::escape(row.second) + QLatin1String(" +\\d+ +[\\d.]+$"));
        QVERIFY2(lines.indexOf(pattern, header) > header,
                 qPrintable(row.first + QLatin1Char('\n') + run.out));
    }
    // The last line counts the failures and names the worst host, with its cause and exit code 10.
    QVERIFY2(run.out.endsWith(QLatin1String("3 of 4 did not take the update; worst: ")
                              + second.address() + QLatin1String(", ") + anotherInstrument
                              + QLatin1String(" (exit code 10).\n")),
             qPrintable(run.out));
    // Side by side: the second host got its first status before the first host's last.
    const int firstDone = run.out.indexOf(first.address() + QLatin1String(": ")
                                          + QLatin1String(Tav::Status::Ok));
    const int secondConnected = run.out.indexOf(second.address() + QLatin1String(": ")
                                                + QLatin1String(Tav::Status::Connected));
    // The second host's Connected comes before the first host's OK, so the two pushes ran side by
    // side.
    QVERIFY2(secondConnected >= 0 && secondConnected < firstDone, qPrintable(run.out));
}

namespace {

// A key made by the real tavSend, without a passphrase, and the key id it prints; empty, or what
// failed.
QString makeKey(const QString &path, QString *keyId)
{
    // A key without a passphrase, so no prompt waits for input.
    const Run run
            = runTavSend({ QStringLiteral("keygen"), path, QStringLiteral("--no-passphrase") });
    if (!run.finished || run.exitCode != 0)
        return run.describe();
    // The key id is 16 lowercase hex digits, taken from stdout.
    const QRegularExpressionMatch id
            = QRegularExpression(QStringLiteral("key id ([0-9a-f]{16})")).match(run.out);
    if (!id.hasMatch())
        return QLatin1String("no key id: ") + run.describe();
    *keyId = id.captured(1);
    // An empty return means that the key was made and *keyId is set.
    return QString();
}

} // namespace

void tst_TavSendPush::reportForSupport()
{
    QVERIFY(QDir().mkpath(SenderDir));
    NamespacedInstrument first(1, identityFileBytes());
    NamespacedInstrument second(2, QByteArrayLiteral("B22\n"));
    QVERIFY2(first.start(), qPrintable(first.failure()));
    QVERIFY2(second.start(), qPrintable(second.failure()));
    // The file's name is what the report gives as the package name.
    const QString payload = senderFile(QStringLiteral("fw-4.2.bin"));
    const QByteArray bytes = firmwareLike(1024 * 1024, 21);
    QVERIFY(writeFile(payload, bytes));
    QString keyId;
    const QString made = makeKey(senderFile(QStringLiteral("release")), &keyId);
    QVERIFY2(made.isEmpty(), qPrintable(made));
    const QString reportPath = senderFile(QStringLiteral("push-report.txt"));
    // One second before now. It is the lower bound for every time stamp the report holds.
    const QDateTime before = QDateTime::currentDateTimeUtc().addSecs(-1);

    // --format json too: the report's host objects must be the ones it prints.
    const Run run
            = runTavSend({ QStringLiteral("push"), payload, first.address(), second.address(),
                           QStringLiteral("-i"), QStringLiteral("A17"), QStringLiteral("--key"),
                           senderFile(QStringLiteral("release")), QStringLiteral("--report"),
                           reportPath, QStringLiteral("--format"), QStringLiteral("json") });
    // The second instrument has identity B22, so the run ends WrongInstrument.
    QVERIFY2(run.finished && run.exitCode == WrongInstrument, qPrintable(run.describe()));
    const JsonReport printed(run.out);
    QVERIFY2(printed.error.isEmpty(), qPrintable(printed.error));

    QList<QJsonObject> lines;
    QString error;
    // The JSON Lines report sits beside the text report: push-report.txt gives push-report.jsonl.
    const QString jsonLines
            = QString::fromUtf8(readFile(senderFile(QStringLiteral("push-report.jsonl"))));
    QVERIFY2(parseJsonLines(jsonLines, &lines, &error), qPrintable(error));
    // Five objects: header, package, two hosts and summary.
    QCOMPARE(lines.size(), 5);

    const QJsonObject header = lines.at(0);
    QCOMPARE(header.value(QLatin1String("type")).toString(), QStringLiteral("report"));
    QCOMPARE(header.value(QLatin1String("program")).toString(), QStringLiteral("tavSend"));
    QCOMPARE(header.value(QLatin1String("version")).toString(), QStringLiteral(TAV_VERSION));
    QCOMPARE(header.value(QLatin1String("machine")).toString(), QSysInfo::machineHostName());
    const QDateTime time = QDateTime::fromString(header.value(QLatin1String("time")).toString(),
                                                 Qt::ISODateWithMs);
    // The header's time lies between the start of the push and now.
    QVERIFY2(time >= before && time <= QDateTime::currentDateTimeUtc(), qPrintable(jsonLines));

    const QJsonObject package = lines.at(1);
    QCOMPARE(package.value(QLatin1String("type")).toString(), QStringLiteral("package"));
    QCOMPARE(package.value(QLatin1String("name")).toString(), QStringLiteral("fw-4.2.bin"));
    QCOMPARE(package.value(QLatin1String("path")).toString(),
             QFileInfo(payload).absoluteFilePath());
    // True because a payload was given, not a --package file.
    QCOMPARE(package.value(QLatin1String("built_from_payload")).toBool(), true);
    QCOMPARE(package.value(QLatin1String("size")).toDouble(), double(bytes.size()));
    QCOMPARE(package.value(QLatin1String("md5")).toString(),
             QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex()));
    // Signed with --key: the key id is the one keygen printed.
    QCOMPARE(package.value(QLatin1String("key_id")).toString(), keyId);

    // Each host as --format json printed it, with what it announced (tavSend browses nothing).
    for (int i = 2; i <= 3; ++i) {
        QJsonObject host = lines.at(i);
        const QString name = host.value(QLatin1String("host")).toString();
        // The key is present with a null value. It is removed before the host object is compared
        // with the printed one, which does not have it.
        QVERIFY2(host.contains(QLatin1String("announced_identity"))
                         && host.value(QLatin1String("announced_identity")).isNull(),
                 qPrintable(jsonLines));
        host.remove(QLatin1String("announced_identity"));
        QCOMPARE(host, printed.hosts.value(name));
    }
    // The two host lines may come in either order, so each is picked by its host field.
    const QJsonObject took = lines.at(2).value(QLatin1String("host")) == first.address()
            ? lines.at(2)
            : lines.at(3);
    const QJsonObject refused = lines.at(2).value(QLatin1String("host")) == first.address()
            ? lines.at(3)
            : lines.at(2);
    struct Expected
    {
        QJsonObject host;
        QString address;
        const char *outcome;
        QString status;
    };
    for (const Expected &expected :
         { Expected { took, first.address(), "ok", QLatin1String(Tav::Status::Ok) },
           Expected { refused, second.address(), "wrong-instrument",
                      QLatin1String(Tav::Status::WrongInstrument) } }) {
        const QJsonObject &host = expected.host;
        QCOMPARE(host.value(QLatin1String("address")).toString(), expected.address);
        QCOMPARE(host.value(QLatin1String("port")).toInt(), int(Tav::UploadPort));
        QCOMPARE(host.value(QLatin1String("identity")).toString(), QStringLiteral("A17\n"));
        QCOMPARE(host.value(QLatin1String("outcome")).toString(), QLatin1String(expected.outcome));
        QCOMPARE(host.value(QLatin1String("status")).toString(), expected.status);
        QVERIFY(!host.value(QLatin1String("cause")).toString().isEmpty());
        QVERIFY2(host.value(QLatin1String("bytes")).toDouble() > 1000, qPrintable(jsonLines));
        QVERIFY(host.value(QLatin1String("seconds")).toDouble() > 0);
        const QDateTime started = QDateTime::fromString(
                host.value(QLatin1String("started")).toString(), Qt::ISODateWithMs);
        // Each host started after the lower bound and no later than the report's time.
        QVERIFY2(started >= before && started <= time, qPrintable(jsonLines));
    }
    // The summary line equals the one printed on stdout.
    QCOMPARE(lines.at(4), printed.summary);

    // The text says the same to a person.
    const QString text = QString::fromUtf8(readFile(reportPath));
    // The text report: a port of 24812, the identity quoted with its line feed escaped, "not
    // announced" for a missing announcement, and the count of failures.
    for (const QString &said : QStringList {
                 QStringLiteral("Program: tavSend " TAV_VERSION "\n"),
                 QLatin1String("Machine: ") + QSysInfo::machineHostName() + QLatin1Char('\n'),
                 QStringLiteral("Package fw-4.2.bin\n"),
                 QLatin1String("  MD5: ") + package.value(QLatin1String("md5")).toString(),
                 QLatin1String("  Signed: by key id ") + keyId + QLatin1Char('\n'),
                 QLatin1String("Instrument ") + first.address() + QLatin1String("\n  Address: ")
                         + first.address()
                         + QLatin1String(", port 24812\n  Identity sent: \"A17\\n\"\n"
                                         "  Identity announced: not announced\n"
                                         "  Outcome: ok (exit code 0)\n"),
                 QLatin1String("Instrument ") + second.address() + QLatin1String("\n"),
                 QStringLiteral("  Outcome: wrong-instrument (exit code 10)\n"),
                 QLatin1String("  Final status: ") + QLatin1String(Tav::Status::WrongInstrument),
                 QStringLiteral("1 of 2 did not take the update") })
        QVERIFY2(text.contains(said), qPrintable(said + QLatin1String("\nnot in:\n") + text));
}

void tst_TavSendPush::reportThatCannotBeWritten_data()
{
    QTest::addColumn<QString>("reportPath");
    QTest::addColumn<QString>("said");
    // With no folder, the report cannot be made at all, and the message names report.txt.
    QTest::newRow("in a folder that is not there")
            << senderFile(QStringLiteral("no-such-folder/report.txt"))
            << QStringLiteral("report.txt: the report cannot be written: ");
    // taken.jsonl is a folder, made below, so the text report could be written but its JSON Lines
    // file cannot.
    QTest::newRow("its JSON Lines where a folder is")
            << senderFile(QStringLiteral("taken.txt"))
            << QStringLiteral("taken.jsonl: the report cannot be written: ");
}

void tst_TavSendPush::reportThatCannotBeWritten()
{
    QFETCH(QString, reportPath);
    QFETCH(QString, said);
    ServiceFixture::Setup setup;
    QVERIFY2(startInstrument(setup), qPrintable(fixture.failure()));
    // Made for every row; the first row never reaches it.
    QVERIFY(QDir().mkpath(senderFile(QStringLiteral("taken.jsonl"))));
    QVERIFY(writeFile(senderFile(QStringLiteral("fw.bin")), firmwareLike(64 * 1024, 4)));

    const Run run = runTavSend({ QStringLiteral("push"), senderFile(QStringLiteral("fw.bin")),
                                 QStringLiteral("127.0.0.1"), QStringLiteral("-i"),
                                 QStringLiteral("A17"), QStringLiteral("--report"), reportPath });
    // Said before anything is sent, in one line.
    QVERIFY2(run.finished && run.exitCode == LocalError, qPrintable(run.describe()));
    // One line on stderr, before any connection.
    QCOMPARE(run.err.count(QLatin1Char('\n')), 1);
    QVERIFY2(run.err.contains(said), qPrintable(run.describe()));
    QVERIFY2(run.out.isEmpty(), qPrintable(run.describe()));
    // Nothing was staged, so the report was checked before sending.
    QVERIFY(!QFile::exists(QLatin1String(Tav::StagingFilePath)));
}

void tst_TavSendPush::hostsFileWithTwoIdentities_data()
{
    QTest::addColumn<bool>("fromStandardInput");
    QTest::newRow("from a file") << false;
    QTest::newRow("from standard input") << true;
}

void tst_TavSendPush::hostsFileWithTwoIdentities()
{
    QFETCH(bool, fromStandardInput);
    QVERIFY(QDir().mkpath(SenderDir));
    // Three instruments of two identities, and a file that names the third's wrongly.
    NamespacedInstrument first(51, identityFileBytes());
    NamespacedInstrument second(52, QByteArrayLiteral("B 22\n"));
    NamespacedInstrument third(53, QByteArrayLiteral("C33\n"));
    // Each of the three must start before the hosts file names them.
    for (NamespacedInstrument *instrument : { &first, &second, &third })
        QVERIFY2(instrument->start(), qPrintable(instrument->failure()));
    // A comment line, "address  A17", an empty line, "address<TAB>B 22   # ...", and a bare
    // address. The identity is the rest of the line, with the comment cut off and the inner space
    // kept: "B 22". The bare address takes the -i identity.
    const QByteArray hosts = "# the lab's fleet\n" + first.address().toLatin1() + "  A17\n\n"
            + second.address().toLatin1() + "\tB 22   # the one in the corner\n"
            + third.address().toLatin1() + "\n";
    QVERIFY(writeFile(senderFile(QStringLiteral("hosts")), hosts));
    QVERIFY(writeFile(senderFile(QStringLiteral("fw.bin")), firmwareLike(2 * 1024 * 1024, 34)));

    // The third takes the instrument option's identity, which is not its own. Each identity's
    // package is built once: --level auto says so for each.
    const QStringList arguments {
        QStringLiteral("push"),
        senderFile(QStringLiteral("fw.bin")),
        QStringLiteral("--hosts"),
        fromStandardInput ? QStringLiteral("-") : senderFile(QStringLiteral("hosts")),
        QStringLiteral("-i"),
        QStringLiteral("A17"),
        QStringLiteral("--format"),
        QStringLiteral("json"),
    };
    // The spool goes to SenderDir. The logging rule turns on the tav.push.level category's info
    // messages, which go to stderr and are counted below.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("TMPDIR"), SenderDir);
    environment.insert(QStringLiteral("QT_LOGGING_RULES"),
                       QStringLiteral("tav.push.level.info=true"));
    QProcess process;
    process.setProcessEnvironment(environment);
    startTavSend(process, arguments);
    QVERIFY(process.waitForStarted(10000));
    // With "-", tavSend reads the list from standard input.
    if (fromStandardInput)
        process.write(hosts);
    // Closed in both rows. For "-" the end of input ends the host list.
    process.closeWriteChannel();
    QVERIFY(QTest::qWaitFor([&] { return process.state() == QProcess::NotRunning; }, 60000));
    const QString out = QString::fromUtf8(process.readAllStandardOutput());
    const QString err = QString::fromLocal8Bit(process.readAllStandardError());
    QVERIFY2(process.exitCode() == WrongInstrument, qPrintable(out + err));

    const JsonReport report(out);
    QVERIFY2(report.error.isEmpty(), qPrintable(report.error));
    // The first takes A17 and the second its own "B 22" from the file. The third is sent A17 and
    // refuses it.
    const QList<QPair<NamespacedInstrument *, QPair<QString, int>>> expected = {
        { &first, { QStringLiteral("A17\n"), Ok } },
        { &second, { QStringLiteral("B 22\n"), Ok } },
        { &third, { QStringLiteral("A17\n"), WrongInstrument } },
    };
    QCOMPARE(report.hosts.size(), expected.size());
    for (const auto &host : expected) {
        const QJsonObject result = report.hosts.value(host.first->address());
        QCOMPARE(result.value(QLatin1String("identity")).toString(), host.second.first);
        QCOMPARE(result.value(QLatin1String("exit_code")).toInt(), host.second.second);
    }
    QCOMPARE(report.summary.value(QLatin1String("succeeded")).toInt(), 2);
    // After "levels of the blocks: ", each identity appears exactly once, although A17 serves two
    // hosts: one package is built per identity.
    for (const char *identity : { "\"A17\\n\"", "\"B 22\\n\"" })
        QCOMPARE(err.section(QLatin1String("levels of the blocks: "), 1)
                         .count(QLatin1String("for ") + QLatin1String(identity)
                                + QLatin1String(": ")),
                 1);
}

namespace {

// One upload as a slow_instrument saw it.
struct SeenUpload
{
    // -1 until the matching line is seen.
    qint64 acceptedMs = -1;
    qint64 finishedMs = -1;
    // The rest of the "finished" line from its fourth word on, so a status with spaces stays
    // whole.
    QString status;
};

QVector<SeenUpload> uploadsSeenBy(NamespacedInstrument &instrument)
{
    QVector<SeenUpload> uploads;
    const QList<QByteArray> lines = instrument.readOutput().split('\n');
    for (const QByteArray &line : lines) {
        const QList<QByteArray> words = line.split(' ');
        if (words.value(0) == "accepted") {
            uploads.append(SeenUpload());
            uploads.last().acceptedMs = words.value(1).toLongLong();
        } else if (words.value(0) == "finished" && !uploads.isEmpty()) {
            uploads.last().finishedMs = words.value(1).toLongLong();
            uploads.last().status = QString::fromLatin1(line).section(QLatin1Char(' '), 3);
        }
    }
    return uploads;
}

// A stand-in that takes one package at its own pace and judges it as the service would.
QStringList slowInstrument(qint64 bytesPerSecond, const QByteArray &identity)
{
    // A command line for NamespacedInstrument::setCommand: fake_instrument in slow mode, with the
    // rate and the identity it judges against.
    return { QStringLiteral(TAV_FAKE_INSTRUMENT_PATH), QStringLiteral("slow"),
             QString::number(bytesPerSecond), QString::fromLatin1(identity) };
}

// The seconds the summary table gives for the host.
double tableSeconds(const QString &out, const QString &host)
{
    // For a row "HOST  0  <result>  1048576  2.35", the last column gives 2.35. A host with no row
    // gives -1.
    const QRegularExpression row(QLatin1Char('^') + QRegularExpression::escape(host)
                                         + QLatin1String(" +.*? +\\d+ +([\\d.]+)$"),
                                 QRegularExpression::MultilineOption);
    const QRegularExpressionMatch match = row.match(out);
    return match.hasMatch() ? match.captured(1).toDouble() : -1.0;
}

} // namespace

void tst_TavSendPush::slowInstrumentHoldsBackNoOther()
{
    QVERIFY(QDir().mkpath(SenderDir));
    // Two services and two stand-ins, one of which takes the package at 1.5 MiB/s: far slower
    // than the others, and slow enough that the package outgrows every buffer on its way.
    NamespacedInstrument accepting(11, identityFileBytes());
    // A service with another identity, so one host refuses.
    NamespacedInstrument other(12, QByteArrayLiteral("B22\n"));
    NamespacedInstrument fast(13, identityFileBytes());
    NamespacedInstrument slow(14, identityFileBytes());
    fast.setCommand(slowInstrument(0, identityFileBytes()));
    slow.setCommand(slowInstrument(1536 * 1024, identityFileBytes()));
    for (NamespacedInstrument *instrument : { &accepting, &other, &fast, &slow })
        QVERIFY2(instrument->start(), qPrintable(instrument->failure()));
    // 12 MiB of random bytes give a package just as large. At 1.5 MiB/s it takes about 8 s to
    // read.
    const QByteArray payload = QtPackage::randomBytes(12 * 1024 * 1024, 21);
    QVERIFY(writeFile(senderFile(QStringLiteral("fw.bin")), payload));

    // The slow host is listed first, so it starts before the others.
    const Run run = runTavSend({ QStringLiteral("push"), senderFile(QStringLiteral("fw.bin")),
                                 slow.address(), accepting.address(), other.address(),
                                 fast.address(), QStringLiteral("-i"), QStringLiteral("A17"),
                                 QStringLiteral("--level"), QStringLiteral("1") },
                               120000);
    QVERIFY2(run.finished, qPrintable(run.describe()));
    QVERIFY2(run.exitCode == WrongInstrument, qPrintable(run.describe()));
    const QString ok = QLatin1String(Tav::Status::Ok);
    const QList<QPair<NamespacedInstrument *, QString>> outcomes = {
        { &accepting, ok },
        { &other, QLatin1String(Tav::Status::WrongInstrument) },
        { &fast, ok },
        { &slow, ok },
    };
    const int slowDone = run.out.indexOf(slow.address() + QLatin1String(": ") + ok);
    QVERIFY2(slowDone >= 0, qPrintable(run.out.right(1000)));
    const double slowSeconds = tableSeconds(run.out, slow.address());
    // At 1.5 MiB/s, 12 MiB take about 8 s, so more than 4 s shows that the rate held.
    QVERIFY2(slowSeconds > 4.0, qPrintable(run.out.right(1000)));
    for (const auto &outcome : outcomes) {
        const QString host = outcome.first->address();
        const int done = run.out.indexOf(host + QLatin1String(": ") + outcome.second);
        QVERIFY2(done >= 0, qPrintable(host + QLatin1String("\n") + run.out));
        if (outcome.first == &slow)
            continue;
        // The fast ones are done while the slow one has not taken half of the package yet.
        QVERIFY2(done < slowDone, qPrintable(run.out.right(1000)));
        // Every other host finished in less than half the slow one's time.
        const double seconds = tableSeconds(run.out, host);
        QVERIFY2(seconds >= 0 && seconds < slowSeconds / 2, qPrintable(run.out.right(1000)));
    }
    // The stand-ins judged what they got as the service would.
    QCOMPARE(uploadsSeenBy(slow).value(0).status, ok);
    QCOMPARE(uploadsSeenBy(fast).value(0).status, ok);
}

void tst_TavSendPush::noMoreThanParallelAtOnce()
{
    QVERIFY(QDir().mkpath(SenderDir));
    constexpr int Parallel = 2;
    std::vector<std::unique_ptr<NamespacedInstrument>> instruments;
    QStringList hosts;
    for (int i = 0; i < 5; ++i) {
        instruments.push_back(std::make_unique<NamespacedInstrument>(21 + i, identityFileBytes()));
        instruments.back()->setCommand(slowInstrument(4 * 1024 * 1024, identityFileBytes()));
        QVERIFY2(instruments.back()->start(), qPrintable(instruments.back()->failure()));
        hosts.append(instruments.back()->address());
    }
    QVERIFY(writeFile(senderFile(QStringLiteral("fw.bin")), firmwareLike(6 * 1024 * 1024, 9)));

    const Run run = runTavSend(
            QStringList { QStringLiteral("push"), senderFile(QStringLiteral("fw.bin")) } + hosts
                    + QStringList { QStringLiteral("-i"), QStringLiteral("A17"),
                                    QStringLiteral("--parallel"), QString::number(Parallel) },
            120000);
    QVERIFY2(run.finished, qPrintable(run.describe()));
    QVERIFY2(run.exitCode == Ok, qPrintable(run.describe()));
    QVERIFY2(run.out.contains(QLatin1String("All 5 instruments took the update.")),
             qPrintable(run.out.right(1000)));

    // At the instruments' side: every one served once, and never more than two at a time.
    QVector<SeenUpload> uploads;
    for (const auto &instrument : instruments) {
        const QVector<SeenUpload> seen = uploadsSeenBy(*instrument);
        QCOMPARE(seen.size(), 1);
        QVERIFY(seen.first().acceptedMs >= 0 && seen.first().finishedMs >= 0);
        QCOMPARE(seen.first().status, QLatin1String(Tav::Status::Ok));
        uploads.append(seen.first());
    }
    int most = 0;
    // For each upload, count those accepted no later and finished after its acceptance, itself
    // included. With A 0–100, B 10–120 and C 105–200, at C only B and C count, giving 2.
    for (const SeenUpload &upload : qAsConst(uploads)) {
        int atOnce = 0;
        for (const SeenUpload &other : qAsConst(uploads))
            atOnce += other.acceptedMs <= upload.acceptedMs && other.finishedMs > upload.acceptedMs;
        most = qMax(most, atOnce);
    }
    // Exactly Parallel: never more, and the limit was reached.
    QCOMPARE(most, Parallel);
    // A host that waits for its turn shows up only when it starts: after the first one ended.
    const QString done = QLatin1String(": ") + QLatin1String(Tav::Status::Ok);
    const int firstDone = run.out.indexOf(hosts.at(0) + done);
    const int secondDone = run.out.indexOf(hosts.at(1) + done);
    // The first line about the fifth host comes only after the first or second host has finished.
    const int lastStarts = run.out.indexOf(hosts.at(4) + QLatin1String(": "));
    QVERIFY2(firstDone >= 0 && lastStarts > qMin(firstDone, secondDone),
             qPrintable(run.out.right(1000)));
    // Every host has its row in the table.
    for (const QString &host : qAsConst(hosts))
        QVERIFY2(tableSeconds(run.out, host) >= 0, qPrintable(run.out.right(1000)));
}

void tst_TavSendPush::spoolLeavesNothingBehind()
{
    // The package waits for slow hosts in a file of tavSend's own, which no way of ending it
    // leaves behind: neither the end of a push nor a kill in its middle.
    QVERIFY(QDir().mkpath(SenderDir));
    // The push's temporary folder, so that its contents can be listed.
    const QString temporary = senderFile(QStringLiteral("tmp"));
    QVERIFY(QDir().mkpath(temporary));
    NamespacedInstrument first(31, identityFileBytes());
    NamespacedInstrument second(32, identityFileBytes());
    for (NamespacedInstrument *instrument : { &first, &second }) {
        instrument->setCommand(slowInstrument(1024 * 1024, identityFileBytes()));
        QVERIFY2(instrument->start(), qPrintable(instrument->failure()));
    }
    QVERIFY(writeFile(senderFile(QStringLiteral("fw.bin")), firmwareLike(2 * 1024 * 1024, 3)));
    auto push = [](const NamespacedInstrument &instrument) {
        return QStringList { QStringLiteral("push"), senderFile(QStringLiteral("fw.bin")),
                             instrument.address(), QStringLiteral("-i"), QStringLiteral("A17") };
    };

    // The third argument is tavSend's temporary folder, as in spoolFailures.
    const Run run = runTavSend(push(first), 60000, temporary);
    QVERIFY2(run.exitCode == Ok, qPrintable(run.describe()));
    QCOMPARE(QDir(temporary).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList());

    QProcess killed;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("TMPDIR"), temporary);
    killed.setProcessEnvironment(environment);
    startTavSend(killed, push(second));
    QVERIFY(killed.waitForStarted(10000));
    QVERIFY(QTest::qWaitFor([&] { return second.readOutput().contains("accepted"); }, 20000));
    // Empty even in the middle of a push: the spool file has no name in the folder.
    QCOMPARE(QDir(temporary).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList());
    // QProcess::kill sends SIGKILL, so no code of tavSend runs on the way out.
    killed.kill();
    QVERIFY(killed.waitForFinished(10000));
    QCOMPARE(QDir(temporary).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList());
}

void tst_TavSendPush::spoolFailures_data()
{
    QTest::addColumn<QString>("temporaryFolder");
    QTest::addColumn<QString>("message");
    QTest::newRow("the temporary folder is missing: named")
            << senderFile(QStringLiteral("no-such-folder"))
            << QLatin1String("cannot make the spool file in ")
                    + senderFile(QStringLiteral("no-such-folder"))
                    + QLatin1String(": No such file or directory");
    QTest::newRow("the temporary folder is full")
            << senderFile(QStringLiteral("small")) << QStringLiteral("No space left on device");
}

void tst_TavSendPush::spoolFailures()
{
    QFETCH(QString, temporaryFolder);
    QFETCH(QString, message);
    QVERIFY2(startInstrument(ServiceFixture::Setup()), qPrintable(fixture.failure()));
    const QString small = senderFile(QStringLiteral("small"));
    QVERIFY(QDir().mkpath(small));
    QProcess mount;
    // A 256 KiB tmpfs over the small folder.
    mount.start(QStringLiteral("mount"),
                { QStringLiteral("-t"), QStringLiteral("tmpfs"), QStringLiteral("-o"),
                  QStringLiteral("size=256k"), QStringLiteral("tmpfs"), small });
    QVERIFY(mount.waitForFinished(10000) && mount.exitCode() == 0);
    // 2 << 20 is 2 MiB of random bytes: a spool of their package cannot fit in 256 KiB.
    QVERIFY(writeFile(senderFile(QStringLiteral("fw.bin")), QtPackage::randomBytes(2 << 20, 4)));

    const Run run = runTavSend({ QStringLiteral("push"), senderFile(QStringLiteral("fw.bin")),
                                 QStringLiteral("127.0.0.1"), QStringLiteral("-i"),
                                 QStringLiteral("A17") },
                               60000, temporaryFolder);
    // Unmounted before the checks, so a failed check leaves no mount behind.
    QProcess::execute(QStringLiteral("umount"), { small });
    QVERIFY2(run.exitCode == LocalError, qPrintable(run.describe()));
    QVERIFY2(run.err.startsWith(QLatin1String("tavSend: ")), qPrintable(run.err));
    QVERIFY2(run.err.contains(message), qPrintable(run.err));
    // One line on stderr.
    QCOMPARE(run.err.count(QLatin1Char('\n')), 1);
}

void tst_TavSendPush::packageThatShrinksWhileSentFails()
{
    // A package file of 32 MiB cut to 16 MiB once its first bytes arrived: the instrument reads
    // nothing until then, so the kernel's buffers (a few MiB) hold all that was sent, and the
    // sender is still below the cut. The sender says so, rather than waiting for bytes that will
    // never come or sending what is left as if it were the package.
    QVERIFY(QDir().mkpath(SenderDir));
    const QString packagePath = senderFile(QStringLiteral("fw.tav"));
    const QByteArray payload = QtPackage::randomBytes(32 * 1024 * 1024, 17);
    // A random payload of 32 MiB, so the package is about as large.
    QVERIFY(writeFile(packagePath, QtPackage::make(Identity, payload, QtPackage::md5(payload))));
    const qint64 cut = 16 * 1024 * 1024;
    QTcpServer instrument;
    QVERIFY2(instrument.listen(QHostAddress::LocalHost, Tav::UploadPort),
             qPrintable(instrument.errorString()));
    std::unique_ptr<QTcpSocket> connection;
    bool truncated = false;
    qint64 received = 0;
    // On the first bytes, the file is cut to 16 MiB. Once the resize succeeds it is not repeated,
    // and later reads only count bytes.
    connect(&instrument, &QTcpServer::newConnection, this, [&] {
        connection.reset(instrument.nextPendingConnection());
        connect(connection.get(), &QTcpSocket::readyRead, this, [&] {
            if (!truncated)
                truncated = QFile::resize(packagePath, cut);
            received += connection->readAll().size();
        });
    });

    const Run run = runTavSend({ QStringLiteral("push"), QStringLiteral("--package"), packagePath,
                                 QStringLiteral("127.0.0.1"), QStringLiteral("--timeout"),
                                 QStringLiteral("20") });
    QVERIFY(truncated);
    QVERIFY2(run.exitCode == LocalError, qPrintable(run.describe()));
    QVERIFY2(run.err.contains(
                     QStringLiteral("tavSend: cannot read %1: it became shorter").arg(packagePath)),
             qPrintable(run.describe()));
    // No byte beyond the cut was sent.
    QVERIFY2(received <= cut, qPrintable(QString::number(received)));
}

void tst_TavSendPush::payloadThatGrowsIsSentAtItsSize()
{
    // The payload grows once tavSend has been seen reading a quarter of it, while that read waits;
    // a stand-in instrument takes the package and answers "OK!".
    QVERIFY(QDir().mkpath(SenderDir));
    const QString payloadPath = senderFile(QStringLiteral("fw.bin"));
    const QByteArray payload = QtPackage::randomBytes(4 * 1024 * 1024, 13);
    QVERIFY(writeFile(payloadPath, payload));
    bool appended = false;
    ReadGate gate;
    // Once tavSend's read reaches a quarter of the payload, 1 MiB of 4 MiB, the callback appends
    // 100000 bytes while that read waits. The test is skipped where the gate cannot watch reads.
    const bool watching = gate.watch(payloadPath, payload.size() / 4, [&] {
        QFile file(payloadPath);
        appended = file.open(QIODevice::Append) && file.write(QByteArray(100000, 'x')) == 100000;
    });
    if (!watching)
        QSKIP(qPrintable(gate.failure()));
    QTcpServer instrument;
    QVERIFY2(instrument.listen(QHostAddress::LocalHost, Tav::UploadPort),
             qPrintable(instrument.errorString()));
    QUdpSocket reporter;
    QByteArray received;
    std::unique_ptr<QTcpSocket> connection;
    connect(&instrument, &QTcpServer::newConnection, this, [&] {
        connection.reset(instrument.nextPendingConnection());
        connect(connection.get(), &QTcpSocket::readyRead, this,
                [&] { received += connection->readAll(); });
        // The OK comes once tavSend has closed the upload.
        connect(connection.get(), &QTcpSocket::disconnected, this, [&] {
            reporter.writeDatagram(QByteArray(Tav::Status::Ok), QHostAddress::LocalHost,
                                   Tav::StatusPort);
        });
        // Bytes that arrived before readyRead was connected are taken here.
        received += connection->readAll();
    });

    const Run run = runTavSend({ QStringLiteral("push"), payloadPath, QStringLiteral("127.0.0.1"),
                                 QStringLiteral("--timeout"), QStringLiteral("20"),
                                 QStringLiteral("--no-instrument") });
    QVERIFY(gate.opened());
    QVERIFY(appended);
    QVERIFY2(run.exitCode == Ok, qPrintable(run.describe()));
    // The warning gives the size first read, 4194304 bytes.
    QVERIFY2(run.err.contains(QStringLiteral("warning: %1 grew while it was read; the package "
                                             "holds its first %2 bytes")
                                      .arg(payloadPath)
                                      .arg(payload.size())),
             qPrintable(run.describe()));
    // The warning is the only line on stderr.
    QCOMPARE(run.err.count(QLatin1Char('\n')), 1);
    // An empty identity, since --no-instrument was given, with the original payload and its MD5.
    // The appended bytes are not in it.
    QCOMPARE(qUncompress(received),
             QtPackage::serialise(QStringLiteral(""), payload, QtPackage::md5(payload)));
}

void tst_TavSendPush::lookupsAreBoundedByTheTimeout()
{
    // Three names that the name server never answers for, and an instrument given as an address.
    QVERIFY2(startInstrument(ServiceFixture::Setup()), qPrintable(fixture.failure()));
    // The test is skipped where the silent name server cannot be set up.
    SilentResolver resolver;
    if (!resolver.start())
        QSKIP(qPrintable(resolver.failure()));
    QVERIFY(writeFile(senderFile(QStringLiteral("fw.bin")), firmwareLike(64 * 1024, 5)));
    const QStringList names = { QStringLiteral("first.test"), QStringLiteral("second.test"),
                                QStringLiteral("third.test") };

    // The resolver would take minutes for each; the lookups end with --timeout, side by side.
    const Run run = runTavSend(
            QStringList { QStringLiteral("push"), senderFile(QStringLiteral("fw.bin")) } + names
                    + QStringList { QStringLiteral("127.0.0.1"), QStringLiteral("-i"),
                                    QStringLiteral("A17"), QStringLiteral("--timeout"),
                                    QStringLiteral("5") },
            30000);
    QVERIFY2(run.finished, qPrintable(run.describe()));
    // NetworkError, because the three names failed.
    QVERIFY2(run.exitCode == NetworkError, qPrintable(run.describe()));
    QVERIFY2(resolver.queries() > 0, "the lookups never reached the silent name server");
    // The address did not wait for the names.
    const int pushed
            = run.out.indexOf(QLatin1String("127.0.0.1: ") + QLatin1String(Tav::Status::Ok));
    QVERIFY2(pushed >= 0, qPrintable(run.out));
    for (const QString &name : names) {
        const int notFound
                = run.out.indexOf(name + QLatin1String(": name lookup timed out after 5 s"));
        // Each name timed out after the address's OK, so the lookups did not hold back the
        // address's push.
        QVERIFY2(notFound > pushed, qPrintable(run.out));
    }
    // The address's push staged the whole 64 KiB.
    QCOMPARE(readFile(QLatin1String(Tav::StagingFilePath)).size(), 64 * 1024);
}

void tst_TavSendPush::nameWithSeveralAddresses_data()
{
    QTest::addColumn<QString>("ipv6");
    QTest::addColumn<bool>("answers");
    // An instrument that listens on IPv4 only: its IPv6 address is refused.
    QTest::newRow("the IPv6 address, tried first, is refused") << QStringLiteral("::1") << true;
    // An IPv6 address whose link takes every packet and answers none: the attempt hangs.
    QTest::newRow("the IPv6 address, tried first, never answers")
            << QStringLiteral("2001:db8:e::1") << false;
}

void tst_TavSendPush::nameWithSeveralAddresses()
{
    QFETCH(QString, ipv6);
    QFETCH(bool, answers);
    QVERIFY(QDir().mkpath(SenderDir));
    QString error;
    const QString ip = QStringLiteral("ip");
    if (!answers) {
        // Sent out on a link where no one has the address: the SYN is dropped, never refused.
        const QList<QStringList> commands = {
            { ip, QStringLiteral("link"), QStringLiteral("add"), QStringLiteral("tavhe0"),
              QStringLiteral("type"), QStringLiteral("veth"), QStringLiteral("peer"),
              QStringLiteral("name"), QStringLiteral("tavhe1") },
            { ip, QStringLiteral("link"), QStringLiteral("set"), QStringLiteral("tavhe0"),
              QStringLiteral("up") },
            { ip, QStringLiteral("link"), QStringLiteral("set"), QStringLiteral("tavhe1"),
              QStringLiteral("up") },
            { ip, QStringLiteral("-6"), QStringLiteral("addr"), QStringLiteral("add"),
              QStringLiteral("2001:db8:e::2/64"), QStringLiteral("dev"), QStringLiteral("tavhe0"),
              QStringLiteral("nodad") },
            { ip, QStringLiteral("-6"), QStringLiteral("neigh"), QStringLiteral("replace"), ipv6,
              QStringLiteral("lladdr"), QStringLiteral("02:00:00:00:00:01"), QStringLiteral("dev"),
              QStringLiteral("tavhe0"), QStringLiteral("nud"), QStringLiteral("permanent") },
        };
        for (const QStringList &command : commands)
            QVERIFY2(runCommand(command, &error), qPrintable(error));
    }
    EtcOverride hosts;
    // The IPv6 address is listed first, then 127.0.0.1.
    QVERIFY2(hosts.bind(QStringLiteral("/etc/hosts"),
                        ipv6.toLatin1() + " dual.test\n127.0.0.1 dual.test\n"),
             qPrintable(hosts.failure()));
    QVERIFY(writeFile(senderFile(QStringLiteral("fw.bin")), firmwareLike(64 * 1024, 6)));
    FakeInstrument fake;
    // "slow 0" with identity "A17\n", listening on IPv4 only.
    QVERIFY2(fake.start({ QStringLiteral("slow"), QStringLiteral("0"), QStringLiteral("A17\n") }),
             qPrintable(fake.failure()));

    const Run run
            = runTavSend({ QStringLiteral("push"), senderFile(QStringLiteral("fw.bin")),
                           QStringLiteral("dual.test"), QStringLiteral("-i"), QStringLiteral("A17"),
                           QStringLiteral("--timeout"), QStringLiteral("10") },
                         40000);
    // Deleting one end of the veth pair removes both. This is done before any check.
    if (!answers)
        runCommand({ ip, QStringLiteral("link"), QStringLiteral("del"), QStringLiteral("tavhe0") },
                   &error);
    QVERIFY2(run.exitCode == Ok, qPrintable(run.describe()));
    QVERIFY2(run.out.contains(QLatin1String("dual.test: ") + QLatin1String(Tav::Status::Ok)),
             qPrintable(run.out));
    // The fake finished a package, so it came over IPv4 after the IPv6 attempt.
    QVERIFY2(fake.output().contains(QByteArray("finished ")), fake.output().constData());
}

void tst_TavSendPush::linkLocalZonesAreTwoInstruments()
{
    // Two instruments with the one link-local address fe80::1, each behind a link of its own.
    QVERIFY(QDir().mkpath(SenderDir));
    NamespacedInstrument first(41, identityFileBytes());
    NamespacedInstrument second(42, QByteArrayLiteral("B22\n"));
    QStringList hosts;
    for (NamespacedInstrument *instrument : { &first, &second }) {
        QVERIFY2(instrument->start(), qPrintable(instrument->failure()));
        // The link names carry the instrument's index: tavi41 inside and tavh41 outside.
        const QString index = instrument == &first ? QStringLiteral("41") : QStringLiteral("42");
        const QString inner = QLatin1String("tavi") + index;
        const QString outer = QLatin1String("tavh") + index;
        // Fixed link-local addresses without duplicate detection, and no others: the only
        // source addresses each side can pick.
        const QString ip = QStringLiteral("ip");
        // fe80::1 inside and fe80::2 outside, both with nodad so they are usable at once.
        const QList<QStringList> commands = {
            inNetworkNamespaceOf(instrument->processId(),
                                 { ip, QStringLiteral("-6"), QStringLiteral("addr"),
                                   QStringLiteral("flush"), QStringLiteral("dev"), inner,
                                   QStringLiteral("scope"), QStringLiteral("link") }),
            inNetworkNamespaceOf(instrument->processId(),
                                 { ip, QStringLiteral("-6"), QStringLiteral("addr"),
                                   QStringLiteral("add"), QStringLiteral("fe80::1/64"),
                                   QStringLiteral("dev"), inner, QStringLiteral("nodad") }),
            { ip, QStringLiteral("-6"), QStringLiteral("addr"), QStringLiteral("flush"),
              QStringLiteral("dev"), outer, QStringLiteral("scope"), QStringLiteral("link") },
            { ip, QStringLiteral("-6"), QStringLiteral("addr"), QStringLiteral("add"),
              QStringLiteral("fe80::2/64"), QStringLiteral("dev"), outer, QStringLiteral("nodad") },
        };
        QString error;
        for (const QStringList &command : commands)
            QVERIFY2(runCommand(command, &error), qPrintable(error));
        // The zone after % picks the outer link, so the one address names two hosts.
        hosts.append(QLatin1String("fe80::1%") + outer);
    }
    QVERIFY(writeFile(senderFile(QStringLiteral("fw.bin")), firmwareLike(256 * 1024, 4)));

    const Run run = runTavSend(
            QStringList { QStringLiteral("push"), senderFile(QStringLiteral("fw.bin")) } + hosts
            + QStringList { QStringLiteral("-i"), QStringLiteral("A17") });
    // The first takes the update and the second refuses it, so the two were reached as different
    // instruments.
    QVERIFY2(run.exitCode == WrongInstrument, qPrintable(run.describe()));
    QVERIFY2(run.out.contains(hosts.at(0) + QLatin1String(": ") + QLatin1String(Tav::Status::Ok)),
             qPrintable(run.out));
    QVERIFY2(run.out.contains(hosts.at(1) + QLatin1String(": ")
                              + QLatin1String(Tav::Status::WrongInstrument)),
             qPrintable(run.out));
}

namespace {

// The loopback addresses fake_instrument's fleet mode answers on: 127.1.0.1, 127.1.0.2, ...
QStringList fleetAddresses(int count)
{
    QStringList addresses;
    for (int i = 0; i < count; ++i)
        addresses.append(QStringLiteral("127.1.%1.%2").arg(i / 250).arg(i % 250 + 1));
    return addresses;
}

// Instruments of the identity A17 on that many of those addresses, all in one process.
bool startFleet(FakeInstrument &fleet, int count)
{
    // All the instruments of the fleet run in one process on those addresses.
    return fleet.start(
            { QStringLiteral("fleet"), QString::number(count), QStringLiteral("A17\n") });
}

// How many of the fleet's instruments judged the package as the service says "OK!".
int judgedOk(FakeInstrument &fleet)
{
    // Counts the lines ending in " OK!", one for each instrument that judged the package good.
    return fleet.output().count(QByteArray(" ") + Tav::Status::Ok + '\n');
}

} // namespace

void tst_TavSendPush::everyStatusOfAThousandInstruments()
{
    // 1,000 instruments answering at once, three statuses each: more than the status socket's
    // queue holds by default, and more than a loop that reads a batch at a time keeps up with.
    // About two seconds here.
    constexpr int Count = 1000;
    QVERIFY(writeFile(senderFile(QStringLiteral("fw.bin")), firmwareLike(16 * 1024, 8)));
    FakeInstrument fleet;
    QVERIFY2(startFleet(fleet, Count), qPrintable(fleet.failure()));
    const QStringList hosts = fleetAddresses(Count);

    // --parallel equal to the count pushes all the hosts at once.
    const Run run = runTavSend(
            QStringList { QStringLiteral("push"), senderFile(QStringLiteral("fw.bin")) } + hosts
                    + QStringList { QStringLiteral("-i"), QStringLiteral("A17"),
                                    QStringLiteral("--parallel"), QString::number(Count),
                                    QStringLiteral("--timeout"), QStringLiteral("30") },
            120000);
    QVERIFY2(run.finished, qPrintable(run.out.right(2000)));
    QVERIFY2(fleet.waitForEnd(20000), fleet.output().right(2000).constData());
    // The hosts that did not take it, and tavSend's own lines: a message this long is cut.
    QString failed = run.err;
    for (const QString &line : run.out.split(QLatin1Char('\n'))) {
        // Host lines begin with "127."; those without " OK! " are collected for the failure
        // message.
        if (line.startsWith(QLatin1String("127.")) && !line.contains(QLatin1String(" OK! ")))
            failed += line + QLatin1Char('\n');
    }
    // Every instrument judged the package good.
    QVERIFY2(judgedOk(fleet) == Count, qPrintable(failed.left(3000)));
    QVERIFY2(run.exitCode == Ok, qPrintable(failed.left(3000)));
    QVERIFY2(run.out.contains(QStringLiteral("All %1 instruments took the update.").arg(Count)),
             qPrintable(run.out.right(2000)));
    // Nothing on stderr, not even a notice about limits.
    QVERIFY2(run.err.isEmpty(), qPrintable(run.err));
}

void tst_TavSendPush::hostsAtOnceFollowTheOpenFileLimit()
{
    // 300 instruments and --parallel 1000 under a limit of 256 open files: the hosts beyond what
    // the limit allows wait their turn, said once, instead of failing.
    constexpr int Count = 300;
    QVERIFY(writeFile(senderFile(QStringLiteral("fw.bin")), firmwareLike(16 * 1024, 9)));
    FakeInstrument fleet;
    QVERIFY2(startFleet(fleet, Count), qPrintable(fleet.failure()));
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("TMPDIR"), SenderDir);
    // "sh" becomes $0, so "$@" is tavSend's command and arguments. exec replaces the shell, so
    // tavSend itself runs under the 256 limit.
    const Run run = runTool(
            QStringLiteral("sh"),
            QStringList { QStringLiteral("-c"), QStringLiteral("ulimit -n 256 && exec \"$@\""),
                          QStringLiteral("sh") }
                    + tavSendCommand()
                    + QStringList { QStringLiteral("push"), senderFile(QStringLiteral("fw.bin")) }
                    + fleetAddresses(Count)
                    + QStringList { QStringLiteral("-i"), QStringLiteral("A17"),
                                    QStringLiteral("--parallel"), QStringLiteral("1000") },
            120000, environment);
    QVERIFY2(run.finished, qPrintable(run.out.right(2000)));
    // The hosts that did not take it, and tavSend's own lines: a message this long is cut.
    QString failed = run.err;
    for (const QString &line : run.out.split(QLatin1Char('\n'))) {
        if (line.startsWith(QLatin1String("127.")) && !line.contains(QLatin1String(" OK! ")))
            failed += line + QLatin1Char('\n');
    }
    QVERIFY2(run.exitCode == Ok, qPrintable(failed.left(3000)));
    QVERIFY2(run.out.contains(QStringLiteral("All %1 instruments took the update.").arg(Count)),
             qPrintable(run.out.right(2000)));
    // Every one of the 300 judged the package good.
    QCOMPARE(judgedOk(fleet), Count);
    // The whole of stderr must be this one notice, said once.
    const QRegularExpression notice(QStringLiteral(
            "^tavSend: pushing at most \\d+ hosts at once: the limit of open files \\(ulimit -n\\) "
            "allows no more\n$"));
    QVERIFY2(notice.match(run.err).hasMatch(), qPrintable(run.err));
}

TAV_SANDBOXED_TEST_MAIN(tst_TavSendPush)
#include "tst_tavsendpush.moc"
