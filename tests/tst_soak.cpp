// SPDX-FileCopyrightText: 2026 The tavServer developers
// SPDX-License-Identifier: Apache-2.0
// End to end, long runs: many uploads in a row, crowds of refused senders, streams of garbage.
// The service must give each sender its right answer and come out of it as it went in.
#include "lib/tavconstants.h"
#include "tests/support/qtpackage.h"
#include "tests/support/sandbox.h"
#include "tests/support/sanitizer.h"
#include "tests/support/servicefixture.h"
#include "tests/support/testidentity.h"

#include <QProcess>
#include <QRegularExpression>
#include <QTcpSocket>
#include <QTest>

#include <memory>
#include <vector>

namespace {

// Room for the staged payload of every other outcome and the one before it, not for the largest.
constexpr int SoakTmpSize = 512 * 1024;

bool waitListening()
{
    return QTest::qWaitFor([] { return ServiceProcess::isUploadPortListening(); }, 5000);
}

struct Outcome
{
    QString name;
    QByteArray bytes;
    Upload how;
    QString expected;
};

// Every way an upload can end, most in a few sizes up to 64 KiB: small enough that the allocator
// keeps them on its heap, where a buffer kept by mistake shows in the resident memory.
std::vector<Outcome> everyOutcome()
{
    const QString ok = QLatin1String(Tav::Status::Ok);
    const QString corrupted = QLatin1String(Tav::Status::CorruptedData);
    std::vector<Outcome> outcomes;
    for (int size : { 1024, 16 * 1024, 64 * 1024 }) {
        const QByteArray payload = QtPackage::randomBytes(size, quint32(size));
        const QByteArray package = QtPackage::make(Identity, payload);
        Upload reset;
        reset.resetAfter = package.size() / 2;
        outcomes.push_back({ QStringLiteral("a good package"), package, Upload(), ok });
        outcomes.push_back({ QStringLiteral("random bytes"), QtPackage::randomBytes(size, 99),
                             Upload(), corrupted });
        outcomes.push_back({ QStringLiteral("another instrument"),
                             QtPackage::make(QStringLiteral("B22\n"), payload), Upload(),
                             QLatin1String(Tav::Status::WrongInstrument) });
        outcomes.push_back({ QStringLiteral("a wrong digest"),
                             QtPackage::make(Identity, payload, QtPackage::md5("other")), Upload(),
                             QLatin1String(Tav::Status::WrongHash) });
        outcomes.push_back({ QStringLiteral("a reset halfway"), package, reset, corrupted });
        outcomes.push_back({ QStringLiteral("a cut-off package"), package.left(package.size() - 9),
                             Upload(), corrupted });
    }
    outcomes.push_back(
            { QStringLiteral("a connection closed at once"), QByteArray(), Upload(), corrupted });
    outcomes.push_back({ QStringLiteral("a payload larger than /tmp"),
                         QtPackage::make(Identity, QtPackage::randomBytes(SoakTmpSize + 4096, 8)),
                         Upload(), QStringLiteral("No space left on device") });
    return outcomes;
}

struct Usage
{
    int fds = -1;
    qint64 residentKiB = -1;
};

// The service's usage while it waits for a sender; the lowest of a few readings, so that a socket
// whose deferred delete is just due does not count.
Usage idleUsage(const ServiceProcess &service)
{
    Usage usage { service.openFileDescriptors(), service.residentKiB() };
    for (int i = 0; i < 5; ++i) {
        QTest::qWait(20);
        usage.fds = qMin(usage.fds, service.openFileDescriptors());
        usage.residentKiB = qMin(usage.residentKiB, service.residentKiB());
    }
    return usage;
}

} // namespace

class tst_Soak : public QObject
{
    Q_OBJECT

private slots:
    void init();

    void thousandMixedUploads();
    void crowdRefusedWhileUploadOpen();
    void randomBytesFromManySenders();

private:
    ServiceFixture fixture;
};

void tst_Soak::init()
{
    TAV_REQUIRE_SANDBOX();
}

void tst_Soak::thousandMixedUploads()
{
    const int uploads = 1000;
    const int warmUp = 100;
    ServiceFixture::Setup setup;
    setup.tmpSize = SoakTmpSize;
    QVERIFY2(fixture.start(setup), qPrintable(fixture.failure()));
    const std::vector<Outcome> outcomes = everyOutcome();

    Usage afterWarmUp;
    for (int i = 0; i < uploads; ++i) {
        const Outcome &outcome = outcomes[size_t(i) % outcomes.size()];
        const QString final = fixture.push(outcome.bytes, outcome.how);
        if (final != outcome.expected) {
            QFAIL(qPrintable(QStringLiteral("upload %1, %2: got \"%3\", expected \"%4\"")
                                     .arg(i)
                                     .arg(outcome.name, final, outcome.expected)));
        }
        if (i + 1 == warmUp) {
            QVERIFY(waitListening());
            afterWarmUp = idleUsage(fixture.service());
            QVERIFY2(afterWarmUp.fds > 0 && afterWarmUp.residentKiB > 0,
                     "cannot read the service's usage from /proc");
        }
    }
    QVERIFY(waitListening());
    const Usage atEnd = idleUsage(fixture.service());
    qInfo("after %d uploads: %d fds, %lld KiB resident; after %d: %d fds, %lld KiB", warmUp,
          afterWarmUp.fds, afterWarmUp.residentKiB, uploads, atEnd.fds, atEnd.residentKiB);

    // Between uploads the service holds the same descriptors every time: one more is a leak.
    QCOMPARE(atEnd.fds, afterWarmUp.fds);
#ifdef TAV_ADDRESS_SANITIZER
    qInfo("resident memory not compared: the address sanitizer holds freed memory back on purpose");
#else
    // By upload 100 every kind and size has been seen several times, so the allocator has the
    // blocks it needs. 4 MiB allows for heap fragmentation; keeping even the smallest upload
    // buffer (1 KiB) of every upload would add about 1 MiB and the largest ones far more.
    const qint64 toleranceKiB = 4 * 1024;
    QVERIFY2(atEnd.residentKiB - afterWarmUp.residentKiB <= toleranceKiB,
             qPrintable(QStringLiteral("resident memory grew from %1 KiB to %2 KiB")
                                .arg(afterWarmUp.residentKiB)
                                .arg(atEnd.residentKiB)));
#endif
}

void tst_Soak::crowdRefusedWhileUploadOpen()
{
    const int processes = 4;
    const int attemptsEach = 50;
    QVERIFY2(fixture.start(), qPrintable(fixture.failure()));

    const QByteArray package = QtPackage::make(Identity, QtPackage::randomBytes(32 * 1024, 5));
    QTcpSocket first;
    first.connectToHost(QHostAddress::LocalHost, Tav::UploadPort);
    QVERIFY2(first.waitForConnected(5000), qPrintable(first.errorString()));
    first.write(package.left(package.size() / 2));
    QVERIFY(first.waitForBytesWritten(5000));
    QVERIFY(fixture.status().waitForMessages(2));

    std::vector<std::unique_ptr<QProcess>> crowd;
    for (int i = 0; i < processes; ++i) {
        crowd.push_back(std::make_unique<QProcess>());
        crowd.back()->start(QStringLiteral(TAV_CONNECT_ATTEMPTS_PATH),
                            { QString::number(attemptsEach) });
    }
    int refused = 0;
    const QRegularExpression report(QStringLiteral("^refused (\\d+) accepted (\\d+) other (\\d+)"));
    for (const std::unique_ptr<QProcess> &process : crowd) {
        QVERIFY2(process->waitForFinished(30000), qPrintable(process->errorString()));
        const QString output = QString::fromLatin1(process->readAllStandardOutput());
        const QRegularExpressionMatch match = report.match(output);
        QVERIFY2(match.hasMatch(), qPrintable(output));
        QVERIFY2(match.captured(2) == QLatin1String("0"), qPrintable(output));
        refused += match.captured(1).toInt();
    }
    QCOMPARE(refused, processes * attemptsEach);

    QCOMPARE(first.state(), QAbstractSocket::ConnectedState);
    first.write(package.mid(package.size() / 2));
    first.disconnectFromHost();
    QVERIFY(first.state() == QAbstractSocket::UnconnectedState || first.waitForDisconnected(5000));
    QVERIFY(fixture.status().waitForFinal());
    QCOMPARE(fixture.status().messages(),
             QStringList({ QLatin1String(Tav::Status::Connected),
                           QLatin1String(Tav::Status::Updating), QLatin1String(Tav::Status::Ok) }));
}

void tst_Soak::randomBytesFromManySenders()
{
    QVERIFY2(fixture.start(), qPrintable(fixture.failure()));
    // From 2 KiB to 4 MiB, each size about 40 % above the one before, each sender on an address
    // of its own.
    int sender = 0;
    for (qint64 size = 2 * 1024; size <= 4 * 1024 * 1024; size = size * 7 / 5, ++sender) {
        const QByteArray bytes = QtPackage::randomBytes(int(size), quint32(1000 + sender));
        Upload how;
        how.from = QHostAddress(QStringLiteral("127.0.0.%1").arg(2 + sender));
        QCOMPARE(fixture.push(bytes, how), QLatin1String(Tav::Status::CorruptedData));
    }
    QVERIFY(sender > 20);
    QCOMPARE(fixture.push(QtPackage::make(Identity, "still serving")),
             QLatin1String(Tav::Status::Ok));
}

TAV_SANDBOXED_TEST_MAIN(tst_Soak)
#include "tst_soak.moc"
