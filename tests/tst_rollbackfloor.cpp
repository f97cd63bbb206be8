// SPDX-FileCopyrightText: 2026 The tavServer developers
// SPDX-License-Identifier: Apache-2.0
// End to end: the real tavServer with a trusted key keeps the newest signing time it accepted and
// refuses packages signed before it. Packages are built with Qt and signed with the openssl
// command line alone; the signing time record is written here byte by byte.
#include "lib/tavconstants.h"
#include "tests/support/opensslkey.h"
#include "tests/support/qtpackage.h"
#include "tests/support/sandbox.h"
#include "tests/support/servicefixture.h"
#include "tests/support/testfiles.h"
#include "tests/support/testidentity.h"
#include "tests/support/updaterrecord.h"

#include <QDataStream>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTest>
#include <QtEndian>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// Written into staging before each service starts, so pushAndCheck can prove a refused push left
// the staged file exactly as it was.
const QByteArray PreviousStaging = QByteArrayLiteral("the package staged before");

// 2026-12-01 00:00:00 UTC, and days around it.
constexpr qint64 December = 1796083200;
// Offsets are whole days from December: first - Day and first + Day move the signing time by 86400
// seconds, while first - 1 checks that even one second below the floor is refused.
constexpr qint64 Day = 24 * 3600;

// The floor file holds the newest accepted signing time as decimal seconds followed by a newline;
// the tests read, plant and change this path directly.
QString floorPath()
{
    return QLatin1String(Tav::SigningFloorPath);
}

// "TAVTIME", version 1, the seconds as a signed 64-bit big-endian number.
QByteArray timeRecord(qint64 seconds)
{
    // The explicit length keeps the header at exactly eight bytes, the seven letters and the
    // version byte 1, so the whole record is 16 bytes.
    QByteArray record("TAVTIME\x01", 8);
    char time[8];
    // Most significant byte first: a time of 1 becomes seven zero bytes and then 0x01.
    qToBigEndian(seconds, time);
    return record + QByteArray(time, 8);
}

QByteArray payloadOf(qint64 seconds)
{
    // The signing time is part of the content, so each package stages different bytes and the
    // staging file shows which push was accepted.
    return "firmware image signed at " + QByteArray::number(seconds);
}

// The package as an instrument built before the record reads it: three fields, then bytes it
// ignores, all inside the zlib stream.
QByteArray packageAt(qint64 seconds)
{
    // The time record is appended after the serialised fields and digest but before compression,
    // so it ends up inside the zlib stream that qCompress produces.
    const QByteArray payload = payloadOf(seconds);
    return qCompress(QtPackage::serialise(Identity, payload, QtPackage::md5(payload))
                     + timeRecord(seconds));
}

// The status text the service answers with for an accepted upload, compared against the result of
// fixture.push.
QString ok()
{
    return QLatin1String(Tav::Status::Ok);
}

// A package signed before the floor, or one without a time once a floor exists, is reported with
// this status rather than a status of its own.
QString wrongSignature()
{
    return QLatin1String(Tav::Status::WrongSignature);
}

} // namespace

// Each test starts its own service through start(); the single key made in initTestCase signs
// every upload and also supplies the trusted-keys line, so signatures always match the trusted
// key.
class tst_RollbackFloor : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void olderIsRefusedNewerAccepted();
    void floorSurvivesARestart();
    void timelessPackageOnlyWhileThereIsNoFloor();
    void withoutTrustedKeysThereIsNoFloor();
    void unusableFloorRefusesSignedPackages_data();
    void unusableFloorRefusesSignedPackages();
    void refusalIsInTheAuditLine();

private:
    // The trusted keys and the previous staging are written after prepare and before the service
    // starts, so the service sees them from its first request; the && chain stops at the first
    // step that fails.
    bool start();
    // Pushes; an accepted package must be staged and handed over, a refused one leave both alone.
    void pushAndCheck(const QByteArray &upload, const QByteArray &payload, const QString &expected);
    QByteArray floorFile() { return readFile(floorPath()); }

    ServiceFixture fixture;
    OpensslKey key;
};

void tst_RollbackFloor::initTestCase()
{
    // Generated once for the whole class, because every test trusts and signs with this same key.
    QVERIFY2(key.generate(), qPrintable(key.failure()));
}

void tst_RollbackFloor::init()
{
    // Qt Test calls init before every test function, so each test is checked separately.
    TAV_REQUIRE_SANDBOX();
}

bool tst_RollbackFloor::start()
{
    ServiceFixture::Setup setup;
    // Standard error is captured so that refusalIsInTheAuditLine can read the service's "upload
    // from" lines.
    setup.options.captureStandardError = true;
    return fixture.prepare(setup)
            && writeFile(QLatin1String(Tav::TrustedKeysPath), key.trustedKeysLine())
            && writeFile(QLatin1String(Tav::StagingFilePath), PreviousStaging)
            && fixture.startService(setup.options);
}

void tst_RollbackFloor::pushAndCheck(const QByteArray &upload, const QByteArray &payload,
                                     const QString &expected)
{
    // The snapshot taken before the push is what a refused push must leave in place, byte for
    // byte.
    const QByteArray before = readFile(QLatin1String(Tav::StagingFilePath));
    // Cleared before each push so that waitFor(1) counts only the updater started by this push.
    UpdaterRecords::reset();
    QCOMPARE(fixture.push(upload), expected);
    if (expected == ok()) {
        QCOMPARE(readFile(QLatin1String(Tav::StagingFilePath)), payload);
        QVERIFY2(UpdaterRecords::waitFor(1), "the updater was not started");
        return;
    }
    // On refusal, staging must be unchanged, no updater may still run, and none may have been
    // started at all.
    QCOMPARE(readFile(QLatin1String(Tav::StagingFilePath)), before);
    QVERIFY2(UpdaterRecords::waitUntilNoneRuns(), "an updater still runs");
    QVERIFY2(UpdaterRecords::read().isEmpty(), "the updater was started");
}

void tst_RollbackFloor::olderIsRefusedNewerAccepted()
{
    QVERIFY2(start(), qPrintable(fixture.failure()));
    const qint64 first = December;
    pushAndCheck(key.signUpload(packageAt(first)), payloadOf(first), ok());
    // The first accepted time becomes the floor: its decimal seconds and a newline.
    QCOMPARE(floorFile(), QByteArray::number(first) + '\n');
    struct stat info = {};
    QCOMPARE(::stat(QFile::encodeName(floorPath()).constData(), &info), 0);
    // Masking with 07777 drops the file-type bits; the floor must be 0600 and owned by root (uid
    // 0), so only root can change it.
    QCOMPARE(info.st_mode & 07777, mode_t(0600));
    QCOMPARE(info.st_uid, uid_t(0));

    // A package with a fault since mended, kept and pushed again.
    pushAndCheck(key.signUpload(packageAt(first - Day)), payloadOf(first - Day), wrongSignature());
    // One second below the floor is refused too, and the floor itself is unchanged.
    pushAndCheck(key.signUpload(packageAt(first - 1)), payloadOf(first - 1), wrongSignature());
    QCOMPARE(floorFile(), QByteArray::number(first) + '\n');
    // The one accepted last may come again; a newer one raises the floor.
    pushAndCheck(key.signUpload(packageAt(first)), payloadOf(first), ok());
    pushAndCheck(key.signUpload(packageAt(first + Day)), payloadOf(first + Day), ok());
    QCOMPARE(floorFile(), QByteArray::number(first + Day) + '\n');
    // With the floor at first + Day, the package at first is now older and is refused.
    pushAndCheck(key.signUpload(packageAt(first)), payloadOf(first), wrongSignature());
    // Refused for another reason, a newer package raises nothing.
    const QByteArray otherInstrument = key.signUpload(
            qCompress(QtPackage::serialise(QStringLiteral("B22\n"), "x", QtPackage::md5("x"))
                      + timeRecord(first + 9 * Day)));
    // The instrument identity B22 does not match, so this push fails with WrongInstrument even
    // though it is nine days newer, and the floor check shows that only accepted packages raise
    // it.
    QCOMPARE(fixture.push(otherInstrument), QLatin1String(Tav::Status::WrongInstrument));
    QCOMPARE(floorFile(), QByteArray::number(first + Day) + '\n');
}

void tst_RollbackFloor::floorSurvivesARestart()
{
    QVERIFY2(start(), qPrintable(fixture.failure()));
    pushAndCheck(key.signUpload(packageAt(December)), payloadOf(December), ok());
    // The service is stopped and started again with the default options, while the floor file on
    // disk stays in place.
    fixture.service().stop();
    QVERIFY2(fixture.startService(testServiceOptions()), qPrintable(fixture.failure()));
    // Still refused after the restart, so the floor was read back from the file.
    pushAndCheck(key.signUpload(packageAt(December - Day)), payloadOf(December - Day),
                 wrongSignature());
    // One second above the floor is enough to be accepted.
    pushAndCheck(key.signUpload(packageAt(December + 1)), payloadOf(December + 1), ok());
}

void tst_RollbackFloor::timelessPackageOnlyWhileThereIsNoFloor()
{
    QVERIFY2(start(), qPrintable(fixture.failure()));
    // Made with QtPackage::make, this package has no time record.
    const QByteArray timeless = "signed before signing times";
    pushAndCheck(key.signUpload(QtPackage::make(Identity, timeless)), timeless, ok());
    // With no floor yet it is accepted, and it writes no floor.
    QVERIFY2(!QFileInfo::exists(floorPath()), "a package without a time made a floor");
    pushAndCheck(key.signUpload(packageAt(December)), payloadOf(December), ok());
    // The same timeless package is refused once a timed package has set a floor.
    pushAndCheck(key.signUpload(QtPackage::make(Identity, timeless)), timeless, wrongSignature());
    // Anything else after the digest is no time either.
    const QByteArray payload = payloadOf(December + Day);
    // The header is replaced by version 2, and the eight time bytes are copied with mid(8); a
    // record of an unknown version counts as no time, so with a floor set the push is refused.
    const QByteArray version2
            = qCompress(QtPackage::serialise(Identity, payload, QtPackage::md5(payload))
                        + "TAVTIME\x02" + timeRecord(December + Day).mid(8));
    pushAndCheck(key.signUpload(version2), payload, wrongSignature());
}

void tst_RollbackFloor::withoutTrustedKeysThereIsNoFloor()
{
    // A default Setup with no trusted-keys file written: the uploads are still signed, but no
    // floor is kept.
    ServiceFixture::Setup setup;
    QVERIFY2(fixture.start(setup), qPrintable(fixture.failure()));
    QCOMPARE(fixture.push(key.signUpload(packageAt(December))), ok());
    // One day older than the package accepted before it, yet accepted, and no floor file appears.
    QCOMPARE(fixture.push(key.signUpload(packageAt(December - Day))), ok());
    QVERIFY(!QFileInfo::exists(floorPath()));
}

void tst_RollbackFloor::unusableFloorRefusesSignedPackages_data()
{
    // layout chooses how the floor file is planted; why is the reason expected in the service's
    // diagnostic line.
    QTest::addColumn<QString>("layout");
    QTest::addColumn<QString>("why");
    const QString folder = QFileInfo(floorPath()).path();
    QTest::newRow("a link") << "link" << QStringLiteral("a symbolic link, never followed");
    QTest::newRow("a folder") << "folder" << QStringLiteral("a folder, not a file");
    // The owner row hands the file to uid 1000 with chown after writing it.
    QTest::newRow("another user's file")
            << "owner" << floorPath() + QLatin1String(" belongs to uid 1000, not to root");
    QTest::newRow("mode 0666") << "0666"
                               << floorPath()
                    + QLatin1String(" has mode 0666: others than root can write it");
    QTest::newRow("its folder writable by all")
            << "folder 0777"
            << folder + QLatin1String(" has mode 0777: others than root can write it");
    QTest::newRow("corrupt") << "corrupt" << QStringLiteral("corrupt, not one signing time");
    QTest::newRow("empty") << "empty" << QStringLiteral("empty, not a signing time");
}

// What another user could have planted, or what cannot be read as one time, trusts no time at
// all: every signed package is refused, and one line names the file and what is wrong.
void tst_RollbackFloor::unusableFloorRefusesSignedPackages()
{
    QFETCH(QString, layout);
    QFETCH(QString, why);
    QVERIFY2(start(), qPrintable(fixture.failure()));
    // The encoded path is what the chown and chmod system calls take.
    const QByteArray file = QFile::encodeName(floorPath());
    // One day below the package that is pushed, so a floor that is read and trusted would let the
    // push through; the refusal shows the whole file is distrusted.
    const QByteArray older = QByteArray::number(December - Day) + '\n';
    if (layout == QLatin1String("link")) {
        // To an older floor of root's: a link is never followed.
        QVERIFY(writeFile(QStringLiteral("/tmp/old-floor"), older));
        QVERIFY(QFile::link(QStringLiteral("/tmp/old-floor"), floorPath()));
    } else if (layout == QLatin1String("folder")) {
        // mkpath puts a directory where the floor file should be.
        QVERIFY(QDir().mkpath(floorPath()));
    } else if (layout == QLatin1String("corrupt")) {
        // Text that is not a plain number of seconds.
        QVERIFY(writeFile(floorPath(), "17 December\n"));
    } else if (layout == QLatin1String("empty")) {
        // A file of zero bytes.
        QVERIFY(writeFile(floorPath(), QByteArray("")));
    } else {
        // The owner, 0666 and folder 0777 rows start from a valid older floor, so only the
        // ownership or mode changed below makes it unusable.
        QVERIFY(writeFile(floorPath(), older));
    }
    if (layout == QLatin1String("owner"))
        QCOMPARE(::chown(file.constData(), 1000, 1000), 0);
    else if (layout == QLatin1String("0666"))
        QCOMPARE(::chmod(file.constData(), 0666), 0);
    else if (layout == QLatin1String("folder 0777"))
        QCOMPARE(::chmod(QFile::encodeName(QFileInfo(floorPath()).path()).constData(), 0777), 0);

    // Even a package newer than the planted floor is refused.
    pushAndCheck(key.signUpload(packageAt(December)), payloadOf(December), wrongSignature());
    const QString line = QStringLiteral("tavServer: cannot read the signing floor %1: %2; every "
                                        "signed package is refused")
                                 .arg(floorPath(), why);
    // Diagnostics arrive asynchronously, so the test waits up to 5 s for the first one and then
    // requires exactly this one line.
    QVERIFY(QTest::qWaitFor([&] { return !fixture.service().diagnosticLines().isEmpty(); }, 5000));
    QCOMPARE(fixture.service().diagnosticLines(), QStringList { line });
}

void tst_RollbackFloor::refusalIsInTheAuditLine()
{
    QVERIFY2(start(), qPrintable(fixture.failure()));
    // Three pushes in order: one accepted with a time, one older refused, and one timeless
    // refused.
    QCOMPARE(fixture.push(key.signUpload(packageAt(December))), ok());
    QCOMPARE(fixture.push(key.signUpload(packageAt(December - Day))), wrongSignature());
    QCOMPARE(fixture.push(key.signUpload(QtPackage::make(Identity, "timeless"))), wrongSignature());
    // The audit lines are written asynchronously; the test waits up to 5 s for at least three of
    // them.
    QVERIFY(QTest::qWaitFor(
            [&] {
                return fixture.service()
                               .standardErrorLines()
                               .filter(QStringLiteral("upload from"))
                               .size()
                        >= 3;
            },
            5000));
    const QStringList lines
            = fixture.service().standardErrorLines().filter(QStringLiteral("upload from"));
    // The key is named by its id in hex in every audit line.
    const QString id = QString::fromLatin1(key.keyId().toHex());
    // The accepted push names the key and its signing time.
    QVERIFY2(lines.at(0).contains(
                     QStringLiteral("signed by key %1 at 2026-12-01 00:00:00 UTC, ").arg(id)),
             qPrintable(lines.at(0)));
    // The refused older push gives its own signing time and the floor it fell below.
    QVERIFY2(lines.at(1).contains(
                     QStringLiteral(
                             "signed by key %1 at 2026-11-30 00:00:00 UTC (not accepted: signed at "
                             "2026-11-30 00:00:00 UTC, before the newest accepted, 2026-12-01 "
                             "00:00:00 "
                             "UTC)")
                             .arg(id)),
             qPrintable(lines.at(1)));
    // The timeless push gives no time of its own, only the floor that made it unacceptable.
    QVERIFY2(
            lines.at(2).contains(
                    QStringLiteral(
                            "signed by key %1 (not accepted: signed without a time, and the newest "
                            "accepted was signed at 2026-12-01 00:00:00 UTC)")
                            .arg(id)),
            qPrintable(lines.at(2)));
}

TAV_SANDBOXED_TEST_MAIN(tst_RollbackFloor)
#include "tst_rollbackfloor.moc"
