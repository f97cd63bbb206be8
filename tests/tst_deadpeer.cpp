// SPDX-FileCopyrightText: 2026 The tavServer developers
// SPDX-License-Identifier: Apache-2.0
// End to end: uploads whose sender is gone or stuck end, and the service takes the next one.
// A vanished sender is found by TCP keepalive (shipped build, over a veth link that the test cuts);
// a silent one by the silence limit (the tests' build with a short limit, over loopback).
#include "lib/tavconstants.h"
#include "tests/support/qtpackage.h"
#include "tests/support/sandbox.h"
#include "tests/support/servicefixture.h"
#include "tests/support/testidentity.h"
#include "tests/support/vethlink.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTcpSocket>
#include <QTest>

#include <cerrno>
#include <chrono>
#include <sys/ptrace.h>
#include <sys/wait.h>

namespace {

// A sender in a network namespace of its own, joined to the test's by a veth pair.
class RemoteSender
{
public:
    // Addresses of the two ends; fixed MAC addresses so the service's side needs no ARP.
    static constexpr char ServiceAddress[] = "10.213.0.1";
    static constexpr char SenderAddress[] = "10.213.0.2";

    ~RemoteSender()
    {
        m_process.closeWriteChannel();
        if (!m_process.waitForFinished(3000)) {
            m_process.kill();
            m_process.waitForFinished(3000);
        }
        // The sender's end goes with its namespace, which takes the service's end with it.
    }

    bool start(const QString &packageFile, qint64 bytes, QString *error)
    {
        m_process.start(QStringLiteral(TAV_NETNS_SENDER_PATH),
                        { QLatin1String(ServiceAddress), packageFile, QString::number(bytes) });
        if (!waitForLine(QStringLiteral("ready"), 5000)) {
            *error = QLatin1String("the sender did not start: ")
                    + QString::fromLocal8Bit(m_process.readAllStandardError());
            return false;
        }
        const VethLink link { QStringLiteral("tavsvc0"),
                              QLatin1String(ServiceAddress) + QLatin1String("/24"),
                              QStringLiteral("tavsnd0"),
                              QLatin1String(SenderAddress) + QLatin1String("/24"),
                              QStringLiteral("02:00:00:00:21:01"),
                              QStringLiteral("02:00:00:00:21:02") };
        return link.connect(m_process.processId(), error);
    }

    bool send()
    {
        return m_process.write("go\n") == 3 && waitForLine(QStringLiteral("sent"), 15000);
    }

    // Every packet of the sender to the service is dropped inside the sender's own system from now
    // on: no ACK, FIN or RST can reach the service, while datagrams to the sender still arrive.
    bool cutLink(QString *error)
    {
        return runCommand(
                inNetworkNamespaceOf(m_process.processId(),
                                     { QStringLiteral("ip"), QStringLiteral("route"),
                                       QStringLiteral("add"), QStringLiteral("blackhole"),
                                       QLatin1String(ServiceAddress) + QLatin1String("/32") }),
                error);
    }

    bool waitForStatus(const char *text, int timeoutMs)
    {
        return waitForLine(QLatin1String("status ") + QLatin1String(text), timeoutMs);
    }
    QStringList lines() const { return m_lines; }

private:
    bool waitForLine(const QString &line, int timeoutMs)
    {
        return QTest::qWaitFor(
                [&] {
                    while (m_process.canReadLine())
                        m_lines.append(QString::fromLatin1(m_process.readLine()).trimmed());
                    return m_lines.contains(line);
                },
                timeoutMs);
    }

    QProcess m_process;
    QStringList m_lines;
};

// One thread of the service held still, as a slow disk holds the thread that writes to it, while
// its other threads run on: ptrace stops that thread alone. Let go again at the latest when it
// goes out of scope.
class HeldThread
{
public:
    ~HeldThread() { release(); }

    bool hold(qint64 pid, const QByteArray &name, QString *error)
    {
        const QDir tasks(QStringLiteral("/proc/%1/task").arg(pid));
        const QStringList ids = tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot);
        for (const QString &id : ids) {
            QFile comm(tasks.filePath(id + QLatin1String("/comm")));
            if (comm.open(QIODevice::ReadOnly) && comm.readAll().trimmed() == name)
                m_thread = pid_t(id.toInt());
        }
        if (m_thread <= 0) {
            *error = QLatin1String("no thread named ") + QLatin1String(name);
            return false;
        }
        int status = 0;
        if (::ptrace(PTRACE_SEIZE, m_thread, nullptr, nullptr) != 0
            || ::ptrace(PTRACE_INTERRUPT, m_thread, nullptr, nullptr) != 0
            || ::waitpid(m_thread, &status, __WALL) != m_thread || !WIFSTOPPED(status)) {
            *error = QLatin1String("ptrace: ") + qt_error_string(errno);
            m_thread = -1;
            return false;
        }
        return true;
    }

    void release()
    {
        if (m_thread > 0)
            ::ptrace(PTRACE_DETACH, m_thread, nullptr, nullptr);
        m_thread = -1;
    }

private:
    pid_t m_thread = -1;
};

} // namespace

class tst_DeadPeer : public QObject
{
    Q_OBJECT

private slots:
    void init();

    void vanishedSenderIsFoundByKeepalive();
    void silentUploadEnds_data();
    void silentUploadEnds();
    void tricklingSenderIsServedToTheEnd();
    void senderIsNotCutWhileTheServiceCannotRead_data();
    void senderIsNotCutWhileTheServiceCannotRead();

private:
    bool startShortSilenceService(const QProcessEnvironment &environment = {});

    ServiceFixture fixture;
};

void tst_DeadPeer::init()
{
    TAV_REQUIRE_SANDBOX();
}

bool tst_DeadPeer::startShortSilenceService(const QProcessEnvironment &environment)
{
    ServiceFixture::Setup setup;
    setup.options.program = ServiceProcess::shortSilenceServerCommand();
    const QStringList keys = environment.keys();
    for (const QString &key : keys)
        setup.options.extraEnvironment.insert(key, environment.value(key));
    return fixture.start(setup);
}

void tst_DeadPeer::vanishedSenderIsFoundByKeepalive()
{
    using namespace std::chrono;
    using namespace Tav::Reliability;
    // The shipped build: its silence limit is far beyond the time keepalive needs, so only
    // keepalive can end this upload in time.
    QVERIFY(UploadSilenceLimit > 3 * (KeepAliveIdle + KeepAliveProbes * KeepAliveInterval));
    QVERIFY2(fixture.start(), qPrintable(fixture.failure()));

    const QByteArray package = QtPackage::make(Identity, QtPackage::randomBytes(64 * 1024, 3));
    const QString packageFile = QStringLiteral("/mnt/package");
    {
        QFile file(packageFile);
        QVERIFY(file.open(QIODevice::WriteOnly) && file.write(package) == package.size());
    }
    RemoteSender sender;
    QString error;
    QVERIFY2(sender.start(packageFile, package.size() / 2, &error), qPrintable(error));
    QVERIFY2(sender.send(), qPrintable(sender.lines().join(QLatin1String(", "))));
    QVERIFY2(sender.waitForStatus(Tav::Status::Updating, 10000),
             qPrintable(sender.lines().join(QLatin1String(", "))));

    QVERIFY2(sender.cutLink(&error), qPrintable(error));
    QElapsedTimer sinceCut;
    sinceCut.start();
    const milliseconds detection = KeepAliveIdle + KeepAliveProbes * KeepAliveInterval;
    QVERIFY2(sender.waitForStatus(Tav::Status::CorruptedData, int(detection.count()) + 30000),
             qPrintable(sender.lines().join(QLatin1String(", "))));
    // Earlier than the first probe would mean something other than keepalive ended it.
    QVERIFY2(sinceCut.elapsed() >= duration_cast<milliseconds>(KeepAliveIdle).count() - 1000,
             qPrintable(QStringLiteral("ended after %1 ms").arg(sinceCut.elapsed())));
    QCOMPARE(sender.lines().filter(QStringLiteral("status ")),
             QStringList({ QLatin1String("status ") + QLatin1String(Tav::Status::Connected),
                           QLatin1String("status ") + QLatin1String(Tav::Status::Updating),
                           QLatin1String("status ") + QLatin1String(Tav::Status::CorruptedData) }));

    // The service takes the next sender.
    QCOMPARE(fixture.push(package), QLatin1String(Tav::Status::Ok));
}

void tst_DeadPeer::silentUploadEnds_data()
{
    QTest::addColumn<int>("bytesBeforeSilence");
    QTest::addColumn<QStringList>("expected");

    const QByteArray package = QtPackage::make(Identity, "firmware image");
    QTest::newRow("silent from the start")
            << 0 << statuses({ Tav::Status::Connected, Tav::Status::CorruptedData });
    QTest::newRow("silent after half the package")
            << int(package.size() / 2)
            << statuses({ Tav::Status::Connected, Tav::Status::Updating,
                          Tav::Status::CorruptedData });
    // Ended like a broken connection: what arrived is processed, and here it is all there.
    QTest::newRow("the whole package, then silent without closing")
            << int(package.size())
            << statuses({ Tav::Status::Connected, Tav::Status::Updating, Tav::Status::Ok });
}

void tst_DeadPeer::silentUploadEnds()
{
    QFETCH(int, bytesBeforeSilence);
    QFETCH(QStringList, expected);
    QVERIFY2(startShortSilenceService(), qPrintable(fixture.failure()));
    const int limit = ServiceProcess::silenceTestLimitMs();

    const QByteArray package = QtPackage::make(Identity, "firmware image");
    QTcpSocket sender;
    sender.connectToHost(QHostAddress::LocalHost, Tav::UploadPort);
    QVERIFY2(sender.waitForConnected(5000), qPrintable(sender.errorString()));
    // Started before the last byte is sent, so never after the service last heard from the sender:
    // its status datagrams may come late (under an emulator, say), its silence limit does not.
    QElapsedTimer silence;
    silence.start();
    if (bytesBeforeSilence > 0) {
        sender.write(package.left(bytesBeforeSilence));
        QVERIFY(sender.waitForBytesWritten(5000));
        QVERIFY(fixture.status().waitForMessages(2));
    }

    QVERIFY2(fixture.status().waitForFinal(limit + 10000),
             qPrintable(fixture.status().messages().join(QLatin1String(", "))));
    QVERIFY2(silence.elapsed() >= limit * 9 / 10,
             qPrintable(QStringLiteral("ended after %1 ms of silence").arg(silence.elapsed())));
    QCOMPARE(fixture.status().messages(), expected);
    // The service has let go of the connection, and takes the next sender.
    QVERIFY(QTest::qWaitFor([&] { return sender.state() == QAbstractSocket::UnconnectedState; },
                            5000));
    QCOMPARE(fixture.push(package), QLatin1String(Tav::Status::Ok));
}

void tst_DeadPeer::tricklingSenderIsServedToTheEnd()
{
    QVERIFY2(startShortSilenceService(), qPrintable(fixture.failure()));
    const int limit = ServiceProcess::silenceTestLimitMs();
    // One byte every quarter silence limit, for four limits: a live sender is never cut off,
    // however long its upload takes. Three quarters of a limit to spare, for a test process that
    // a busy machine leaves waiting.
    const int gapMs = limit / 4;
    const int trickled = 4 * limit / gapMs;
    const QByteArray payload = QtPackage::randomBytes(4096, 11);
    const QByteArray package = QtPackage::make(Identity, payload);
    QVERIFY(package.size() > trickled);

    QTcpSocket sender;
    sender.connectToHost(QHostAddress::LocalHost, Tav::UploadPort);
    QVERIFY2(sender.waitForConnected(5000), qPrintable(sender.errorString()));
    for (int i = 0; i < trickled; ++i) {
        sender.write(package.mid(i, 1));
        QVERIFY2(sender.waitForBytesWritten(5000), qPrintable(sender.errorString()));
        QTest::qWait(gapMs);
        QVERIFY2(sender.state() == QAbstractSocket::ConnectedState,
                 qPrintable(QStringLiteral("cut off after %1 bytes").arg(i + 1)));
    }
    sender.write(package.mid(trickled));
    sender.disconnectFromHost();
    QVERIFY(sender.state() == QAbstractSocket::UnconnectedState
            || sender.waitForDisconnected(5000));

    QVERIFY(fixture.status().waitForFinal());
    QCOMPARE(fixture.status().messages(),
             statuses({ Tav::Status::Connected, Tav::Status::Updating, Tav::Status::Ok }));
    QFile staged(QLatin1String(Tav::StagingFilePath));
    QVERIFY(staged.open(QIODevice::ReadOnly));
    QCOMPARE(staged.readAll(), payload);
}

void tst_DeadPeer::senderIsNotCutWhileTheServiceCannotRead_data()
{
    QTest::addColumn<bool>("glib");
    // Which of the two looks at its timers first once the loop runs again differs; a Qt built
    // without GLib, as on many instruments, has only Qt's own.
    QTest::newRow("Qt's own event dispatcher") << false;
    QTest::newRow("GLib's event dispatcher") << true;
}

// The thread that stages the payload stands still for longer than the silence limit, as on a slow
// disk: the reading thread then waits for it and reads nothing, while the sender sends on. That
// silence is the service's own, and the sender must not be cut for it.
void tst_DeadPeer::senderIsNotCutWhileTheServiceCannotRead()
{
    QFETCH(bool, glib);
    QProcessEnvironment environment;
    if (!glib)
        environment.insert(QStringLiteral("QT_NO_GLIB"), QStringLiteral("1"));
    QVERIFY2(startShortSilenceService(environment), qPrintable(fixture.failure()));
    const int limit = ServiceProcess::silenceTestLimitMs();
    const QByteArray payload = QtPackage::randomBytes(8 * 1024 * 1024, 12);
    const QByteArray package = QtPackage::make(Identity, payload);
    const int firstPart = 1024 * 1024;

    QTcpSocket sender;
    QVERIFY2(startUpload(sender, package.left(firstPart)), qPrintable(sender.errorString()));
    QVERIFY(fixture.status().waitForMessages(2));
    HeldThread worker;
    QString error;
    QVERIFY2(QTest::qWaitFor(
                     [&] {
                         return worker.hold(fixture.service().processId(), "tavPayload", &error);
                     },
                     10000),
             qPrintable(error));
    sender.write(package.mid(firstPart));
    QTest::qWait(limit * 3 / 2);
    QVERIFY2(sender.bytesToWrite() > 0, "the whole package fitted in while nothing was read");
    worker.release();

    sender.disconnectFromHost();
    QVERIFY(fixture.status().waitForFinal(limit + 30000));
    QCOMPARE(fixture.status().messages(),
             statuses({ Tav::Status::Connected, Tav::Status::Updating, Tav::Status::Ok }));
    QFile staged(QLatin1String(Tav::StagingFilePath));
    QVERIFY(staged.open(QIODevice::ReadOnly));
    QVERIFY(staged.readAll() == payload);
}

TAV_SANDBOXED_TEST_MAIN(tst_DeadPeer)
#include "tst_deadpeer.moc"
