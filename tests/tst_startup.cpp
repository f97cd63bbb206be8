// SPDX-FileCopyrightText: 2026 The tavServer developers
// SPDX-License-Identifier: Apache-2.0
// End to end: a service that cannot have the upload port keeps running, says so once on standard
// error, and listens as soon as the port is free; once it has the port, it keeps it and keeps
// accepting. What is wrong with the identity file is said once; otherwise it says that it listens,
// then one line per upload.
#include "lib/tavconstants.h"
#include "tests/support/qtpackage.h"
#include "tests/support/sandbox.h"
#include "tests/support/servicefixture.h"
#include "tests/support/testidentity.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

#include <chrono>

#include <sys/stat.h>

Q_DECLARE_METATYPE(QHostAddress)

namespace {

// The retry tests run the service's twin that tries again every second, not every three.
int retryIntervalMs()
{
    return ServiceProcess::listenRetryTestIntervalMs();
}

ServiceFixture::Setup capturingSetup()
{
    ServiceFixture::Setup setup;
    setup.options.captureStandardError = true;
    return setup;
}

ServiceFixture::Setup retryingSetup()
{
    ServiceFixture::Setup setup = capturingSetup();
    setup.options.program = ServiceProcess::shortListenRetryServerCommand();
    return setup;
}

QString failedLine(const QString &reason)
{
    return QStringLiteral("tavServer: cannot listen on port %1: %2; trying again every %3 s")
            .arg(Tav::UploadPort)
            .arg(reason)
            .arg(retryIntervalMs() / 1000);
}

// What the system tells a listener on all addresses while the port is held, in Qt's words.
QString takenReason()
{
    QTcpServer probe;
    return probe.listen(QHostAddress::Any, Tav::UploadPort) ? QString() : probe.errorString();
}

QString listeningLine()
{
    return QStringLiteral("tavServer: listening on port %1 now").arg(Tav::UploadPort);
}

} // namespace

class tst_Startup : public QObject
{
    Q_OBJECT

private slots:
    void init();

    void portTakenAtStart_data();
    void portTakenAtStart();
    void portHeldDuringUpload();
    void acceptRecoversAfterDescriptorsRunOut();
    void oneLineWhenListeningAndOnePerUpload();
    void identityFileThatCannotBeRead_data();
    void identityFileThatCannotBeRead();
    void longIdentityIsReadToItsBound_data();
    void longIdentityIsReadToItsBound();

private:
    // Frees the port and checks that the service listens, says so, and takes an upload.
    void freePortAndUpdate(QTcpServer *holder);

    ServiceFixture fixture;
};

void tst_Startup::init()
{
    TAV_REQUIRE_SANDBOX();
}

void tst_Startup::freePortAndUpdate(QTcpServer *holder)
{
    holder->close();
    QVERIFY2(QTest::qWaitFor([] { return ServiceProcess::isUploadPortListening(); },
                             retryIntervalMs() + 5000),
             "the service did not listen once the port was free");
    QVERIFY(QTest::qWaitFor([&] { return fixture.service().diagnosticLines().size() >= 2; }, 5000));
    QCOMPARE(fixture.service().diagnosticLines().value(1), listeningLine());

    QCOMPARE(fixture.push(QtPackage::make(Identity, "firmware image")),
             QLatin1String(Tav::Status::Ok));
    QCOMPARE(fixture.service().diagnosticLines().size(), 2);
}

void tst_Startup::portTakenAtStart_data()
{
    QTest::addColumn<QHostAddress>("heldOn");
    QTest::addColumn<int>("retries");

    QTest::newRow("held on all IPv4 addresses through several retries")
            << QHostAddress(QHostAddress::AnyIPv4) << 3;
    QTest::newRow("held on all IPv6 addresses") << QHostAddress(QHostAddress::AnyIPv6) << 0;
    QTest::newRow("held on the IPv4 loopback only") << QHostAddress(QHostAddress::LocalHost) << 0;
}

void tst_Startup::portTakenAtStart()
{
    QFETCH(QHostAddress, heldOn);
    QFETCH(int, retries);

    const ServiceFixture::Setup setup = retryingSetup();
    QVERIFY2(fixture.prepare(setup), qPrintable(fixture.failure()));
    QTcpServer holder;
    QVERIFY2(holder.listen(heldOn, Tav::UploadPort), qPrintable(holder.errorString()));
    const QString reason = takenReason();
    QVERIFY2(!reason.isEmpty(), "the port is not taken");

    ServiceProcess &service = fixture.service();
    QVERIFY2(service.startService(setup.options), qPrintable(service.failure()));
    QVERIFY2(fixture.status().listen(), qPrintable(fixture.status().errorString()));
    QVERIFY2(QTest::qWaitFor([&] { return !service.diagnosticLines().isEmpty(); }, 5000),
             "the service said nothing about the taken port");
    QCOMPARE(service.diagnosticLines(), QStringList { failedLine(reason) });

    // Retrying says nothing more, and the process stays up for a starter that watches it.
    QTest::qWait(retries * retryIntervalMs());
    QCOMPARE(service.state(), QProcess::Running);
    QCOMPARE(service.diagnosticLines().size(), 1);

    freePortAndUpdate(&holder);
}

// While an upload is open other senders are refused, yet the port stays the service's: no local
// process can bind it then and answer the next sender itself.
void tst_Startup::portHeldDuringUpload()
{
    QVERIFY2(fixture.start(capturingSetup()), qPrintable(fixture.failure()));
    const QByteArray package = QtPackage::make(Identity, QtPackage::randomBytes(64 * 1024, 8));
    for (const bool duringUpload : { true, false }) {
        QTcpSocket sender;
        if (duringUpload) {
            QVERIFY2(startUpload(sender, package.left(1000)), qPrintable(sender.errorString()));
            QVERIFY(fixture.status().waitForMessages(2));
        }

        QProcess attempts;
        attempts.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        attempts.start(QStringLiteral(TAV_BIND_ATTEMPTS_PATH), { QStringLiteral("65534") });
        QVERIFY2(attempts.waitForFinished(10000), qPrintable(attempts.errorString()));
        QCOMPARE(attempts.exitCode(), 0);
        const QStringList lines = QString::fromLocal8Bit(attempts.readAllStandardOutput())
                                          .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        QCOMPARE(lines.size(), 20);
        for (const QString &line : lines)
            QVERIFY2(line.endsWith(QLatin1String(": bind: Address already in use")),
                     qPrintable(line));

        if (duringUpload) {
            QVERIFY2(connectionRefused(), "a second sender was accepted while an upload was open");
            QVERIFY2(connectionRefused(QHostAddress::LocalHostIPv6),
                     "a second IPv6 sender was accepted while an upload was open");
            sender.write(package.mid(1000));
            sender.disconnectFromHost();
            QVERIFY(fixture.status().waitForFinal());
            QCOMPARE(fixture.status().lastMessage(), QLatin1String(Tav::Status::Ok));
        }
        QCOMPARE(fixture.push(package), QLatin1String(Tav::Status::Ok));
    }
    QCOMPARE(fixture.service().diagnosticLines(), QStringList());
}

// One failed accept() must not stop the service for good: it says so once, tries again, and the
// sender that waited in the system's queue is served once descriptors are free.
void tst_Startup::acceptRecoversAfterDescriptorsRunOut()
{
    QVERIFY2(fixture.start(retryingSetup()), qPrintable(fixture.failure()));
    ServiceProcess &service = fixture.service();
    QVERIFY2(service.setDescriptorLimit(service.lowestFreeDescriptor()),
             qPrintable(service.failure()));

    QTcpSocket sender;
    QVERIFY2(startUpload(sender, QtPackage::make(Identity, "firmware image")),
             qPrintable(sender.errorString()));
    sender.disconnectFromHost();

    // Out of descriptors through a retry: nothing accepted yet.
    QTest::qWait(retryIntervalMs() + 500);
    fixture.status().collect();
    QCOMPARE(fixture.status().messages(), QStringList());

    QVERIFY2(service.setDescriptorLimit(1024), qPrintable(service.failure()));
    QVERIFY2(fixture.status().waitForFinal(retryIntervalMs() + 10000),
             "the waiting sender was never served");
    QCOMPARE(fixture.status().messages(),
             QStringList({ QLatin1String(Tav::Status::Connected),
                           QLatin1String(Tav::Status::Updating), QLatin1String(Tav::Status::Ok) }));

    // Said once, however many tries it took.
    const QStringList lines = service.diagnosticLines();
    QCOMPARE(lines.size(), 1);
    const QString prefix = QStringLiteral("tavServer: cannot accept a connection on port %1: ")
                                   .arg(Tav::UploadPort);
    const QString suffix
            = QStringLiteral("; trying again every %1 s").arg(retryIntervalMs() / 1000);
    QVERIFY2(lines.first().startsWith(prefix) && lines.first().endsWith(suffix),
             qPrintable(lines.first()));
    QCOMPARE(fixture.push(QtPackage::make(Identity, "next image")), QLatin1String(Tav::Status::Ok));
    QCOMPARE(service.diagnosticLines(), lines);
}

// Started by hand, it says once that it listens, then one line per upload, and nothing else.
void tst_Startup::oneLineWhenListeningAndOnePerUpload()
{
    QVERIFY2(fixture.start(capturingSetup()), qPrintable(fixture.failure()));
    QCOMPARE(fixture.push(QtPackage::make(Identity, "firmware image")),
             QLatin1String(Tav::Status::Ok));
    QCOMPARE(fixture.push(QtPackage::make(QStringLiteral("B22\n"), "firmware image")),
             QLatin1String(Tav::Status::WrongInstrument));
    QVERIFY(QTest::qWaitFor([&] { return fixture.service().standardErrorLines().size() >= 3; },
                            5000));
    const QStringList lines = fixture.service().standardErrorLines();
    QCOMPARE(lines.size(), 3);
    QCOMPARE(lines.at(0), QStringLiteral("tavServer: listening on port %1").arg(Tav::UploadPort));
    const QString upload
            = QStringLiteral("^tavServer: upload from 127\\.0\\.0\\.1: .*, \"%1\" after "
                             "\\d+\\.\\d{3} s$");
    QVERIFY2(lines.at(1).contains(QRegularExpression(upload.arg(QLatin1String("OK!")))),
             qPrintable(lines.at(1)));
    QVERIFY2(lines.at(2).contains(
                     QRegularExpression(upload.arg(QLatin1String("Wrong instrument!")))),
             qPrintable(lines.at(2)));
    QCOMPARE(fixture.service().diagnosticLines(), QStringList());
}

void tst_Startup::identityFileThatCannotBeRead_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<int>("uid");
    QTest::addColumn<QString>("problem");

    const int nobody = 65534;
    QTest::newRow("a FIFO does not hold the start") << "fifo" << -1 << "not a regular file";
    QTest::newRow("a link to /dev/zero is not read for ever")
            << "zero" << -1 << "not a regular file";
    QTest::newRow("a directory") << "directory" << -1 << "Is a directory";
    QTest::newRow("a file the service may not read")
            << "unreadable" << nobody << "Permission denied";
    QTest::newRow("a missing file is no misconfiguration") << "missing" << -1 << QString();
}

// The identity stays empty whatever is wrong with its file; the service starts at once and says
// what is wrong in one line, once.
void tst_Startup::identityFileThatCannotBeRead()
{
    QFETCH(QString, kind);
    QFETCH(int, uid);
    QFETCH(QString, problem);

    ServiceFixture::Setup setup = capturingSetup();
    setup.identity = QByteArray();
    setup.options.uid = uid;
    setup.options.gid = uid;
    QVERIFY2(fixture.prepare(setup), qPrintable(fixture.failure()));
    const QString path = ServiceFixture::identityPath();
    const QByteArray name = QFile::encodeName(path);
    QVERIFY(QDir().mkpath(QFileInfo(path).path()));
    if (kind == QLatin1String("fifo")) {
        QCOMPARE(::mkfifo(name.constData(), 0644), 0);
    } else if (kind == QLatin1String("zero")) {
        QVERIFY(QFile::link(QStringLiteral("/dev/zero"), path));
    } else if (kind == QLatin1String("directory")) {
        QVERIFY(QDir().mkpath(path));
    } else if (kind == QLatin1String("unreadable")) {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly) && file.write(Identity.toLatin1()) > 0);
        file.close();
        QCOMPARE(::chmod(name.constData(), 0), 0);
    }
    QVERIFY2(fixture.startService(setup.options), qPrintable(fixture.failure()));

    const QStringList expected = problem.isEmpty()
            ? QStringList()
            : QStringList { QLatin1String("tavServer: cannot read the identity file ") + path
                            + QLatin1String(": ") + problem
                            + QLatin1String("; the identity stays empty") };
    QVERIFY(QTest::qWaitFor(
            [&] { return fixture.service().diagnosticLines().size() >= expected.size(); }, 5000));
    QCOMPARE(fixture.service().diagnosticLines(), expected);
    for (int upload = 0; upload < 2; ++upload) {
        QCOMPARE(fixture.push(QtPackage::make(QString(), "firmware image")),
                 QLatin1String(Tav::Status::Ok));
        QCOMPARE(fixture.push(QtPackage::make(Identity, "firmware image")),
                 QLatin1String(Tav::Status::WrongInstrument));
    }
    QCOMPARE(fixture.service().diagnosticLines(), expected);
}

void tst_Startup::longIdentityIsReadToItsBound_data()
{
    QTest::addColumn<QByteArray>("firstLine");
    QTest::addColumn<qint64>("fileSize");

    const QByteArray long4k = "A17" + QByteArray(4093, 'x');
    QTest::newRow("1 GiB without a line feed") << long4k << (qint64(1) << 30);
    QTest::newRow("a first line of 5000 bytes") << long4k + QByteArray(904, 'y') + '\n'
                                                << qint64(0);
}

// An identity file is read to a bound of 4 KiB: the service listens at once, however large the
// file, and the identity is what those bytes hold.
void tst_Startup::longIdentityIsReadToItsBound()
{
    QFETCH(QByteArray, firstLine);
    QFETCH(qint64, fileSize);

    ServiceFixture::Setup setup = capturingSetup();
    setup.identity = firstLine;
    QVERIFY2(fixture.prepare(setup), qPrintable(fixture.failure()));
    if (fileSize > 0) {
        // Sparse: the rest is NUL bytes that take no memory.
        QFile file(ServiceFixture::identityPath());
        QVERIFY(file.open(QIODevice::ReadWrite) && file.resize(fileSize));
    }
    QVERIFY2(fixture.startService(setup.options), qPrintable(fixture.failure()));

    const QString identity = QString::fromLatin1(firstLine.left(4096));
    QCOMPARE(fixture.push(QtPackage::make(identity, "firmware image")),
             QLatin1String(Tav::Status::Ok));
    // One byte more than the bound holds names another instrument.
    QCOMPARE(fixture.push(QtPackage::make(identity + QLatin1Char('y'), "firmware image")),
             QLatin1String(Tav::Status::WrongInstrument));
    QCOMPARE(fixture.service().diagnosticLines(), QStringList());
}

TAV_SANDBOXED_TEST_MAIN(tst_Startup)
#include "tst_startup.moc"
