// End to end: the real tavSend binary against the real tavServer, each in namespaces of its own.
#include "namespacedinstrument.h"
#include "packagereader.h"
#include "qtpackage.h"
#include "sandbox.h"
#include "sanitizer.h"
#include "servicefixture.h"
#include "serviceprocess.h"
#include "tavconstants.h"
#include "tavsendexit.h"
#include "testfiles.h"
#include "toolrun.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QNetworkDatagram>
#include <QProcess>
#include <QRegularExpression>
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

const QByteArray Identity = QByteArrayLiteral("A17\n");

using Run = ToolRun;

// The tavSend under test, and the emulator in front of it when it is another build's ARM binary.
QStringList tavSendCommand()
{
    return ServiceProcess::emulatorCommand() << QStringLiteral(TAV_SEND_PATH);
}

void startTavSend(QProcess &process, const QStringList &arguments)
{
    QStringList command = tavSendCommand();
    const QString program = command.takeFirst();
    process.start(program, command + arguments);
}

// The sender is another machine than the instrument: its temporary files, where a push keeps the
// package, go to a folder of its own, not to the instrument's /tmp.
Run runTavSend(const QStringList &arguments, int timeoutMs = 60000,
               const QString &temporaryFolder = SenderDir)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("TMPDIR"), temporaryFolder);
    QStringList command = tavSendCommand();
    const QString program = command.takeFirst();
    return runTool(program, command + arguments, timeoutMs, environment);
}

// Something like a firmware image: runs of code-like repetition between stretches of noise.
QByteArray firmwareLike(int size, quint32 seed)
{
    QByteArray bytes;
    bytes.reserve(size);
    const QByteArray noise = QtPackage::randomBytes(64 * 1024, seed);
    const QByteArray code
            = QByteArrayLiteral("\x7f\x45\x4c\x46 mov r0, r1; bl 0x8000; ").repeated(100);
    while (bytes.size() < size)
        bytes += noise + code;
    bytes.truncate(size);
    return bytes;
}

// Starts tavSend with its standard output on a fresh pseudo-terminal and collects what reaches it.
struct TerminalRun
{
    bool finished = false;
    int exitCode = -1;
    QByteArray screen;
};

TerminalRun runOnTerminal(const QStringList &arguments, int timeoutMs = 60000)
{
    TerminalRun run;
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0)
        return run;
    const QString terminal = QLatin1String(::ptsname(master));
    ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK);

    QProcess process;
    process.setStandardOutputFile(terminal);
    startTavSend(process, arguments);
    auto drain = [&] {
        char buffer[4096];
        ssize_t got = 0;
        while ((got = ::read(master, buffer, sizeof buffer)) > 0)
            run.screen.append(buffer, int(got));
    };
    run.finished = QTest::qWaitFor(
            [&] {
                drain();
                return process.state() == QProcess::NotRunning;
            },
            timeoutMs);
    if (!run.finished) {
        process.kill();
        process.waitForFinished(5000);
    }
    drain();
    ::close(master);
    run.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    return run;
}

// One of fake_instrument's misbehaving instruments, listening on the upload port of this test's
// own loopback.
class FakeInstrument
{
public:
    ~FakeInstrument()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished(5000);
        }
    }

    bool start(const QStringList &arguments)
    {
        m_process.start(QStringLiteral(TAV_FAKE_INSTRUMENT_PATH), arguments);
        return m_process.waitForStarted(10000)
                && QTest::qWaitFor([&] { return output().contains("listening\n"); }, 10000);
    }
    QByteArray output()
    {
        m_output += m_process.readAllStandardOutput();
        return m_output;
    }
    QString failure() { return QString::fromLocal8Bit(m_process.readAllStandardError()); }
    bool waitForEnd(int timeoutMs)
    {
        return QTest::qWaitFor([&] { return m_process.state() == QProcess::NotRunning; },
                               timeoutMs);
    }

private:
    QProcess m_process;
    QByteArray m_output;
};

// A field of /proc/PID/status in KiB (VmRSS, VmHWM), or -1 once the process is gone.
qint64 memoryKiB(qint64 pid, const char *field)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray prefix = QByteArray(field) + ':';
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith(prefix))
            return line.mid(prefix.size()).trimmed().split(' ').value(0).toLongLong();
    }
    return -1;
}

} // namespace

class tst_TavSend : public QObject
{
    Q_OBJECT

private slots:
    void init();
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
    void hostNotFound();
    void datagramsFromOtherHostsAreIgnored();
    void misbehavingInstrument_data();
    void misbehavingInstrument();
    void statusFloodKeepsMemoryFlat();
    void controlCharactersInStatusesAreShown_data();
    void controlCharactersInStatusesAreShown();

    void progressBarOnATerminal();
    void fleetOfTwoInstruments();
    void slowInstrumentHoldsBackNoOther();
    void noMoreThanParallelAtOnce();
    void spoolLeavesNothingBehind();
    void spoolFailures_data();
    void spoolFailures();

    void packThenInspect_data();
    void packThenInspect();
    void inspectJudgesPackages_data();
    void inspectJudgesPackages();

    void usageErrors_data();
    void usageErrors();
    void localErrors_data();
    void localErrors();
    void packToStandardOutput_data();
    void packToStandardOutput();
    void payloadThatGrowsIsSentAtItsSize();
    void helpAndVersion();

private:
    bool startInstrument(const ServiceFixture::Setup &setup);
    ServiceFixture fixture;
};

void tst_TavSend::init()
{
    TAV_REQUIRE_SANDBOX();
}

void tst_TavSend::cleanup()
{
    fixture.service().stop();
    fixture.status().close();
}

bool tst_TavSend::startInstrument(const ServiceFixture::Setup &setup)
{
    if (!fixture.start(setup))
        return false;
    // tavSend is the sender under test: it must be the one listening for status messages.
    fixture.status().close();
    return QDir().mkpath(SenderDir);
}

void tst_TavSend::pushOutcomes_data()
{
    QTest::addColumn<QByteArray>("identity");
    QTest::addColumn<QStringList>("instrumentOptions");
    QTest::addColumn<qint64>("tmpSize");
    QTest::addColumn<int>("payloadSize");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("finalStatus");

    const QString ok = QLatin1String(Tav::Status::Ok);
    const QString wrongInstrument = QLatin1String(Tav::Status::WrongInstrument);
    auto options = [](const char *option, const QString &value) {
        return QStringList { QLatin1String(option), value };
    };
    QTest::newRow("--instrument gets the line feed added")
            << Identity << options("--instrument", QStringLiteral("A17")) << qint64(0) << 5000
            << int(Ok) << ok;
    QTest::newRow("--instrument that already ends with a line feed gets no second one")
            << Identity << options("--instrument", QStringLiteral("A17\n")) << qint64(0) << 5000
            << int(Ok) << ok;
    QTest::newRow("--instrument-exact without the line feed names another instrument")
            << Identity << options("--instrument-exact", QStringLiteral("A17")) << qint64(0) << 5000
            << int(WrongInstrument) << wrongInstrument;
    QTest::newRow("--instrument-exact with a CR LF identity")
            << QByteArray("A17\r\n") << options("--instrument-exact", QStringLiteral("A17\r\n"))
            << qint64(0) << 5000 << int(Ok) << ok;
    QTest::newRow("--instrument with a CR LF identity still lacks its CR")
            << QByteArray("A17\r\n") << options("--instrument", QStringLiteral("A17")) << qint64(0)
            << 5000 << int(WrongInstrument) << wrongInstrument;
    QTest::newRow("--instrument-file reads the first line as the service does")
            << QByteArray("A17\r\n")
            << options("--instrument-file", senderFile(QStringLiteral("identity-copy")))
            << qint64(0) << 5000 << int(Ok) << ok;
    QTest::newRow("another instrument")
            << Identity << options("--instrument", QStringLiteral("B22")) << qint64(0) << 5000
            << int(WrongInstrument) << wrongInstrument;
    QTest::newRow("no instrument option, and no identity file")
            << QByteArray() << QStringList() << qint64(0) << 5000 << int(Ok) << ok;
    QTest::newRow("no instrument option, but the instrument has an identity")
            << Identity << QStringList() << qint64(0) << 5000 << int(WrongInstrument)
            << wrongInstrument;
    QTest::newRow("empty payload") << Identity << options("--instrument", QStringLiteral("A17"))
                                   << qint64(0) << 0 << int(Ok) << ok;
    QTest::newRow("/tmp on the instrument is full: the staging error text")
            << Identity << options("--instrument", QStringLiteral("A17")) << qint64(256 * 1024)
            << 1024 * 1024 << int(StagingError) << QStringLiteral("No space left on device");
}

void tst_TavSend::pushOutcomes()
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
    QVERIFY2(startInstrument(setup), qPrintable(fixture.failure()));
    // A copy of the identity file with more lines and a NUL after the first: only the first
    // line counts.
    QVERIFY(writeFile(senderFile(QStringLiteral("identity-copy")),
                      identity + QByteArray("second line\n\0junk", 17)));
    const QByteArray payload = QtPackage::randomBytes(payloadSize, 11);
    QVERIFY(writeFile(senderFile(QStringLiteral("fw.bin")), payload));

    const Run run
            = runTavSend(QStringList { QStringLiteral("push"), senderFile(QStringLiteral("fw.bin")),
                                       QStringLiteral("127.0.0.1") }
                         + instrumentOptions);
    QVERIFY2(run.finished, qPrintable(run.describe()));
    QVERIFY2(run.exitCode == exitCode, qPrintable(run.describe()));
    // Each status message as it arrived, in order, the final one last.
    const QString prefix = QStringLiteral("127.0.0.1: ");
    const int connected = run.out.indexOf(prefix + QLatin1String(Tav::Status::Connected));
    const int updating = run.out.indexOf(prefix + QLatin1String(Tav::Status::Updating));
    const int final = run.out.indexOf(prefix + finalStatus + QLatin1Char('\n'));
    QVERIFY2(connected >= 0 && updating > connected && final > updating,
             qPrintable(run.describe()));
    if (exitCode == Ok) {
        QCOMPARE(readFile(QLatin1String(Tav::StagingFilePath)), payload);
        QVERIFY2(run.out.contains(QLatin1String("took the update")), qPrintable(run.out));
    } else {
        QVERIFY2(run.out.contains(QLatin1String("did not take the update")), qPrintable(run.out));
    }
}

void tst_TavSend::hostForms_data()
{
    QTest::addColumn<QString>("host");
    QTest::newRow("IPv4 address") << QStringLiteral("127.0.0.1");
    QTest::newRow("IPv6 address") << QStringLiteral("::1");
    QTest::newRow("IPv6 address in brackets") << QStringLiteral("[::1]");
    QTest::newRow("IPv4-mapped IPv6 address") << QStringLiteral("::ffff:127.0.0.1");
    QTest::newRow("host name") << QStringLiteral("localhost");
}

void tst_TavSend::hostForms()
{
    QFETCH(QString, host);
    QVERIFY2(startInstrument(ServiceFixture::Setup()), qPrintable(fixture.failure()));
    const QByteArray payload = firmwareLike(600 * 1024, 2);
    QVERIFY(writeFile(senderFile(QStringLiteral("fw.bin")), payload));

    const Run run = runTavSend({ QStringLiteral("push"), senderFile(QStringLiteral("fw.bin")), host,
                                 QStringLiteral("--instrument"), QStringLiteral("A17") });
    QVERIFY2(run.exitCode == Ok, qPrintable(run.describe()));
    QVERIFY2(run.out.contains(host + QLatin1String(": OK!")), qPrintable(run.out));
    // Off a terminal, progress comes as plain lines, the last at 100%.
    QVERIFY2(run.out.contains(host + QLatin1String(": sent ")), qPrintable(run.out));
    QVERIFY2(run.out.contains(QLatin1String(", 100%")), qPrintable(run.out));
    QVERIFY2(!run.out.contains(QLatin1Char('\x1b')), "terminal escapes in plain output");
    QCOMPARE(readFile(QLatin1String(Tav::StagingFilePath)), payload);
}

void tst_TavSend::pushPackageFile_data()
{
    QTest::addColumn<QString>("damage");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("finalStatus");
    QTest::newRow("a package made by pack, pushed as it is")
            << QString() << int(Ok) << QStringLiteral("OK!");
    QTest::newRow("a package cut short")
            << QStringLiteral("cut") << int(CorruptedData) << QStringLiteral("Corrupted data!");
    QTest::newRow("a package whose digest is of other bytes")
            << QStringLiteral("digest") << int(WrongHash) << QStringLiteral("Wrong hash!");
}

void tst_TavSend::pushPackageFile()
{
    QFETCH(QString, damage);
    QFETCH(int, exitCode);
    QFETCH(QString, finalStatus);
    QVERIFY2(startInstrument(ServiceFixture::Setup()), qPrintable(fixture.failure()));
    const QByteArray payload = firmwareLike(300 * 1024, 5);
    const QString payloadPath = senderFile(QStringLiteral("fw.bin"));
    const QString packagePath = senderFile(QStringLiteral("fw.tav"));
    QVERIFY(writeFile(payloadPath, payload));

    const Run pack = runTavSend({ QStringLiteral("pack"), payloadPath, packagePath,
                                  QStringLiteral("--instrument"), QStringLiteral("A17") });
    QVERIFY2(pack.exitCode == Ok, qPrintable(pack.describe()));
    QByteArray package = readFile(packagePath);
    QCOMPARE(qUncompress(package),
             QtPackage::serialise(QString::fromLatin1(Identity), payload, QtPackage::md5(payload)));
    if (damage == QLatin1String("cut"))
        package.chop(100);
    else if (damage == QLatin1String("digest"))
        package = QtPackage::make(QString::fromLatin1(Identity), payload, QtPackage::md5("other"));
    QVERIFY(writeFile(packagePath, package));

    const Run run = runTavSend({ QStringLiteral("push"), QStringLiteral("--package"), packagePath,
                                 QStringLiteral("127.0.0.1") });
    QVERIFY2(run.exitCode == exitCode, qPrintable(run.describe()));
    QVERIFY2(run.out.contains(QLatin1String("127.0.0.1: ") + finalStatus), qPrintable(run.out));
    if (exitCode == Ok)
        QCOMPARE(readFile(QLatin1String(Tav::StagingFilePath)), payload);
}

void tst_TavSend::largePayloadIsStreamed()
{
    // Far more than tavSend ever holds at once; its peak memory is measured by the benchmark.
    QVERIFY2(startInstrument(ServiceFixture::Setup()), qPrintable(fixture.failure()));
    const QString payloadPath = senderFile(QStringLiteral("big.bin"));
    QByteArray digest;
    {
        QFile file(payloadPath);
        QVERIFY(file.open(QIODevice::WriteOnly));
        QCryptographicHash md5(QCryptographicHash::Md5);
        for (int block = 0; block < 48; ++block) {
            const QByteArray bytes = firmwareLike(1024 * 1024, quint32(block));
            md5.addData(bytes);
            QCOMPARE(file.write(bytes), qint64(bytes.size()));
        }
        digest = md5.result();
    }
    const Run run = runTavSend({ QStringLiteral("push"), payloadPath, QStringLiteral("127.0.0.1"),
                                 QStringLiteral("--instrument"), QStringLiteral("A17") },
                               300000);
    QVERIFY2(run.exitCode == Ok, qPrintable(run.describe()));
    QFile staged(QLatin1String(Tav::StagingFilePath));
    QVERIFY(staged.open(QIODevice::ReadOnly));
    QCryptographicHash stagedMd5(QCryptographicHash::Md5);
    QVERIFY(stagedMd5.addData(&staged));
    QCOMPARE(stagedMd5.result().toHex(), digest.toHex());
}

void tst_TavSend::refused_data()
{
    QTest::addColumn<bool>("serviceRunning");
    QTest::newRow("the service is busy with another sender") << true;
    QTest::newRow("the service is not running") << false;
}

void tst_TavSend::refused()
{
    QFETCH(bool, serviceRunning);
    QVERIFY2(startInstrument(ServiceFixture::Setup()), qPrintable(fixture.failure()));
    QVERIFY(writeFile(senderFile(QStringLiteral("fw.bin")), "firmware"));
    QTcpSocket otherSender;
    if (serviceRunning) {
        otherSender.connectToHost(QHostAddress::LocalHost, Tav::UploadPort);
        QVERIFY(otherSender.waitForConnected(5000));
        QVERIFY(QTest::qWaitFor([] { return !ServiceProcess::isUploadPortListening(); }, 5000));
    } else {
        fixture.service().stop();
    }

    const Run run = runTavSend({ QStringLiteral("push"), senderFile(QStringLiteral("fw.bin")),
                                 QStringLiteral("127.0.0.1") });
    QVERIFY2(run.exitCode == Refused, qPrintable(run.describe()));
    QVERIFY2(run.out.contains(QLatin1String("busy with another sender")), qPrintable(run.out));
}

void tst_TavSend::timeoutWithoutFinalStatus()
{
    // An instrument that takes the package and never says a word.
    QVERIFY(QDir().mkpath(SenderDir));
    QTcpServer silent;
    QVERIFY2(silent.listen(QHostAddress::Any, Tav::UploadPort), qPrintable(silent.errorString()));
    QByteArray received;
    std::unique_ptr<QTcpSocket> connection;
    connect(&silent, &QTcpServer::newConnection, this, [&] {
        connection.reset(silent.nextPendingConnection());
        connect(connection.get(), &QTcpSocket::readyRead, this,
                [&] { received += connection->readAll(); });
    });
    QVERIFY(writeFile(senderFile(QStringLiteral("fw.bin")), "firmware"));

    const Run run = runTavSend({ QStringLiteral("push"), senderFile(QStringLiteral("fw.bin")),
                                 QStringLiteral("127.0.0.1"), QStringLiteral("--timeout"),
                                 QStringLiteral("1") });
    QVERIFY2(run.exitCode == Timeout, qPrintable(run.describe()));
    QVERIFY2(run.out.contains(QLatin1String("no final status within 1 s")), qPrintable(run.out));
    QVERIFY2(!received.isEmpty(), "the package was not sent before the wait");
}

void tst_TavSend::statusPortInUse()
{
    QVERIFY2(startInstrument(ServiceFixture::Setup()), qPrintable(fixture.failure()));
    QVERIFY(writeFile(senderFile(QStringLiteral("fw.bin")), "firmware"));
    // Another sender on this machine already listens for status messages, sharing the port.
    QUdpSocket other;
    QVERIFY2(other.bind(QHostAddress::Any, Tav::StatusPort, QAbstractSocket::ShareAddress),
             qPrintable(other.errorString()));

    const Run run = runTavSend({ QStringLiteral("push"), senderFile(QStringLiteral("fw.bin")),
                                 QStringLiteral("127.0.0.1") });
    QVERIFY2(run.exitCode == StatusPortInUse, qPrintable(run.describe()));
    QVERIFY2(run.err.contains(QLatin1String("another push may be running")), qPrintable(run.err));
    QCOMPARE(run.err.count(QLatin1Char('\n')), 1);
    QVERIFY2(ServiceProcess::isUploadPortListening(), "tavSend connected although it cannot hear");
}

void tst_TavSend::hostNotFound()
{
    QVERIFY(writeFile(senderFile(QStringLiteral("fw.bin")), "firmware"));
    const Run run = runTavSend({ QStringLiteral("push"), senderFile(QStringLiteral("fw.bin")),
                                 QStringLiteral("no-such-instrument.invalid") });
    QVERIFY2(run.exitCode == NetworkError, qPrintable(run.describe()));
    QVERIFY2(run.out.contains(QLatin1String("host not found")), qPrintable(run.out));
}

void tst_TavSend::datagramsFromOtherHostsAreIgnored()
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

    const Run run = runTavSend({ QStringLiteral("push"), senderFile(QStringLiteral("fw.bin")),
                                 QStringLiteral("127.0.0.1"), QStringLiteral("--timeout"),
                                 QStringLiteral("10") });
    QVERIFY2(run.exitCode == Ok, qPrintable(run.describe()));
    QVERIFY2(!run.out.contains(QLatin1String("Wrong hash!")), qPrintable(run.out));
}

void tst_TavSend::misbehavingInstrument_data()
{
    QTest::addColumn<QStringList>("instrument");
    QTest::addColumn<int>("payloadSize");
    QTest::addColumn<int>("timeoutSeconds");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("says");

    const int large = 8 * 1024 * 1024;
    QTest::newRow("\"OK!\" at accept, before the package was sent, is no success")
            << QStringList { QStringLiteral("early"), QStringLiteral("OK!") } << large << 20
            << int(NetworkError)
            << QStringLiteral("the instrument answered before it had the whole package: OK!");
    QTest::newRow("\"Wrong hash!\" at accept is a broken push, not a verdict")
            << QStringList { QStringLiteral("early"), QStringLiteral("Wrong hash!") } << large
            << 86400 << int(NetworkError)
            << QStringLiteral("the instrument answered before it had the whole package: "
                              "Wrong hash!");
    QTest::newRow("a reset after 64 KiB were taken, with no status, is a broken connection")
            << QStringList { QStringLiteral("reset-after"), QStringLiteral("65536") } << large << 20
            << int(NetworkError) << QStringLiteral("the connection broke while sending");
    QTest::newRow("a zero window ends after --timeout without progress")
            << QStringList { QStringLiteral("stall") } << large << 2 << int(Timeout)
            << QStringLiteral("no progress for 2 s: the instrument took no byte");
    QTest::newRow("a slow instrument that takes longer than --timeout after the close is fine")
            << QStringList { QStringLiteral("slow"), QString::number(256 * 1024) }
            << 2 * 1024 * 1024 << 2 << int(Ok) << QStringLiteral("127.0.0.1: OK!");
}

void tst_TavSend::misbehavingInstrument()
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
    QVERIFY2(fake.start(instrument), qPrintable(fake.failure()));

    // Each fake holds its connection for a minute at most: well beyond this bound.
    const Run run = runTavSend({ QStringLiteral("push"), senderFile(QStringLiteral("fw.bin")),
                                 QStringLiteral("127.0.0.1"), QStringLiteral("--timeout"),
                                 QString::number(timeoutSeconds) },
                               40000);
    QVERIFY2(run.finished, qPrintable(run.describe()));
    QVERIFY2(run.exitCode == exitCode, qPrintable(run.describe()));
    QVERIFY2(run.out.contains(says), qPrintable(run.describe()));
    if (exitCode != Ok)
        QVERIFY2(run.out.contains(QLatin1String("did not take the update")),
                 qPrintable(run.describe()));
}

void tst_TavSend::statusFloodKeepsMemoryFlat()
{
    // After the package, the instrument repeats "Updating..." as fast as it can for 5 s.
    QVERIFY(writeFile(senderFile(QStringLiteral("fw.bin")), firmwareLike(64 * 1024, 9)));
    FakeInstrument fake;
    QVERIFY2(fake.start({ QStringLiteral("flood"), QStringLiteral("5") }),
             qPrintable(fake.failure()));

    // Its output goes to a file, which never holds it back: it takes datagrams as fast as it can.
    const QString outPath = senderFile(QStringLiteral("flood.out"));
    QProcess process;
    process.setStandardOutputFile(outPath);
    startTavSend(process,
                 { QStringLiteral("push"), senderFile(QStringLiteral("fw.bin")),
                   QStringLiteral("127.0.0.1"), QStringLiteral("--timeout"),
                   QStringLiteral("30") });
    QVERIFY(process.waitForStarted(10000));
    qint64 baseline = -1;
    qint64 peak = -1;
    const bool ended = QTest::qWaitFor(
            [&] {
                const qint64 rss = memoryKiB(process.processId(), "VmRSS");
                // The flood begins once the package is in: measure from its first datagram.
                if (baseline < 0 && readFile(outPath).contains("Updating..."))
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
    const QByteArray sent = fake.output().split('\n').value(1);
    QVERIFY2(sent.startsWith("sent ") && sent.mid(5).toLongLong() > 10000,
             QByteArray("the flood was too small to tell: " + sent).constData());

    QVERIFY2(baseline > 0, "tavSend's memory could not be read during the flood");
#ifdef TAV_ADDRESS_SANITIZER
    qInfo("resident memory not compared: the address sanitizer holds freed memory back on purpose");
#else
    QVERIFY2(peak - baseline < 4 * 1024,
             qPrintable(QStringLiteral("tavSend grew from %1 KiB to %2 KiB during the flood")
                                .arg(baseline)
                                .arg(peak)));
#endif
    QCOMPARE(out.count("127.0.0.1: Updating..."), 1);
    QVERIFY2(out.contains("127.0.0.1: OK!"), out.constData());
}

void tst_TavSend::controlCharactersInStatusesAreShown_data()
{
    QTest::addColumn<bool>("onTerminal");
    QTest::newRow("plain lines") << false;
    QTest::newRow("the live line on a terminal") << true;
}

void tst_TavSend::controlCharactersInStatusesAreShown()
{
    QFETCH(bool, onTerminal);
    // A final status (a staging error text, as far as tavSend knows) that would write the
    // clipboard, clear the screen, recolour and return the cursor.
    const QString hostile
            = QStringLiteral("\x1b]52;c;cHduZWQ=\a\x1b[2J\x1b[31mNo space\rleft\x1b[0m");
    QVERIFY(writeFile(senderFile(QStringLiteral("fw.bin")), firmwareLike(64 * 1024, 10)));
    FakeInstrument fake;
    QVERIFY2(
            fake.start({ QStringLiteral("answer"), QLatin1String(Tav::Status::Updating), hostile }),
            qPrintable(fake.failure()));

    const QStringList arguments
            = { QStringLiteral("push"), senderFile(QStringLiteral("fw.bin")),
                QStringLiteral("127.0.0.1"), QStringLiteral("--timeout"), QStringLiteral("20") };
    QByteArray shown;
    int exitCode = -1;
    if (onTerminal) {
        const TerminalRun run = runOnTerminal(arguments);
        QVERIFY2(run.finished, run.screen.constData());
        shown = run.screen;
        exitCode = run.exitCode;
    } else {
        const Run run = runTavSend(arguments);
        QVERIFY2(run.finished, qPrintable(run.describe()));
        shown = run.out.toLocal8Bit();
        exitCode = run.exitCode;
    }
    QVERIFY2(exitCode == StagingError, shown.constData());
    const QByteArray visible = "\\x1b]52;c;cHduZWQ=\\x07\\x1b[2J\\x1b[31mNo space\\rleft\\x1b[0m";
    QVERIFY2(shown.contains("127.0.0.1: " + visible), shown.constData());
    if (onTerminal)
        QVERIFY2(shown.contains("iB  " + visible), shown.constData());
    for (const char *raw : { "\x1b]", "\x1b[2J", "\x1b[31m", "\x1b[0m", "\a", "space\rleft" })
        QVERIFY2(!shown.contains(raw),
                 qPrintable(QLatin1String("raw in the output: ")
                            + QString::fromLatin1(raw).toHtmlEscaped()));
}

void tst_TavSend::progressBarOnATerminal()
{
    QVERIFY2(startInstrument(ServiceFixture::Setup()), qPrintable(fixture.failure()));
    QVERIFY(writeFile(senderFile(QStringLiteral("fw.bin")), firmwareLike(16 * 1024 * 1024, 3)));
    const TerminalRun run = runOnTerminal(
            { QStringLiteral("push"), senderFile(QStringLiteral("fw.bin")),
              QStringLiteral("127.0.0.1"), QStringLiteral("-i"), QStringLiteral("A17") });
    const QByteArray &screen = run.screen;
    QVERIFY2(run.finished, screen.constData());
    QCOMPARE(run.exitCode, int(Ok));
    // One live line, redrawn in place: a bar, percent, bytes, rate and time left.
    QVERIFY2(screen.contains("\x1b[1A"), screen.constData());
    const QRegularExpression bar(QStringLiteral(
            "127\\.0\\.0\\.1  \\[#*\\.+\\] +\\d+%  [\\d.]+ [KM]iB  [\\d.]+ [KM]iB/s  "
            "\\d+:\\d\\d left"));
    QVERIFY2(bar.match(QString::fromLatin1(screen)).hasMatch(), screen.constData());
    QVERIFY2(screen.contains("127.0.0.1: OK!"), screen.constData());
    QVERIFY2(!screen.contains(": sent "), "plain progress lines on a terminal");
}

void tst_TavSend::fleetOfTwoInstruments()
{
    QVERIFY(QDir().mkpath(SenderDir));
    NamespacedInstrument first(1, Identity);
    NamespacedInstrument second(2, QByteArrayLiteral("B22\n"));
    QVERIFY2(first.start(), qPrintable(first.failure()));
    QVERIFY2(second.start(), qPrintable(second.failure()));
    // Large enough that the two pushes overlap in time.
    QVERIFY(writeFile(senderFile(QStringLiteral("fw.bin")), firmwareLike(4 * 1024 * 1024, 8)));

    const Run run = runTavSend({ QStringLiteral("push"), senderFile(QStringLiteral("fw.bin")),
                                 first.address(), second.address(), QStringLiteral("--instrument"),
                                 QStringLiteral("A17") });
    QVERIFY2(run.finished, qPrintable(run.describe()));
    QVERIFY2(run.exitCode == WrongInstrument, qPrintable(run.describe()));

    // The table: one row per host with its own final status.
    const QStringList lines = run.out.split(QLatin1Char('\n'));
    const int header = lines.indexOf(QRegularExpression(QStringLiteral("^HOST +FINAL STATUS .*")));
    QVERIFY2(header >= 0, qPrintable(run.out));
    const QRegularExpression firstRow(QLatin1Char('^') + QRegularExpression::escape(first.address())
                                      + QLatin1String(" +OK! +\\d+ +[\\d.]+$"));
    const QRegularExpression secondRow(QLatin1Char('^')
                                       + QRegularExpression::escape(second.address())
                                       + QLatin1String(" +Wrong instrument! +\\d+ +[\\d.]+$"));
    QVERIFY2(lines.indexOf(firstRow, header) > header, qPrintable(run.out));
    QVERIFY2(lines.indexOf(secondRow, header) > header, qPrintable(run.out));
    QVERIFY2(run.out.contains(QLatin1String("1 of 2 did not take the update")),
             qPrintable(run.out));
    // Side by side: the second host got its first status before the first host's last.
    const int firstDone = run.out.indexOf(first.address() + QLatin1String(": OK!"));
    const int secondConnected = run.out.indexOf(second.address() + QLatin1String(": Connected..."));
    QVERIFY2(secondConnected >= 0 && secondConnected < firstDone, qPrintable(run.out));
}

namespace {

// One upload as a slow_instrument saw it.
struct SeenUpload
{
    qint64 acceptedMs = -1;
    qint64 finishedMs = -1;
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
    return { QStringLiteral(TAV_FAKE_INSTRUMENT_PATH), QStringLiteral("slow"),
             QString::number(bytesPerSecond), QString::fromLatin1(identity) };
}

// The seconds the summary table gives for the host.
double tableSeconds(const QString &out, const QString &host)
{
    const QRegularExpression row(QLatin1Char('^') + QRegularExpression::escape(host)
                                         + QLatin1String(" +.*? +\\d+ +([\\d.]+)$"),
                                 QRegularExpression::MultilineOption);
    const QRegularExpressionMatch match = row.match(out);
    return match.hasMatch() ? match.captured(1).toDouble() : -1.0;
}

} // namespace

void tst_TavSend::slowInstrumentHoldsBackNoOther()
{
    QVERIFY(QDir().mkpath(SenderDir));
    // Two services and two stand-ins, one of which takes the package at 1.5 MiB/s: far slower
    // than the others, and slow enough that the package outgrows every buffer on its way.
    NamespacedInstrument accepting(11, Identity);
    NamespacedInstrument other(12, QByteArrayLiteral("B22\n"));
    NamespacedInstrument fast(13, Identity);
    NamespacedInstrument slow(14, Identity);
    fast.setCommand(slowInstrument(0, Identity));
    slow.setCommand(slowInstrument(1536 * 1024, Identity));
    for (NamespacedInstrument *instrument : { &accepting, &other, &fast, &slow })
        QVERIFY2(instrument->start(), qPrintable(instrument->failure()));
    const QByteArray payload = QtPackage::randomBytes(12 * 1024 * 1024, 21);
    QVERIFY(writeFile(senderFile(QStringLiteral("fw.bin")), payload));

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
    const int slowDone = run.out.indexOf(slow.address() + QLatin1String(": OK!"));
    QVERIFY2(slowDone >= 0, qPrintable(run.out.right(1000)));
    const double slowSeconds = tableSeconds(run.out, slow.address());
    QVERIFY2(slowSeconds > 4.0, qPrintable(run.out.right(1000)));
    for (const auto &outcome : outcomes) {
        const QString host = outcome.first->address();
        const int done = run.out.indexOf(host + QLatin1String(": ") + outcome.second);
        QVERIFY2(done >= 0, qPrintable(host + QLatin1String("\n") + run.out));
        if (outcome.first == &slow)
            continue;
        // The fast ones are done while the slow one has not taken half of the package yet.
        QVERIFY2(done < slowDone, qPrintable(run.out.right(1000)));
        const double seconds = tableSeconds(run.out, host);
        QVERIFY2(seconds >= 0 && seconds < slowSeconds / 2, qPrintable(run.out.right(1000)));
    }
    // The stand-ins judged what they got as the service would.
    QCOMPARE(uploadsSeenBy(slow).value(0).status, ok);
    QCOMPARE(uploadsSeenBy(fast).value(0).status, ok);
}

void tst_TavSend::noMoreThanParallelAtOnce()
{
    QVERIFY(QDir().mkpath(SenderDir));
    constexpr int Parallel = 2;
    std::vector<std::unique_ptr<NamespacedInstrument>> instruments;
    QStringList hosts;
    for (int i = 0; i < 5; ++i) {
        instruments.push_back(std::make_unique<NamespacedInstrument>(21 + i, Identity));
        instruments.back()->setCommand(slowInstrument(4 * 1024 * 1024, Identity));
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
    for (const SeenUpload &upload : qAsConst(uploads)) {
        int atOnce = 0;
        for (const SeenUpload &other : qAsConst(uploads))
            atOnce += other.acceptedMs <= upload.acceptedMs && other.finishedMs > upload.acceptedMs;
        most = qMax(most, atOnce);
    }
    QCOMPARE(most, Parallel);
    // A host that waits for its turn shows up only when it starts: after the first one ended.
    const int firstDone = run.out.indexOf(hosts.at(0) + QLatin1String(": OK!"));
    const int secondDone = run.out.indexOf(hosts.at(1) + QLatin1String(": OK!"));
    const int lastStarts = run.out.indexOf(hosts.at(4) + QLatin1String(": "));
    QVERIFY2(firstDone >= 0 && lastStarts > qMin(firstDone, secondDone),
             qPrintable(run.out.right(1000)));
    for (const QString &host : qAsConst(hosts))
        QVERIFY2(tableSeconds(run.out, host) >= 0, qPrintable(run.out.right(1000)));
}

void tst_TavSend::spoolLeavesNothingBehind()
{
    // The package waits for slow hosts in a file of tavSend's own, which no way of ending it
    // leaves behind: neither the end of a push nor a kill in its middle.
    QVERIFY(QDir().mkpath(SenderDir));
    const QString temporary = senderFile(QStringLiteral("tmp"));
    QVERIFY(QDir().mkpath(temporary));
    NamespacedInstrument first(31, Identity);
    NamespacedInstrument second(32, Identity);
    for (NamespacedInstrument *instrument : { &first, &second }) {
        instrument->setCommand(slowInstrument(1024 * 1024, Identity));
        QVERIFY2(instrument->start(), qPrintable(instrument->failure()));
    }
    QVERIFY(writeFile(senderFile(QStringLiteral("fw.bin")), firmwareLike(2 * 1024 * 1024, 3)));
    auto push = [](const NamespacedInstrument &instrument) {
        return QStringList { QStringLiteral("push"), senderFile(QStringLiteral("fw.bin")),
                             instrument.address(), QStringLiteral("-i"), QStringLiteral("A17") };
    };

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
    QCOMPARE(QDir(temporary).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList());
    killed.kill();
    QVERIFY(killed.waitForFinished(10000));
    QCOMPARE(QDir(temporary).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList());
}

void tst_TavSend::spoolFailures_data()
{
    QTest::addColumn<QString>("temporaryFolder");
    QTest::addColumn<QString>("message");
    QTest::newRow("the temporary folder is missing")
            << senderFile(QStringLiteral("no-such-folder"))
            << QStringLiteral("cannot make the spool file in ");
    QTest::newRow("the temporary folder is full")
            << senderFile(QStringLiteral("small")) << QStringLiteral("No space left on device");
}

void tst_TavSend::spoolFailures()
{
    QFETCH(QString, temporaryFolder);
    QFETCH(QString, message);
    QVERIFY2(startInstrument(ServiceFixture::Setup()), qPrintable(fixture.failure()));
    const QString small = senderFile(QStringLiteral("small"));
    QVERIFY(QDir().mkpath(small));
    QProcess mount;
    mount.start(QStringLiteral("mount"),
                { QStringLiteral("-t"), QStringLiteral("tmpfs"), QStringLiteral("-o"),
                  QStringLiteral("size=256k"), QStringLiteral("tmpfs"), small });
    QVERIFY(mount.waitForFinished(10000) && mount.exitCode() == 0);
    QVERIFY(writeFile(senderFile(QStringLiteral("fw.bin")), QtPackage::randomBytes(2 << 20, 4)));

    const Run run = runTavSend({ QStringLiteral("push"), senderFile(QStringLiteral("fw.bin")),
                                 QStringLiteral("127.0.0.1"), QStringLiteral("-i"),
                                 QStringLiteral("A17") },
                               60000, temporaryFolder);
    QProcess::execute(QStringLiteral("umount"), { small });
    QVERIFY2(run.exitCode == LocalError, qPrintable(run.describe()));
    QVERIFY2(run.err.startsWith(QLatin1String("tavSend: ")), qPrintable(run.err));
    QVERIFY2(run.err.contains(message), qPrintable(run.err));
    QCOMPARE(run.err.count(QLatin1Char('\n')), 1);
}

void tst_TavSend::packThenInspect_data()
{
    QTest::addColumn<QStringList>("instrumentOptions");
    QTest::addColumn<QString>("shown");
    QTest::addColumn<int>("instrumentBytes");
    QTest::addColumn<int>("payloadSize");

    QTest::newRow("--instrument: the line feed shows")
            << QStringList { QStringLiteral("-i"), QStringLiteral("A17") }
            << QStringLiteral("\"A17\\n\"") << 8 << 70000;
    QTest::newRow("tab and CR LF made visible")
            << QStringList { QStringLiteral("--instrument-exact"), QStringLiteral("A\tB\r\n") }
            << QStringLiteral("\"A\\tB\\r\\n\"") << 10 << 1;
    QTest::newRow("identity file cut at its NUL")
            << QStringList { QStringLiteral("--instrument-file"),
                             senderFile(QStringLiteral("identity-with-nul")) }
            << QStringLiteral("\"A17\"") << 6 << 5000;
    QTest::newRow("no instrument option") << QStringList() << QStringLiteral("empty") << 0 << 0;
    // Compression on several threads, blocks and all, still makes one sound package.
    QTest::newRow("--jobs 3, several blocks")
            << QStringList { QStringLiteral("-i"), QStringLiteral("A17"), QStringLiteral("--jobs"),
                             QStringLiteral("3") }
            << QStringLiteral("\"A17\\n\"") << 8 << 3 * 1024 * 1024;
    QTest::newRow("--jobs 1, one stream")
            << QStringList { QStringLiteral("-i"), QStringLiteral("A17"), QStringLiteral("-j"),
                             QStringLiteral("1") }
            << QStringLiteral("\"A17\\n\"") << 8 << 700000;
}

void tst_TavSend::packThenInspect()
{
    QFETCH(QStringList, instrumentOptions);
    QFETCH(QString, shown);
    QFETCH(int, instrumentBytes);
    QFETCH(int, payloadSize);
    QVERIFY(writeFile(senderFile(QStringLiteral("identity-with-nul")), QByteArray("A17\0B\n", 6)));
    const QByteArray payload = firmwareLike(payloadSize, 4);
    QVERIFY(writeFile(senderFile(QStringLiteral("fw.bin")), payload));
    const QString packagePath = senderFile(QStringLiteral("fw.tav"));

    const Run pack = runTavSend(QStringList { QStringLiteral("pack"),
                                              senderFile(QStringLiteral("fw.bin")), packagePath }
                                + instrumentOptions);
    QVERIFY2(pack.exitCode == Ok, qPrintable(pack.describe()));
    const Run inspect = runTavSend({ QStringLiteral("inspect"), packagePath });
    QVERIFY2(inspect.exitCode == Ok, qPrintable(inspect.describe()));

    const qint64 inner = 4 + instrumentBytes + 4 + payloadSize + 4 + 16;
    const QString md5 = QLatin1String(QtPackage::md5(payload).toHex());
    const QStringList expected = {
        QStringLiteral("package:      %1 (%2 bytes)")
                .arg(packagePath)
                .arg(QFileInfo(packagePath).size()),
        QStringLiteral("header:       %1 bytes (the uncompressed length it claims)").arg(inner),
        QStringLiteral("real length:  %1 bytes uncompressed, zlib stream complete").arg(inner),
        QLatin1String("instrument:   ") + shown,
        QStringLiteral("payload:      %1 byte").arg(payloadSize),
        QLatin1String("digest:       ") + md5,
        QLatin1String("payload MD5:  ") + md5,
        QStringLiteral("verdict:      the digest matches the payload"),
    };
    for (const QString &line : expected)
        QVERIFY2(inspect.out.contains(line), qPrintable(line + QLatin1String("\n") + inspect.out));
}

void tst_TavSend::inspectJudgesPackages_data()
{
    QTest::addColumn<QByteArray>("package");
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("says");

    const QString identity = QString::fromLatin1(Identity);
    const QByteArray payload = firmwareLike(20000, 6);
    const QByteArray good = QtPackage::make(identity, payload);
    QByteArray understated = good;
    understated[3] = char(understated.at(3) - 7);

    QTest::newRow("an empty file") << QByteArray() << QStringList() << int(CorruptedData)
                                   << QStringLiteral("within the 4-byte length header");
    QTest::newRow("a package cut short") << good.left(good.size() / 2) << QStringList()
                                         << int(CorruptedData) << QStringLiteral("ends early");
    QTest::newRow("uncompressed fields")
            << QtPackage::serialise(identity, payload, QtPackage::md5(payload)) << QStringList()
            << int(CorruptedData) << QStringLiteral("zlib stream is damaged");
    QTest::newRow("the digest of other bytes")
            << QtPackage::make(identity, payload, QtPackage::md5("other")) << QStringList()
            << int(WrongHash) << QStringLiteral("does NOT match");
    QTest::newRow("the digest as hex text")
            << QtPackage::make(identity, payload, QtPackage::md5(payload).toHex()) << QStringList()
            << int(WrongHash) << QStringLiteral("32 bytes, not the 16 of MD5");
    QTest::newRow("a header that understates the length is shown, and still sound")
            << understated << QStringList() << int(Ok) << QStringLiteral("differs from the header");
    QTest::newRow("bytes after the zlib stream are shown, and ignored")
            << good + QByteArray("junk") << QStringList() << int(Ok)
            << QStringLiteral("4 bytes after the zlib stream, ignored by the service");
    QTest::newRow("checked against another identity")
            << good << QStringList { QStringLiteral("-i"), QStringLiteral("B22") }
            << int(WrongInstrument) << QStringLiteral("names another instrument than \"B22\\n\"");
    QTest::newRow("checked against its own identity")
            << good << QStringList { QStringLiteral("-i"), QStringLiteral("A17") } << int(Ok)
            << QStringLiteral("and the package names \"A17\\n\"");
}

void tst_TavSend::inspectJudgesPackages()
{
    QFETCH(QByteArray, package);
    QFETCH(QStringList, options);
    QFETCH(int, exitCode);
    QFETCH(QString, says);
    const QString path = senderFile(QStringLiteral("suspect.tav"));
    QVERIFY(writeFile(path, package));
    const Run run = runTavSend(QStringList { QStringLiteral("inspect"), path } + options);
    QVERIFY2(run.exitCode == exitCode, qPrintable(run.describe()));
    QVERIFY2(run.out.contains(says), qPrintable(run.out));
    if (exitCode == CorruptedData)
        QVERIFY2(run.out.contains(QLatin1String("problem:")), qPrintable(run.out));
}

void tst_TavSend::usageErrors_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("message");
    const QString payload = senderFile(QStringLiteral("fw.bin"));
    const QString host = QStringLiteral("127.0.0.1");
    QTest::newRow("no command") << QStringList() << QStringLiteral("no command");
    QTest::newRow("an unknown command")
            << QStringList { QStringLiteral("send") } << QStringLiteral("unknown command");
    QTest::newRow("an unknown option")
            << QStringList { QStringLiteral("push"), QStringLiteral("--fast"), payload, host }
            << QStringLiteral("fast");
    QTest::newRow("push without a host")
            << QStringList { QStringLiteral("push"), payload } << QStringLiteral("host");
    QTest::newRow("the same host twice")
            << QStringList { QStringLiteral("push"), payload, host, host }
            << QStringLiteral("given twice");
    QTest::newRow("two hosts that are one address")
            << QStringList { QStringLiteral("push"), payload, host,
                             QStringLiteral("::ffff:127.0.0.1") }
            << QStringLiteral("are the same instrument");
    QTest::newRow("two instrument options") << QStringList { QStringLiteral("push"),
                                                             payload,
                                                             host,
                                                             QStringLiteral("-i"),
                                                             QStringLiteral("A17"),
                                                             QStringLiteral("--instrument-exact"),
                                                             QStringLiteral("A17") }
                                            << QStringLiteral("only one of");
    for (const char *level : { "10", "-1", "fast" })
        QTest::newRow(qPrintable(QLatin1String("--level ") + QLatin1String(level)))
                << QStringList { QStringLiteral("pack"), payload, QStringLiteral("out"),
                                 QStringLiteral("--level"), QLatin1String(level) }
                << QStringLiteral("--level must be");
    for (const char *jobs : { "0", "257", "all" })
        QTest::newRow(qPrintable(QLatin1String("--jobs ") + QLatin1String(jobs)))
                << QStringList { QStringLiteral("pack"), payload, QStringLiteral("out"),
                                 QStringLiteral("--jobs"), QLatin1String(jobs) }
                << QStringLiteral("--jobs must be");
    QTest::newRow("--package with --jobs")
            << QStringList { QStringLiteral("push"),   QStringLiteral("--package"), payload, host,
                             QStringLiteral("--jobs"), QStringLiteral("2") }
            << QStringLiteral("--jobs do not apply");
    for (const char *parallel : { "0", "many" })
        QTest::newRow(qPrintable(QLatin1String("--parallel ") + QLatin1String(parallel)))
                << QStringList { QStringLiteral("push"), payload, host,
                                 QStringLiteral("--parallel"), QLatin1String(parallel) }
                << QStringLiteral("--parallel must be");
    // Above a day; the larger ones once overflowed the timer into no timeout, or into one of
    // under a second.
    for (const char *timeout : { "0", "86401", "2147484", "4294968", "99999999999" })
        QTest::newRow(qPrintable(QLatin1String("--timeout ") + QLatin1String(timeout)))
                << QStringList { QStringLiteral("push"), payload, host, QStringLiteral("--timeout"),
                                 QLatin1String(timeout) }
                << QStringLiteral("--timeout must be a whole number of seconds from 1 to 86400");
    QTest::newRow("--package with an instrument option")
            << QStringList { QStringLiteral("push"), QStringLiteral("--package"), payload, host,
                             QStringLiteral("-i"),   QStringLiteral("A17") }
            << QStringLiteral("--package");
    QTest::newRow("pack without an output file")
            << QStringList { QStringLiteral("pack"), payload } << QStringLiteral("pack needs");
    QTest::newRow("an empty host name")
            << QStringList { QStringLiteral("push"), payload, host, QString() }
            << QStringLiteral("a host is empty");
    QTest::newRow("--instrument with a line feed before its end can never match")
            << QStringList { QStringLiteral("pack"), payload, QStringLiteral("out"),
                             QStringLiteral("-i"), QStringLiteral("A17\nB22") }
            << QStringLiteral("use --instrument-exact");
}

void tst_TavSend::usageErrors()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, message);
    // The payload exists, so that only the command line can be at fault.
    QVERIFY(writeFile(senderFile(QStringLiteral("fw.bin")), "firmware"));
    const Run run = runTavSend(arguments);
    QVERIFY2(run.exitCode == UsageError, qPrintable(run.describe()));
    QVERIFY2(run.err.startsWith(QLatin1String("tavSend: ")), qPrintable(run.err));
    QVERIFY2(run.err.contains(message), qPrintable(run.err));
    QCOMPARE(run.err.count(QLatin1Char('\n')), 1);
    QVERIFY2(run.out.isEmpty(), qPrintable(run.out));
}

void tst_TavSend::localErrors_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("message");
    const QString missing = senderFile(QStringLiteral("missing.bin"));
    const QString payload = senderFile(QStringLiteral("fw.bin"));
    QTest::newRow("push: payload file missing")
            << QStringList { QStringLiteral("push"), missing, QStringLiteral("127.0.0.1") }
            << QStringLiteral("No such file");
    QTest::newRow("push: package file missing")
            << QStringList { QStringLiteral("push"), QStringLiteral("--package"), missing,
                             QStringLiteral("127.0.0.1") }
            << QStringLiteral("No such file");
    QTest::newRow("pack: identity file missing")
            << QStringList { QStringLiteral("pack"), payload, senderFile(QStringLiteral("out")),
                             QStringLiteral("--instrument-file"), missing }
            << QStringLiteral("identity file");
    QTest::newRow("pack: the payload is a folder")
            << QStringList { QStringLiteral("pack"), SenderDir, senderFile(QStringLiteral("out")) }
            << QStringLiteral("not a regular file");
    QTest::newRow("push: the payload is a FIFO, whose size is unknown")
            << QStringList { QStringLiteral("push"), senderFile(QStringLiteral("fifo")),
                             QStringLiteral("127.0.0.1") }
            << QStringLiteral("not a regular file");
    QTest::newRow("push: the package file is a FIFO")
            << QStringList { QStringLiteral("push"), QStringLiteral("--package"),
                             senderFile(QStringLiteral("fifo")), QStringLiteral("127.0.0.1") }
            << QStringLiteral("not a regular file");
    QTest::newRow("pack: output folder missing")
            << QStringList { QStringLiteral("pack"), payload,
                             senderFile(QStringLiteral("no/such/dir/out")) }
            << QStringLiteral("cannot write");
    // The output is replaced whole, by a rename: only a regular file or a new name may go.
    const QString notRegular = QStringLiteral("is not a regular file: pack writes a regular file");
    QTest::newRow("pack: onto a FIFO")
            << QStringList { QStringLiteral("pack"), payload, senderFile(QStringLiteral("fifo")) }
            << notRegular;
    QTest::newRow("pack: onto a device node")
            << QStringList { QStringLiteral("pack"), payload, senderFile(QStringLiteral("device")) }
            << notRegular;
    QTest::newRow("pack: onto a symbolic link to a device node")
            << QStringList { QStringLiteral("pack"), payload,
                             senderFile(QStringLiteral("link-to-device")) }
            << notRegular;
    QTest::newRow("pack: onto the payload itself")
            << QStringList { QStringLiteral("pack"), payload, payload }
            << QStringLiteral("is the payload itself");
    QTest::newRow("pack: onto a hard link to the payload")
            << QStringList { QStringLiteral("pack"), payload,
                             senderFile(QStringLiteral("hard-link")) }
            << QStringLiteral("is the payload itself");
    // A sparse file: refused on its size, before a byte of it is read or sent (no service runs
    // here, so a push that connected would end as refused instead).
    // The limit of the tavSend under test, which may be built for a 32-bit target: Qt's array
    // header, sizeof(QArrayData), is 24 bytes on 64 bits and 16 on 32.
    const qint64 arrayHeader = TAV_SEND_POINTER_SIZE == 8 ? 24 : 16;
    const QString limit = QStringLiteral("the service takes at most %1 bytes uncompressed")
                                  .arg(qint64(std::numeric_limits<int>::max()) - arrayHeader - 1);
    QTest::newRow("pack: a 3 GiB payload, more than the service takes")
            << QStringList { QStringLiteral("pack"), senderFile(QStringLiteral("3GiB.bin")),
                             senderFile(QStringLiteral("out")) }
            << limit;
    QTest::newRow("push: a 3 GiB payload, more than the service takes")
            << QStringList { QStringLiteral("push"), senderFile(QStringLiteral("3GiB.bin")),
                             QStringLiteral("127.0.0.1") }
            << limit;
}

void tst_TavSend::localErrors()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, message);
    const QString payload = senderFile(QStringLiteral("fw.bin"));
    QVERIFY(writeFile(payload, "firmware"));
    const QByteArray fifo = QFile::encodeName(senderFile(QStringLiteral("fifo")));
    QVERIFY(::mkfifo(fifo.constData(), 0600) == 0 || errno == EEXIST);
    // /mnt is mounted nodev: the node cannot even be opened, but it is one.
    const QByteArray device = QFile::encodeName(senderFile(QStringLiteral("device")));
    QVERIFY(::mknod(device.constData(), S_IFCHR | 0600, makedev(1, 3)) == 0 || errno == EEXIST);
    QFile::link(QString::fromLocal8Bit(device), senderFile(QStringLiteral("link-to-device")));
    const QByteArray hardLink = QFile::encodeName(senderFile(QStringLiteral("hard-link")));
    QVERIFY(::link(QFile::encodeName(payload).constData(), hardLink.constData()) == 0
            || errno == EEXIST);
    const QString large = senderFile(QStringLiteral("3GiB.bin"));
    QVERIFY(writeFile(large, QByteArray()) && QFile::resize(large, qint64(3) << 30));

    const Run run = runTavSend(arguments, 10000);
    QVERIFY2(run.exitCode == LocalError, qPrintable(run.describe()));
    QVERIFY2(run.err.startsWith(QLatin1String("tavSend: ")), qPrintable(run.err));
    QVERIFY2(run.err.contains(message), qPrintable(run.err));
    QCOMPARE(run.err.count(QLatin1Char('\n')), 1);
    QVERIFY2(!QFileInfo::exists(senderFile(QStringLiteral("out"))), "a package was left behind");
    // Nothing touched.
    QCOMPARE(readFile(payload), QByteArray("firmware"));
    struct stat node
    {
    };
    QVERIFY(::stat(fifo.constData(), &node) == 0 && S_ISFIFO(node.st_mode));
    QVERIFY(::stat(device.constData(), &node) == 0 && S_ISCHR(node.st_mode));
    QVERIFY(QFileInfo(senderFile(QStringLiteral("link-to-device"))).isSymLink());
}

void tst_TavSend::packToStandardOutput_data()
{
    QTest::addColumn<QString>("output");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("says");
    // Neither has a size to read back: the count is of the bytes written.
    QTest::newRow("a pipe") << QString() << int(Ok) << QString();
    QTest::newRow("/dev/null") << QStringLiteral("/dev/null") << int(Ok) << QString();
    QTest::newRow("/dev/full fails, nothing claimed")
            << QStringLiteral("/dev/full") << int(LocalError)
            << QStringLiteral("No space left on device");
}

void tst_TavSend::packToStandardOutput()
{
    QFETCH(QString, output);
    QFETCH(int, exitCode);
    QFETCH(QString, says);
    const QString payload = senderFile(QStringLiteral("fw.bin"));
    QVERIFY(writeFile(payload, firmwareLike(300 * 1024, 12)));
    const QString reference = senderFile(QStringLiteral("reference.tav"));
    const Run toFile = runTavSend({ QStringLiteral("pack"), payload, reference });
    QVERIFY2(toFile.exitCode == Ok, qPrintable(toFile.describe()));
    const QByteArray package = readFile(reference);

    QProcess process;
    if (!output.isEmpty())
        process.setStandardOutputFile(output);
    startTavSend(process, { QStringLiteral("pack"), payload, QStringLiteral("-") });
    QByteArray out;
    QVERIFY(QTest::qWaitFor(
            [&] {
                out += process.readAllStandardOutput();
                return process.state() == QProcess::NotRunning;
            },
            30000));
    out += process.readAllStandardOutput();
    const QString err = QString::fromLocal8Bit(process.readAllStandardError());
    QVERIFY2(process.exitCode() == exitCode, qPrintable(err));
    QCOMPARE(err.count(QLatin1Char('\n')), 1);
    if (exitCode != Ok) {
        QVERIFY2(err.contains(says), qPrintable(err));
        QVERIFY2(!err.contains(QLatin1String("package of")), qPrintable(err));
        return;
    }
    QVERIFY2(err.startsWith(QStringLiteral("standard output: package of %1 bytes (payload")
                                    .arg(package.size())),
             qPrintable(err));
    if (output.isEmpty())
        QCOMPARE(out, package);
}

void tst_TavSend::payloadThatGrowsIsSentAtItsSize()
{
    // A stand-in instrument that, the moment it accepts, appends to the payload tavSend is
    // reading, and reads nothing before that; once the package is in it answers "OK!".
    QVERIFY(QDir().mkpath(SenderDir));
    const QString payloadPath = senderFile(QStringLiteral("fw.bin"));
    const QByteArray payload = QtPackage::randomBytes(4 * 1024 * 1024, 13);
    QVERIFY(writeFile(payloadPath, payload));
    QTcpServer instrument;
    QVERIFY2(instrument.listen(QHostAddress::LocalHost, Tav::UploadPort),
             qPrintable(instrument.errorString()));
    QUdpSocket reporter;
    QByteArray received;
    bool appended = false;
    std::unique_ptr<QTcpSocket> connection;
    connect(&instrument, &QTcpServer::newConnection, this, [&] {
        connection.reset(instrument.nextPendingConnection());
        QFile file(payloadPath);
        appended = file.open(QIODevice::Append) && file.write(QByteArray(100000, 'x')) == 100000;
        file.close();
        connect(connection.get(), &QTcpSocket::readyRead, this,
                [&] { received += connection->readAll(); });
        connect(connection.get(), &QTcpSocket::disconnected, this, [&] {
            reporter.writeDatagram(QByteArray(Tav::Status::Ok), QHostAddress::LocalHost,
                                   Tav::StatusPort);
        });
        received += connection->readAll();
    });

    const Run run = runTavSend({ QStringLiteral("push"), payloadPath, QStringLiteral("127.0.0.1"),
                                 QStringLiteral("--timeout"), QStringLiteral("20") });
    QVERIFY(appended);
    QVERIFY2(run.exitCode == Ok, qPrintable(run.describe()));
    QVERIFY2(run.err.contains(QStringLiteral("warning: %1 grew while it was read; the package "
                                             "holds its first %2 bytes")
                                      .arg(payloadPath)
                                      .arg(payload.size())),
             qPrintable(run.describe()));
    QCOMPARE(run.err.count(QLatin1Char('\n')), 1);
    QCOMPARE(qUncompress(received),
             QtPackage::serialise(QStringLiteral(""), payload, QtPackage::md5(payload)));
}

void tst_TavSend::helpAndVersion()
{
    const Run help = runTavSend({ QStringLiteral("--help") });
    QVERIFY2(help.exitCode == Ok, qPrintable(help.describe()));
    for (const char *text :
         { "push PAYLOAD HOST", "--package", "pack PAYLOAD OUTPUT", "inspect FILE",
           "--instrument-exact", "--instrument-file", "--level", "--jobs", "--parallel",
           "--timeout", "an empty field", "line feed", "another push may be running",
           "Wrong instrument!", "highest", "at most 86400", "took no byte for --timeout seconds",
           "before it had the whole" })
        QVERIFY2(help.out.contains(QLatin1String(text)), text);
    for (int code = 0; code <= WrongInstrument; ++code)
        QVERIFY2(help.out.contains(QStringLiteral("\n  %1  ").arg(code, 2)),
                 qPrintable(QStringLiteral("exit code %1 undocumented").arg(code)));

    const Run version = runTavSend({ QStringLiteral("--version") });
    QVERIFY2(version.exitCode == Ok, qPrintable(version.describe()));
    QVERIFY2(version.out.startsWith(QLatin1String("tavSend ")), qPrintable(version.out));
}

TAV_SANDBOXED_TEST_MAIN(tst_TavSend)
#include "tst_tavsend.moc"
