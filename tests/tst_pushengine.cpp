// SPDX-FileCopyrightText: 2026 The tavServer developers
// SPDX-License-Identifier: Apache-2.0
// The push engine as a front end drives it: started on the test's own event loop, reporting
// through its signals, cancelled in the middle; the real tavServer as the instrument.
#include "lib/tavconstants.h"
#include "push/fleetpush.h"
#include "push/internal/fleetspools.h"
#include "push/internal/spool.h"
#include "push/packagesource.h"
#include "push/pushjob.h"
#include "push/pushsession.h"
#include "push/signingkey.h"
#include "tests/support/namespacedinstrument.h"
#include "tests/support/qtpackage.h"
#include "tests/support/sandbox.h"
#include "tests/support/servicefixture.h"
#include "tests/support/silentresolver.h"
#include "tests/support/tavsendexit.h"
#include "tests/support/testfiles.h"
#include "tests/support/testidentity.h"
#include "tests/support/updaterrecord.h"

#include <QDir>
#include <QElapsedTimer>
#include <QSet>
#include <QTest>
#include <QTimer>

#include <memory>

using Tav::Push::FleetPush;
using Tav::Push::HostProgress;
using Tav::Push::Outcome;
using Tav::Push::PushFailure;
using Tav::Push::PushJob;
using Tav::Push::Spool;

// Registers Outcome with the meta-type system, so the data table can hold a QList<Outcome> column
// and QFETCH can read it back.
Q_DECLARE_METATYPE(Tav::Push::Outcome)

namespace {

// The timeout given to every FleetPush and PushJob here except the lookup test's own. Each test
// waits up to 60 s for finished(), three times this.
constexpr std::chrono::seconds PushTimeout { 20 };

// Everything a fleet signalled, in order.
struct FleetRecord
{
    // One line per signal, in arrival order: "started N", "finished N outcome waited S" and "all
    // finished". The tests compare the list whole and print it when a wait times out.
    QStringList events;
    // The texts of every hostStatus from every host, in arrival order. The host index is dropped,
    // so this only tells hosts apart in a one-host push.
    QStringList statuses;
    // Overwritten by each hostProgress, so only the latest report of any host survives.
    HostProgress lastProgress;
    // A count rather than a flag, so a test can wait for the first finished() and later check that
    // it came only once.
    int finishedCount = 0;
    // Read from the fleet at the moment finished() is emitted, not when the test looks.
    PushFailure failure = PushFailure::None;

    // Every connection uses the fleet as its context and captures this record, so the record must
    // still exist whenever the fleet signals. The tests call it before start(), so no signal of
    // the push is missed.
    void follow(FleetPush &fleet)
    {
        QObject::connect(&fleet, &FleetPush::hostStarted, &fleet, [this](int host) {
            events.append(QStringLiteral("started %1").arg(host));
        });
        QObject::connect(&fleet, &FleetPush::hostStatus, &fleet,
                         [this](int, const QString &text) { statuses.append(text); });
        QObject::connect(&fleet, &FleetPush::hostProgress, &fleet,
                         [this](int, const HostProgress &progress) { lastProgress = progress; });
        QObject::connect(&fleet, &FleetPush::hostFinished, &fleet,
                         [this](int host, const Tav::Push::HostResult &result) {
                             // The outcome is written as its enum's int value and the wait as
                             // whole seconds. For example, "finished 0 0 waited 0" is host 0, the
                             // outcome whose value is 0, and no wait.
                             events.append(QStringLiteral("finished %1 %2 waited %3")
                                                   .arg(host)
                                                   .arg(int(result.outcome))
                                                   .arg(result.facts.secondsWaited));
                         });
        // The fleet is captured by reference so that failure() reflects the fleet's state when
        // finished() fires.
        QObject::connect(&fleet, &FleetPush::finished, &fleet, [this, &fleet] {
            ++finishedCount;
            failure = fleet.failure();
            events.append(QStringLiteral("all finished"));
        });
    }
};

// Builds the package source for one payload file with the test identity, the default
// CompressionLevel and 2 as its fourth argument. On failure the error is only logged, and the null
// pointer goes back to the caller.
std::unique_ptr<Tav::Push::PackageSource> sourceFor(const QString &payloadPath)
{
    QString error;
    // `Identity` names the test identity; it is not the name of any variable shown in this file.
    auto source = Tav::Push::buildingSource(Identity, payloadPath, Tav::CompressionLevel(), 2, {},
                                            {}, nullptr, &error);
    if (!source)
        qWarning("%s", qPrintable(error));
    return source;
}

// Counts the entries of /proc/self/task, one per thread of this process on Linux. cancelMidPush
// compares this count before and after a push to find threads left running.
int threadCount()
{
    return QDir(QStringLiteral("/proc/self/task"))
            .entryList(QDir::Dirs | QDir::NoDotAndDotDot)
            .size();
}

// The "tmp" folder among the sender's files. The tests point TMPDIR at it and expect it empty once
// a push is over.
QString temporaryFolder()
{
    return senderFile(QStringLiteral("tmp"));
}

QStringList temporaryEntries()
{
    // System is included so that sockets, pipes and device files also count as leftovers. Dot
    // entries are excluded, so an empty folder gives an empty list.
    return QDir(temporaryFolder())
            .entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot);
}

// A refusal as the tests compare it: its kind, its host and the other host it is about.
QString describe(const PushJob::Refusal &refusal)
{
    // Each kind maps to the exact string the data rows expect. Host indexes are written as
    // numbers, so "no instrument for 1" means the second host given.
    switch (refusal.kind) {
    case PushJob::Refusal::Kind::NoInstrument:
        return QStringLiteral("no instrument for %1").arg(refusal.host);
    case PushJob::Refusal::Kind::PackageAsPayload:
        return QStringLiteral("a package as payload");
    case PushJob::Refusal::Kind::UnopenableKey:
        // The key problem is written as its int value, which the data rows build with
        // QString::number of the same enum.
        return QStringLiteral("a key that cannot be opened (%1)").arg(int(refusal.keyProblem));
    case PushJob::Refusal::Kind::SharedAddress:
        return QStringLiteral("%1 is %2's address %3")
                .arg(refusal.host)
                .arg(refusal.otherHost)
                .arg(refusal.address);
    }
    // Reached only for a kind value outside the enumerators listed above; it gives an empty
    // string, which matches no expected row.
    return QString();
}

} // namespace

// One ServiceFixture serves every test function. cleanup() stops its service after each one,
// including tests that never started it.
class tst_PushEngine : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void pushReportsThroughSignals();
    void cancelMidPush();
    void hangingLookupLeavesTheLoopFree();
    void jobBuildsOnePackagePerIdentity_data();
    void jobBuildsOnePackagePerIdentity();
    void checkRefusesWhatCannotWork_data();
    void checkRefusesWhatCannotWork();
    void hostsOfOneAddressUncheckedPushOnlyTheFirst();

private:
    bool startInstrument();
    // Holds the tavServer under test and a status listener of its own, which startInstrument()
    // closes again.
    ServiceFixture fixture;
};

void tst_PushEngine::init()
{
    TAV_REQUIRE_SANDBOX();
}

void tst_PushEngine::cleanup()
{
    // Runs after every test, so an instrument left running by a failed check does not carry into
    // the next test.
    fixture.service().stop();
    fixture.status().close();
}

bool tst_PushEngine::startInstrument()
{
    // Starts the instrument with the default setup; on failure the caller prints
    // fixture.failure().
    if (!fixture.start(ServiceFixture::Setup()))
        return false;
    // The fleet under test listens for the statuses, not the fixture.
    fixture.status().close();
    // The spool goes where the sender's files are, out of the instrument's /tmp.
    qputenv("TMPDIR", QFile::encodeName(temporaryFolder()));
    // TMPDIR is set before the folder exists; the result is false only if the folder cannot be
    // created.
    return QDir().mkpath(temporaryFolder());
}

void tst_PushEngine::pushReportsThroughSignals()
{
    QVERIFY2(startInstrument(), qPrintable(fixture.failure()));
    // 3 MiB of firmware-like data from seed 7; the last check compares the staged file to exactly
    // these bytes.
    const QByteArray payload = firmwareLike(3 * 1024 * 1024, 7);
    QVERIFY(writeFile(senderFile(QStringLiteral("fw.bin")), payload));

    // The spool is filled completely before the fleet exists, so the push never waits on building
    // the package.
    Spool spool;
    QString error;
    QVERIFY2(spool.fill(sourceFor(senderFile(QStringLiteral("fw.bin"))), &error),
             qPrintable(error));
    // The second argument, 4, is the same in every FleetPush and PushJob constructed here.
    FleetPush fleet(PushTimeout, 4);
    // addHost returns the new host's index, 0 for the first host.
    QCOMPARE(Tav::Push::FleetSpools::addHost(fleet, QStringLiteral("127.0.0.1"), spool), 0);
    FleetRecord record;
    record.follow(fleet);
    QVERIFY2(fleet.start(), qPrintable(fleet.errorString()));
    // It returns at once: the push runs on this loop, not inside start().
    QVERIFY(record.statuses.isEmpty());
    QVERIFY(!fleet.isFinished());

    // On timeout, the recorded events are printed so the failing step can be seen.
    QVERIFY2(QTest::qWaitFor([&] { return record.finishedCount > 0; }, 60000),
             qPrintable(record.events.join(QLatin1Char('\n'))));
    QCOMPARE(record.failure, PushFailure::None);
    QCOMPARE(record.events,
             QStringList({ QStringLiteral("started 0"), QStringLiteral("finished 0 0 waited 0"),
                           QStringLiteral("all finished") }));
    QCOMPARE(fleet.host(0).finalStatus(), QLatin1String(Tav::Status::Ok));
    // The outcome was decided by the instrument's status messages; the expected sequence follows.
    QVERIFY(fleet.host(0).decidedByStatus());
    QCOMPARE(record.statuses,
             statuses({ Tav::Status::Connected, Tav::Status::Updating, Tav::Status::Ok }));
    // The last progress: the whole package sent and taken.
    QVERIFY(record.lastProgress.finished);
    // Sent and taken both equal the spool's whole content: nothing was left unsent or
    // unacknowledged.
    QCOMPARE(record.lastProgress.bytesSent, spool.available());
    QCOMPARE(record.lastProgress.bytesTaken, spool.available());
    QCOMPARE(record.lastProgress.fraction, 1.0);
    // The instrument staged byte for byte the payload read back from the sender's file.
    QCOMPARE(readFile(QLatin1String(Tav::StagingFilePath)), payload);
    // finished() came once, and never again.
    QTest::qWait(200);
    QCOMPARE(record.finishedCount, 1);
}

void tst_PushEngine::cancelMidPush()
{
    QVERIFY2(startInstrument(), qPrintable(fixture.failure()));
    // What the instrument staged before: a cancelled push must leave it as it is.
    const QByteArray earlier = firmwareLike(64 * 1024, 1);
    QVERIFY(fixture.status().listen());
    QCOMPARE(fixture.push(QtPackage::make(Identity, earlier)), QLatin1String(Tav::Status::Ok));
    fixture.status().close();
    // Waits for that push's updater record and for no updater to be running. The count of 1
    // checked at the end then means the cancelled push started none.
    QVERIFY(UpdaterRecords::waitFor(1));
    QVERIFY(UpdaterRecords::waitUntilNoneRuns());

    // Incompressible and large: the instrument has taken a little of it when it is cancelled.
    QVERIFY(writeFile(senderFile(QStringLiteral("fw.bin")),
                      QtPackage::randomBytes(8 * 1024 * 1024, 3)));
    // Counted before the spool and fleet exist, so any thread they leave behind shows as a
    // difference.
    const int threadsBefore = threadCount();
    {
        // Spool and fleet live inside this block and are destroyed before the checks after it.
        Spool spool;
        QString error;
        QVERIFY2(spool.fill(sourceFor(senderFile(QStringLiteral("fw.bin"))), &error),
                 qPrintable(error));
        FleetPush fleet(PushTimeout, 4);
        Tav::Push::FleetSpools::addHost(fleet, QStringLiteral("127.0.0.1"), spool);
        FleetRecord record;
        record.follow(fleet);
        bool cancelled = false;
        // Cancels from inside a progress signal once more than 1 MiB has been taken. The flag
        // keeps later progress signals from calling cancel() a second time.
        connect(&fleet, &FleetPush::hostProgress, &fleet, [&](int, const HostProgress &progress) {
            if (!cancelled && progress.bytesTaken > 1024 * 1024) {
                cancelled = true;
                fleet.cancel();
            }
        });
        QVERIFY2(fleet.start(), qPrintable(fleet.errorString()));
        QVERIFY2(QTest::qWaitFor([&] { return record.finishedCount > 0; }, 60000),
                 qPrintable(record.events.join(QLatin1Char('\n'))));
        QVERIFY(cancelled);
        QVERIFY(fleet.isCancelled());
        QVERIFY(fleet.host(0).wasCancelled());
        QCOMPARE(fleet.host(0).result().outcome, Tav::Push::Outcome::Cancelled);
        // Either the instrument took less than the spool held, or the spool was not yet complete.
        // In both cases the cancel cut the package short.
        QVERIFY2(fleet.host(0).bytesTaken() < spool.available() || !spool.isComplete(),
                 "the whole package was taken before the cancel");
        QCOMPARE(record.events.last(), QStringLiteral("all finished"));
        // Nothing of the spool is left: no thread, no file. The spool's file is closed on a
        // thread of its own, which ends once the close has freed the file's pages.
        QTRY_COMPARE_WITH_TIMEOUT(threadCount(), threadsBefore, 20000);
        QCOMPARE(temporaryEntries(), QStringList());
    }
    // The instrument judged the cut package, refused it and listens again; what it had staged
    // is untouched and no updater was started for it.
    QVERIFY(QTest::qWaitFor([] { return ServiceProcess::isUploadPortListening(); }, 20000));
    QCOMPARE(readFile(QLatin1String(Tav::StagingFilePath)), earlier);
    QVERIFY(UpdaterRecords::waitUntilNoneRuns());
    // Still only the record from the earlier push.
    QCOMPARE(UpdaterRecords::read().size(), 1);
    QCOMPARE(temporaryEntries(), QStringList());
}

void tst_PushEngine::hangingLookupLeavesTheLoopFree()
{
    // This test starts no instrument, so it creates the spool folder itself.
    QVERIFY(QDir().mkpath(temporaryFolder()));
    SilentResolver resolver;
    // Without a silent name server the test cannot create a lookup that never answers, so it is
    // skipped.
    if (!resolver.start())
        QSKIP(qPrintable(resolver.failure()));
    QVERIFY(writeFile(senderFile(QStringLiteral("fw.bin")), "firmware"));
    Spool spool;
    QString error;
    QVERIFY2(spool.fill(sourceFor(senderFile(QStringLiteral("fw.bin"))), &error),
             qPrintable(error));
    // The expected secondsWaited below is this timeout: 3.
    constexpr std::chrono::seconds LookupTimeout { 3 };
    FleetPush fleet(LookupTimeout, 4);
    // The name uses the ".test" top-level domain, so it never resolves through the public name
    // system.
    Tav::Push::FleetSpools::addHost(fleet, QStringLiteral("instrument-that-never-resolves.test"),
                                    spool);
    FleetRecord record;
    record.follow(fleet);

    // The loop's pulse: the longest gap between the ticks of a 10 ms timer.
    QElapsedTimer sinceTick;
    qint64 longestGapMs = 0;
    QTimer pulse;
    pulse.setInterval(10);
    // Each tick records the gap since the previous one; the largest gap is kept.
    connect(&pulse, &QTimer::timeout, this,
            [&] { longestGapMs = qMax(longestGapMs, sinceTick.restart()); });
    QElapsedTimer elapsed;
    // Started before start(), so the 20 s bound below also covers any time spent inside start().
    elapsed.start();
    QVERIFY2(fleet.start(), qPrintable(fleet.errorString()));
    // The pulse clock starts only after start() returns.
    sinceTick.start();
    pulse.start();
    QVERIFY2(QTest::qWaitFor([&] { return record.finishedCount > 0; }, 60000),
             qPrintable(record.events.join(QLatin1Char('\n'))));
    pulse.stop();

    // Proves that the lookup was actually sent to the silent server and did not fail some other
    // way.
    QVERIFY2(resolver.queries() > 0, "the lookup never reached the silent name server");
    QCOMPARE(record.failure, PushFailure::None);
    QCOMPARE(fleet.host(0).result().outcome, Tav::Push::Outcome::NameNotFound);
    // The wait ended at the 3 s timeout and not at any later point.
    QCOMPARE(fleet.host(0).result().facts.secondsWaited, 3);
    // Bounded by the timeout, not by the resolver's minutes.
    QVERIFY2(elapsed.elapsed() < 20000, qPrintable(QString::number(elapsed.elapsed())));
    // A blocking lookup would stall the loop for the whole timeout; a loaded machine, for far
    // less.
    QVERIFY2(longestGapMs < 1000,
             qPrintable(QStringLiteral("the loop stood still for %1 ms").arg(longestGapMs)));
}

void tst_PushEngine::jobBuildsOnePackagePerIdentity_data()
{
    QTest::addColumn<bool>("autoLevel");
    QTest::addColumn<QStringList>("identities");
    QTest::addColumn<QList<Outcome>>("outcomes");

    // Three instruments: two of A17, one of B22.
    const QStringList own { Identity, Identity, QStringLiteral("B22\n") };
    // Three instruments, two distinct identities: the job should build two packages.
    QTest::newRow("each its own identity, two packages, auto levels")
            << true << own << QList<Outcome> { Outcome::Took, Outcome::Took, Outcome::Took };
    QTest::newRow("each its own identity, two packages, one fixed level")
            << false << own << QList<Outcome> { Outcome::Took, Outcome::Took, Outcome::Took };
    // The third instrument holds B22, so a package built for the test identity is refused by it
    // alone.
    QTest::newRow("one identity for all: the B22 instrument refuses")
            << true << QStringList { Identity, Identity, Identity }
            << QList<Outcome> { Outcome::Took, Outcome::Took, Outcome::WrongIdentity };
}

void tst_PushEngine::jobBuildsOnePackagePerIdentity()
{
    QFETCH(bool, autoLevel);
    QFETCH(QStringList, identities);
    QFETCH(QList<Outcome>, outcomes);
    QVERIFY(QDir().mkpath(temporaryFolder()));
    // Set here because this test does not call startInstrument(), which is what sets TMPDIR
    // elsewhere.
    qputenv("TMPDIR", QFile::encodeName(temporaryFolder()));
    // Instruments 1 and 2 hold the test identity's file; instrument 3 holds "B22\n".
    NamespacedInstrument first(1, identityFileBytes());
    NamespacedInstrument second(2, identityFileBytes());
    NamespacedInstrument third(3, QByteArrayLiteral("B22\n"));
    for (NamespacedInstrument *instrument : { &first, &second, &third })
        QVERIFY2(instrument->start(), qPrintable(instrument->failure()));
    const QByteArray payload = firmwareLike(2 * 1024 * 1024, 5);
    QVERIFY(writeFile(senderFile(QStringLiteral("fw.bin")), payload));

    // Only the payload path is given, no package file; the job builds a package for each identity.
    PushJob::Package package;
    package.payloadPath = senderFile(QStringLiteral("fw.bin"));
    package.autoLevel = autoLevel;
    package.jobs = 2;
    // The PushJob owns a fleet of its own; the test records that fleet's signals.
    PushJob job(package, PushTimeout, 4);
    const QStringList hosts { first.address(), second.address(), third.address() };
    // Hosts are added in order, so each addHost must return its position in the list.
    for (int i = 0; i < hosts.size(); ++i)
        QCOMPARE(job.addHost(hosts.at(i), identities.at(i)), i);
    FleetRecord record;
    record.follow(job.fleet());
    QVERIFY2(job.start(), qPrintable(job.errorString()));
    QVERIFY2(QTest::qWaitFor([&] { return record.finishedCount > 0; }, 60000),
             qPrintable(record.events.join(QLatin1Char('\n'))));

    for (int i = 0; i < hosts.size(); ++i)
        QVERIFY2(job.fleet().host(i).result().outcome == outcomes.at(i),
                 qPrintable(record.events.join(QLatin1Char('\n'))));
    QCOMPARE(job.failure(), PushFailure::None);
    // The hosts of one identity were sent one package: the same bytes.
    QCOMPARE(job.fleet().host(0).bytesSent(), job.fleet().host(1).bytesSent());
    // A package for each identity: the B22 instrument took the one that names it.
    const int packages = QSet<QString>(identities.begin(), identities.end()).size();
    // A level summary exists only with automatic levels, one "; "-separated part per package
    // built.
    QCOMPARE(job.levelSummary().isEmpty(), !autoLevel);
    if (autoLevel)
        QCOMPARE(job.levelSummary().split(QLatin1String("; ")).size(), packages);
    QCOMPARE(job.warnings(), QStringList());
    // The spools of all packages are gone once the job is finished.
    QCOMPARE(temporaryEntries(), QStringList());
}

void tst_PushEngine::checkRefusesWhatCannotWork_data()
{
    QTest::addColumn<bool>("packageFile");
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<QByteArray>("key");
    QTest::addColumn<QStringList>("hosts");
    QTest::addColumn<QStringList>("instruments");
    QTest::addColumn<QStringList>("refusals");
    QTest::addColumn<QString>("lastDetail");

    // 4 KiB of plain firmware, which is acceptable as a payload.
    const QByteArray firmware = firmwareLike(4096, 2);
    // A finished package built from that firmware; placed where a payload is expected, it must be
    // refused.
    const QByteArray package = QtPackage::make(Identity, firmware);
    const QStringList three { Identity, Identity, Identity };
    // The key problems as numbers, written the same way describe() writes them.
    const QString unreadable = QString::number(int(Tav::Push::SigningKeyFile::Problem::Unreadable));
    const QString publicOnly
            = QString::number(int(Tav::Push::SigningKeyFile::Problem::PublicKeyOnly));
    const QStringList hosts { QStringLiteral("127.0.0.1"), QStringLiteral("lab-1"),
                              QStringLiteral("10.0.0.2") };
    // Three hosts, each with an instrument, no key: nothing to refuse, and the last detail stays
    // empty.
    QTest::newRow("a push that may begin")
            << false << firmware << QByteArray() << hosts << three << QStringList() << QString();
    // An empty instrument string for host 1 means no instrument was found for it.
    QTest::newRow("a host without an instrument")
            << false << firmware << QByteArray() << hosts
            << QStringList { Identity, QString(), Identity }
            << QStringList { QStringLiteral("no instrument for 1") } << QString();
    QTest::newRow("a package given as the payload")
            << false << package << QByteArray() << hosts << three
            << QStringList { QStringLiteral("a package as payload") } << QString();
    // %KEY% is replaced by the key file's path before the detail is compared.
    QTest::newRow("a key file that is no key")
            << false << firmware << QByteArrayLiteral("not a key\n") << hosts << three
            << QStringList { QStringLiteral("a key that cannot be opened (%1)").arg(unreadable) }
            << QStringLiteral("%KEY% is not an Ed25519 private key in PEM");
    QTest::newRow("a public key given as the signing key")
            << false << firmware
            << QByteArrayLiteral("11qYAYKxCrfVS/7TyWQHOg7hcvPapiMlrwIaaPcHURo= release\n") << hosts
            << three
            << QStringList { QStringLiteral("a key that cannot be opened (%1)").arg(publicOnly) }
            << QStringLiteral("%KEY% is a trusted-keys line, a public key, which signs nothing: "
                              "give the private key");
    QTest::newRow("one address written two ways, and at another port")
            << false << firmware << QByteArray()
            << QStringList { QStringLiteral("127.0.0.1"), QStringLiteral("lab-1"),
                             QStringLiteral("::ffff:127.0.0.1"), QStringLiteral("127.0.0.1:2000") }
            << QStringList { Identity, Identity, Identity, Identity }
            << QStringList { QStringLiteral("2 is 0's address 127.0.0.1"),
                             QStringLiteral("3 is 0's address 127.0.0.1") }
            << QStringLiteral("127.0.0.1 and 127.0.0.1:2000 are one address (127.0.0.1), whose "
                              "statuses could not be told apart: push them one after the other");
    QTest::newRow("one address given twice, with its port and without")
            << false << firmware << QByteArray()
            << QStringList { QStringLiteral("10.0.0.2:24812"), QStringLiteral("10.0.0.2") }
            << QStringList { Identity, Identity }
            << QStringList { QStringLiteral("1 is 0's address 10.0.0.2") }
            << QStringLiteral("10.0.0.2:24812 and 10.0.0.2 are the same instrument (10.0.0.2); an "
                              "instrument takes one sender at a time");
    QTest::newRow("names are matched only once looked up")
            << false << firmware << QByteArray()
            << QStringList { QStringLiteral("localhost"), QStringLiteral("127.0.0.1") }
            << QStringList { Identity, Identity } << QStringList() << QString();
    // Every problem at once: the refusals must come in this order of instrument, payload, key,
    // then address.
    QTest::newRow("everything at once, in the order a front end says it")
            << false << package << QByteArrayLiteral("not a key\n")
            << QStringList { QStringLiteral("10.0.0.2"), QStringLiteral("10.0.0.2") }
            << QStringList { QString(), Identity }
            << QStringList { QStringLiteral("no instrument for 0"),
                             QStringLiteral("a package as payload"),
                             QStringLiteral("a key that cannot be opened (%1)").arg(unreadable),
                             QStringLiteral("1 is 0's address 10.0.0.2") }
            << QStringLiteral("10.0.0.2 and 10.0.0.2 are the same instrument (10.0.0.2); an "
                              "instrument takes one sender at a time");
    // With a package file, neither the bad key nor the empty instrument entries lead to any
    // refusal.
    QTest::newRow("a package file names its instrument and is sent unsigned as it is")
            << true << package << QByteArrayLiteral("not a key\n") << hosts
            << QStringList { QString(), QString(), QString() } << QStringList() << QString();
}

void tst_PushEngine::checkRefusesWhatCannotWork()
{
    QFETCH(bool, packageFile);
    QFETCH(QByteArray, payload);
    QFETCH(QByteArray, key);
    QFETCH(QStringList, hosts);
    QFETCH(QStringList, instruments);
    QFETCH(QStringList, refusals);
    QFETCH(QString, lastDetail);
    QVERIFY(QDir().mkpath(temporaryFolder()));
    const QString file = senderFile(QStringLiteral("fw.bin"));
    QVERIFY(writeFile(file, payload));
    PushJob::Package package;
    (packageFile ? package.packagePath : package.payloadPath) = file;
    // With no key bytes, no key file is written and keyPath keeps its default.
    if (!key.isEmpty()) {
        package.keyPath = senderFile(QStringLiteral("release"));
        QVERIFY(writeFile(package.keyPath, key));
        lastDetail.replace(QLatin1String("%KEY%"), package.keyPath);
    }

    QStringList found;
    QString detail;
    // Only the last refusal's detail is kept; with no refusals it stays empty and matches an empty
    // expected detail.
    for (const PushJob::Refusal &refusal : PushJob::check(package, hosts, instruments)) {
        found.append(describe(refusal));
        detail = refusal.detail;
    }
    QCOMPARE(found, refusals);
    QCOMPARE(detail, lastDetail);
}

// A front end that does not ask check() still never pushes two hosts of one address: the later
// one ends unsent, as one whose name was looked up into the other's address does.
void tst_PushEngine::hostsOfOneAddressUncheckedPushOnlyTheFirst()
{
    QVERIFY2(startInstrument(), qPrintable(fixture.failure()));
    QVERIFY(writeFile(senderFile(QStringLiteral("fw.bin")), firmwareLike(256 * 1024, 4)));
    PushJob::Package package;
    package.payloadPath = senderFile(QStringLiteral("fw.bin"));
    package.jobs = 2;
    PushJob job(package, PushTimeout, 4);
    job.addHost(QStringLiteral("127.0.0.1"), Identity);
    // The IPv4-mapped form of the first host's address: the same instrument written another way.
    job.addHost(QStringLiteral("::ffff:127.0.0.1"), Identity);
    FleetRecord record;
    record.follow(job.fleet());
    QVERIFY2(job.start(), qPrintable(job.errorString()));
    QVERIFY2(QTest::qWaitFor([&] { return record.finishedCount > 0; }, 60000),
             qPrintable(record.events.join(QLatin1Char('\n'))));
    QCOMPARE(job.failure(), PushFailure::None);
    QCOMPARE(job.fleet().host(0).result().outcome, Outcome::Took);
    const Tav::Push::HostResult &second = job.fleet().host(1).result();
    QCOMPARE(second.outcome, Outcome::SharedAddress);
    QCOMPARE(second.facts.detail,
             QStringLiteral("127.0.0.1 and ::ffff:127.0.0.1 are the same instrument (127.0.0.1); "
                            "an instrument takes one sender at a time"));
    // The second host was never started and sent no bytes; only the first host pushed.
    QCOMPARE(job.fleet().host(1).bytesSent(), 0);
    QVERIFY(!job.fleet().wasStarted(1));
}

TAV_SANDBOXED_TEST_MAIN(tst_PushEngine)
#include "tst_pushengine.moc"
