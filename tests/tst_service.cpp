// SPDX-FileCopyrightText: 2026 The tavServer developers
// SPDX-License-Identifier: Apache-2.0
// End to end: the real tavServer in its own namespaces, driven by a sender made of plain Qt.
#include "lib/tavconstants.h"
#include "tests/support/namespacedinstrument.h"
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
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTcpSocket>
#include <QTest>

#include <csignal>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

// Drives the service end to end: each test starts it through the fixture with a chosen /tmp size
// and mode, identity file, user, umask or limit, sends it a package built by QtPackage over plain
// Qt sockets, and then checks the statuses a listener heard, what lies at the staging path and in
// /tmp, and what the updater recorded. Many tests first write PreviousStaging at the staging path,
// so a refused or broken upload can be shown to leave it as it was. The QHostAddress metatype lets
// QFETCH carry server addresses in data rows.
Q_DECLARE_METATYPE(QHostAddress)

namespace {

// Written at the staging path before an upload; comparing it afterwards shows that a failed upload
// neither truncated nor replaced the package staged before.
const QByteArray PreviousStaging = QByteArrayLiteral("the package staged before");

// Tests compare its file name with tmpEntries(), so it is taken to lie directly in /tmp.
QString stagingPath()
{
    return QLatin1String(Tav::StagingFilePath);
}

QStringList tmpEntries()
{
    // QDir::System makes FIFOs and sockets count, so a special file left behind cannot go unseen.
    QStringList entries
            = QDir(QStringLiteral("/tmp"))
                      .entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot);
    const QStringList project = Sandbox::projectEntriesIn(QStringLiteral("/tmp"));
    // removeAll drops each occurrence of a project name, so only names the service could have made
    // remain.
    for (const QString &name : project)
        entries.removeAll(name);
    return entries;
}

// Whether an open file of the service is one it staged in /tmp. A build tree below /tmp is bound
// back into the sandbox's /tmp, and the test runner's log there is open in every process it
// starts: that is not the service's.
bool isStagedInTmp(const QString &target)
{
    // Only paths under "/tmp/" qualify; "/tmp" itself or "/tmpfoo/x" does not.
    if (!target.startsWith(QLatin1String("/tmp/")))
        return false;
    // Folders are matched with a trailing slash, so a project folder "/tmp/build" excludes
    // "/tmp/build/log" but not "/tmp/build2/file".
    const QStringList project = Sandbox::projectFoldersIn(QStringLiteral("/tmp"));
    for (const QString &folder : project) {
        if (target.startsWith(folder + QLatin1Char('/')))
            return false;
    }
    return true;
}

// The service's descriptor of a staging file in /tmp, as /proc/PID/fd/N; empty when it has none.
QString stagingDescriptor(const ServiceProcess &service)
{
    // Reads the service's open descriptors through /proc, so the service must still be running.
    const QDir fds(QStringLiteral("/proc/%1/fd").arg(service.processId()));
    const QStringList names = fds.entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot);
    for (const QString &name : names) {
        // Both kinds of staging file show a target under /tmp/ here; the same test in
        // signalDuringUpload finds the unnamed file too.
        if (isStagedInTmp(QFile::symLinkTarget(fds.filePath(name))))
            return fds.filePath(name);
    }
    // Callers poll until this is non-empty, because the service opens the file only once data
    // arrives.
    return QString();
}

// Returns the permission bits together with setuid, setgid and sticky, e.g. st_mode 0100600 gives
// 0600; a failing stat gives -1, which never equals a real mode. stat follows links, so a
// /proc/PID/fd path reports the open file itself.
int modeOf(const QString &path)
{
    struct stat info = {};
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? int(info.st_mode & 07777) : -1;
}

// The two ways the service stages: an unnamed file, or the named stand-in where /tmp has none.
void addStagingFileKinds()
{
    // The row's value becomes the negation of setup.options.withoutUnnamedFiles in the tests that
    // use it.
    QTest::addColumn<bool>("unnamedFiles");
    QTest::newRow("an unnamed file") << true;
    QTest::newRow("/tmp without unnamed files: the named stand-in") << false;
}

} // namespace

// The private slots run in the order declared, each after init(), and several take their rows from
// a matching _data slot.
class tst_Service : public QObject
{
    Q_OBJECT

private slots:
    void init();

    void successPath_data();
    void successPath();
    void failures_data();
    void failures();

    void identity_data();
    void identity();
    void identityFileCreatedAfterStart_data();
    void identityFileCreatedAfterStart();

    void toolBoard_data();
    void toolBoard();

    void secondSenderRefusedWhileUploadOpen();
    void uploadInManyPieces();
    void senderResetsMidUpload();
    void senderAddressFamilies_data();
    void senderAddressFamilies();
    void twoSendersInTurnGetTheirOwnReports();
    void statusesComeFromTheAddressTheSenderReached_data();
    void statusesComeFromTheAddressTheSenderReached();

    void stagingFailures_data();
    void stagingFailures();
    void plantedLinkIsReplacedNotFollowed();
    void stagedFileModeFollowsUmask_data();
    void stagedFileModeFollowsUmask();
    void stagingFileIsPrivateWhileItArrives_data();
    void stagingFileIsPrivateWhileItArrives();
    void whatIsNoFileAtTheStagingPathIsMovedAside_data();
    void whatIsNoFileAtTheStagingPathIsMovedAside();
    void aUserRecreatingADirectoryCannotBlockStaging();
    void fileSizeLimit_data();
    void fileSizeLimit();
    void startedWithStandardChannelsClosed();
    void payloadThreadThatCannotStart();
    void updaterOnlyFromAbsolutePathEntries();
    void signalDuringUpload_data();
    void signalDuringUpload();
    void standardErrorWithoutReader();

private:
    // A service whose /tmp has the given size and mode, run as `uid`, with a package staged before.
    bool startWithPreviousStaging(qint64 tmpSize, int tmpMode, int uid);

    // Shared by every test function; each one calls start, or prepare and startService, on it
    // before pushing.
    ServiceFixture fixture;
};

// Runs before every test function and every data row, ahead of any setup.
void tst_Service::init()
{
    TAV_REQUIRE_SANDBOX();
}

// The && makes the write happen only after the service has started; a false result from either
// step fails the caller's check. The uid is used as the gid too.
bool tst_Service::startWithPreviousStaging(qint64 tmpSize, int tmpMode, int uid)
{
    ServiceFixture::Setup setup;
    setup.tmpSize = tmpSize;
    setup.tmpMode = tmpMode;
    setup.options.uid = uid;
    setup.options.gid = uid;
    return fixture.start(setup) && writeFile(stagingPath(), PreviousStaging);
}

void tst_Service::successPath_data()
{
    // payload is what must end up staged, upload the exact bytes the sender puts on the wire.
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<QByteArray>("upload");

    const QByteArray small = QByteArrayLiteral("firmware image 1.2.3");
    // 3 * 1024 * 1024 = 3145728 random bytes, more than a single small read would hold.
    const QByteArray large = QtPackage::randomBytes(3 * 1024 * 1024, 7);
    QTest::newRow("small payload") << small << QtPackage::make(Identity, small);
    QTest::newRow("empty payload with the digest of no data")
            << QByteArray() << QtPackage::make(Identity, QByteArray());
    QTest::newRow("3 MiB incompressible payload") << large << QtPackage::make(Identity, large);
    // The compressed stream itself carries junk after the serialised fields, so the service must
    // stop reading at the digest and not call the upload corrupted.
    QTest::newRow("extra bytes after the digest are ignored")
            << small
            << qCompress(QtPackage::serialise(Identity, small, QtPackage::md5(small))
                         + "trailing junk");
}

void tst_Service::successPath()
{
    QFETCH(QByteArray, payload);
    QFETCH(QByteArray, upload);

    // Without arguments, as its unit starts it; tst_servicearguments refuses the others.
    ServiceFixture::Setup setup;
    // A default Setup, so the service runs with the fixture's standard options.
    QVERIFY2(fixture.start(setup), qPrintable(fixture.failure()));

    // push returns the last status the listener heard, which must be the final Ok.
    QCOMPARE(fixture.push(upload), QLatin1String(Tav::Status::Ok));
    QCOMPARE(fixture.status().messages(),
             statuses({ Tav::Status::Connected, Tav::Status::Updating, Tav::Status::Ok }));
    QCOMPARE(readFile(stagingPath()), payload);
    QCOMPARE(tmpEntries(), QStringList { QFileInfo(stagingPath()).fileName() });

    // The record is read only once the updater has started and no updater still runs, so it is
    // complete.
    QVERIFY2(UpdaterRecords::waitFor(1), "the updater was not started");
    QVERIFY2(UpdaterRecords::waitUntilNoneRuns(), "an updater still runs");
    const QList<UpdaterRecord> records = UpdaterRecords::read();
    QCOMPARE(records.size(), 1);
    const UpdaterRecord &record = records.first();
    // argc 1: the updater gets its program name and no arguments.
    QCOMPARE(record.argc, 1);
    QCOMPARE(record.workingDirectory, setup.options.workingDirectory);
    QCOMPARE(record.inherited, QStringLiteral("from-the-service"));
    // A different parent pid shows the updater does not hang under the service as its direct
    // child.
    QVERIFY2(record.parentPid != fixture.service().processId(),
             "the updater is a child of the service");
    // The updater read the whole payload from the staged file, not a part still being written.
    QCOMPARE(record.stagedBytes, payload);
    // The updater sees SIGPIPE and SIGXFSZ at their default dispositions, whatever the service
    // sets for itself, which fileSizeLimit and standardErrorWithoutReader show it survives.
    QCOMPARE(record.sigpipe, QStringLiteral("default"));
    QCOMPARE(record.sigxfsz, QStringLiteral("default"));
    // The service listens again once it has handed the payload on, which an emulated build may
    // do after the updater's record is already written.
    QVERIFY2(QTest::qWaitFor([] { return ServiceProcess::isUploadPortListening(); }, 10000),
             "the service does not listen again");
}

void tst_Service::failures_data()
{
    // expected lists every status in order; its last entry is what push must return.
    QTest::addColumn<QByteArray>("upload");
    QTest::addColumn<QStringList>("expected");

    const QByteArray payload = QByteArrayLiteral("firmware image 1.2.3");
    const QByteArray digest = QtPackage::md5(payload);
    const QByteArray good = QtPackage::make(Identity, payload);
    const QStringList corrupted = statuses(
            { Tav::Status::Connected, Tav::Status::Updating, Tav::Status::CorruptedData });
    const QStringList wrongInstrument = statuses(
            { Tav::Status::Connected, Tav::Status::Updating, Tav::Status::WrongInstrument });
    const QStringList wrongHash
            = statuses({ Tav::Status::Connected, Tav::Status::Updating, Tav::Status::WrongHash });

    // No byte ever arrives, so no Updating is reported between Connected and CorruptedData.
    QTest::newRow("a sender that connects and closes at once")
            << QByteArray() << statuses({ Tav::Status::Connected, Tav::Status::CorruptedData });
    // Valid fields without compression, so decompressing them must fail.
    QTest::newRow("raw, uncompressed fields")
            << QtPackage::serialise(Identity, payload, digest) << corrupted;
    // The last 6 bytes of the compressed stream are missing, so it ends early.
    QTest::newRow("a cut-off compressed stream") << good.left(good.size() - 6) << corrupted;
    // Four bytes giving a length of 0x20 = 32 bytes as qCompress's big-endian size prefix, with no
    // compressed data behind them.
    QTest::newRow("a header and nothing else") << QByteArray("\0\0\0\x20", 4) << corrupted;
    // A well-formed stream whose content is empty; even this counts as corrupted.
    QTest::newRow("a package that decompresses to nothing") << qCompress(QByteArray()) << corrupted;
    QTest::newRow("another instrument")
            << QtPackage::make(QStringLiteral("B22\n"), payload) << wrongInstrument;
    // The identity is compared with its line feed, so "A17" alone names another instrument.
    QTest::newRow("the identity without its line feed")
            << QtPackage::make(QStringLiteral("A17"), payload) << wrongInstrument;
    // The 16-byte MD5 digest written as 32 hex characters is a wrong digest, not corrupted data.
    QTest::newRow("the digest as 32 hex characters")
            << QtPackage::make(Identity, payload, digest.toHex()) << wrongHash;
    QTest::newRow("the digest of other bytes")
            << QtPackage::make(Identity, payload, QtPackage::md5("other")) << wrongHash;
    // A stream with the instrument field alone, written with the same QDataStream version; the
    // missing payload and digest are reported as a wrong digest rather than corruption.
    QByteArray instrumentOnly;
    {
        QDataStream stream(&instrumentOnly, QIODevice::WriteOnly);
        stream.setVersion(QDataStream::Qt_5_6);
        stream << Identity;
    }
    QTest::newRow("only the instrument field") << qCompress(instrumentOnly) << wrongHash;
}

void tst_Service::failures()
{
    QFETCH(QByteArray, upload);
    QFETCH(QStringList, expected);

    QVERIFY2(fixture.start(), qPrintable(fixture.failure()));
    // Set after start so the check afterwards shows the failed upload left it untouched.
    QVERIFY(writeFile(stagingPath(), PreviousStaging));

    // push returns the final status, which must be the last expected one.
    QCOMPARE(fixture.push(upload), expected.last());
    QCOMPARE(fixture.status().messages(), expected);
    QCOMPARE(readFile(stagingPath()), PreviousStaging);
    QCOMPARE(tmpEntries(), QStringList { QFileInfo(stagingPath()).fileName() });
    QVERIFY2(UpdaterRecords::waitUntilNoneRuns(), "an updater still runs");
    // No refused upload may reach the updater.
    QVERIFY2(UpdaterRecords::read().isEmpty(), "the updater was started");

    // The next upload starts from an empty buffer.
    QCOMPARE(fixture.push(QtPackage::make(Identity, "next")), QLatin1String(Tav::Status::Ok));
}

void tst_Service::identity_data()
{
    // identityFile is the identity file's content; instrument is the name the package carries.
    QTest::addColumn<QByteArray>("identityFile");
    QTest::addColumn<QString>("instrument");
    QTest::addColumn<QString>("expected");

    const QString ok = QLatin1String(Tav::Status::Ok);
    const QString wrong = QLatin1String(Tav::Status::WrongInstrument);
    QTest::newRow("the line feed is part of the identity")
            << QByteArray("A17\n") << QStringLiteral("A17\n") << ok;
    QTest::newRow("a name without the line feed is refused")
            << QByteArray("A17\n") << QStringLiteral("A17") << wrong;
    QTest::newRow("CR LF is kept whole")
            << QByteArray("A17\r\n") << QStringLiteral("A17\r\n") << ok;
    QTest::newRow("CR LF is not read as LF")
            << QByteArray("A17\r\n") << QStringLiteral("A17\n") << wrong;
    QTest::newRow("a file without a line feed") << QByteArray("A17") << QStringLiteral("A17") << ok;
    // Five bytes "A1", NUL, "7", LF: reading stops at the NUL, so the identity is "A1".
    QTest::newRow("the identity ends before a NUL byte") << QByteArray("A1\0"
                                                                       "7\n",
                                                                       5)
                                                         << QStringLiteral("A1") << ok;
    // The file holds é t é LF in Latin-1 bytes; the package names the same characters, given here
    // as UTF-8 source decoded into a QString.
    QTest::newRow("bytes are read as Latin-1")
            << QByteArray("\xE9t\xE9\n") << QString::fromUtf8("\xC3\xA9t\xC3\xA9\n") << ok;
    QTest::newRow("the comparison is case-sensitive")
            << QByteArray("A17\n") << QStringLiteral("a17\n") << wrong;
    QTest::newRow("only the first line counts")
            << QByteArray("A17\nB22\n") << QStringLiteral("B22\n") << wrong;
    QTest::newRow("the first line of several")
            << QByteArray("A17\nB22\n") << QStringLiteral("A17\n") << ok;
    // The null QByteArray is the case these rows call no identity file: an empty or null name
    // passes, any real name is refused.
    QTest::newRow("no identity file: an empty name passes")
            << QByteArray() << QStringLiteral("") << ok;
    QTest::newRow("no identity file: a null name passes") << QByteArray() << QString() << ok;
    QTest::newRow("no identity file: a real name is refused")
            << QByteArray() << QStringLiteral("A17\n") << wrong;
    // QByteArray("") is empty but not null, so the file exists; being empty, it counts as no
    // identity.
    QTest::newRow("an empty identity file is no identity") << QByteArray("") << QString() << ok;
}

void tst_Service::identity()
{
    QFETCH(QByteArray, identityFile);
    QFETCH(QString, instrument);
    QFETCH(QString, expected);

    ServiceFixture::Setup setup;
    setup.identity = identityFile;
    QVERIFY2(fixture.start(setup), qPrintable(fixture.failure()));
    QCOMPARE(fixture.push(QtPackage::make(instrument, "payload")), expected);
}

void tst_Service::identityFileCreatedAfterStart_data()
{
    QTest::addColumn<QString>("instrument");
    QTest::addColumn<QString>("expected");
    QTest::newRow("the instrument's own package is installed")
            << Identity << QString::fromLatin1(Tav::Status::Ok);
    QTest::newRow("a package that names no instrument is refused")
            << QString() << QString::fromLatin1(Tav::Status::WrongInstrument);
}

// A partition mounted after the service started: the identity that appeared judges the very next
// upload, because it is read again when a sender connects while it is still missing.
void tst_Service::identityFileCreatedAfterStart()
{
    QFETCH(QString, instrument);
    QFETCH(QString, expected);

    ServiceFixture::Setup setup;
    // Explicitly null, so the service starts with no identity file.
    setup.identity = QByteArray();
    QVERIFY2(fixture.start(setup), qPrintable(fixture.failure()));
    // The file's folder may not exist yet, as with a partition mounted later.
    QVERIFY(QDir().mkpath(QFileInfo(ServiceFixture::identityPath()).path()));
    QVERIFY(writeFile(ServiceFixture::identityPath(), Identity.toLatin1()));

    // With an identity in place, even a package naming no instrument is refused, unlike when no
    // identity exists.
    QCOMPARE(fixture.push(QtPackage::make(instrument, "payload")), expected);
    // Once read, it stays, even if the file goes away.
    QVERIFY(QFile::remove(ServiceFixture::identityPath()));
    // After the file is removed, the same verdict shows the identity read before is kept.
    QCOMPARE(fixture.push(QtPackage::make(instrument, "payload")), expected);
}

void tst_Service::toolBoard_data()
{
    // marker is laid out before any package, before is an optional first push (null for none),
    // change is done after it, and upload is judged last.
    QTest::addColumn<QString>("marker");
    QTest::addColumn<QByteArray>("before");
    QTest::addColumn<QString>("change");
    QTest::addColumn<QByteArray>("upload");
    QTest::addColumn<QString>("expected");

    const QString ok = QLatin1String(Tav::Status::Ok);
    const QString wrong = QLatin1String(Tav::Status::WrongInstrument);
    const QByteArray own = QtPackage::make(Identity, "payload");
    const QByteArray other = QtPackage::make(QStringLiteral("B22\n"), "payload");
    const QByteArray garbage = "not a package";

    QTest::newRow("a marker file accepts another instrument")
            << "file" << QByteArray() << "none" << other << ok;
    QTest::newRow("a marker directory accepts another instrument")
            << "directory" << QByteArray() << "none" << other << ok;
    QTest::newRow("a dangling marker link is no marker")
            << "dangling link" << QByteArray() << "none" << other << wrong;
    // The marker is looked for at the first package, so one created after it has no effect.
    QTest::newRow("a marker created after the first package has no effect")
            << "none" << own << "create" << other << wrong;
    QTest::newRow("a marker removed after it was seen stays in effect")
            << "file" << other << "remove" << other << ok;
    // Garbage that never decodes as a package does not count as the first package; the marker
    // created after it still takes effect.
    QTest::newRow("a corrupted upload does not look for the marker")
            << "none" << garbage << "create" << other << ok;
    // A marker lifts the instrument check only: a digest of other bytes is still refused.
    QTest::newRow("tool-board mode still checks the digest")
            << "file" << QByteArray() << "none"
            << QtPackage::make(QStringLiteral("B22\n"), "payload", QtPackage::md5("other"))
            << QString::fromLatin1(Tav::Status::WrongHash);
}

void tst_Service::toolBoard()
{
    QFETCH(QString, marker);
    QFETCH(QByteArray, before);
    QFETCH(QString, change);
    QFETCH(QByteArray, upload);
    QFETCH(QString, expected);

    ServiceFixture::Setup setup;
    QVERIFY2(fixture.start(setup), qPrintable(fixture.failure()));
    // The marker is looked for at the first package, so laying it out now counts as at start-up.
    const QString markerPath = toolBoardMarkerIn(setup.options.workingDirectory);
    if (marker == QLatin1String("file"))
        QVERIFY(writeFile(markerPath, ""));
    else if (marker == QLatin1String("directory"))
        QVERIFY(QDir().mkpath(markerPath));
    else if (marker == QLatin1String("dangling link"))
        QVERIFY(QFile::link(QStringLiteral("/mnt/nowhere"), markerPath));

    // Null rows push nothing first; "garbage" is not null, so it is pushed. Only a final status is
    // required, whatever it is.
    if (!before.isNull())
        QVERIFY(Tav::Status::isFinal(fixture.push(before)));
    if (change == QLatin1String("create"))
        QVERIFY(writeFile(markerPath, ""));
    else if (change == QLatin1String("remove"))
        QVERIFY(QFile::remove(markerPath));
    QCOMPARE(fixture.push(upload), expected);
}

void tst_Service::secondSenderRefusedWhileUploadOpen()
{
    QVERIFY2(fixture.start(), qPrintable(fixture.failure()));
    // 64 KiB of random payload, so after 1000 bytes the upload is still open.
    const QByteArray package = QtPackage::make(Identity, QtPackage::randomBytes(64 * 1024, 3));

    QTcpSocket first;
    QVERIFY2(startUpload(first, package.left(1000)), qPrintable(first.errorString()));
    // Connected and Updating are both heard, so the service has taken the first connection before
    // the second sender tries.
    QVERIFY(fixture.status().waitForMessages(2));

    QVERIFY2(connectionRefused(), "a second sender was accepted while an upload was open");
    // The refusal holds for IPv6 senders too.
    QVERIFY2(connectionRefused(QHostAddress::LocalHostIPv6), "a second IPv6 sender was accepted");

    first.write(package.mid(1000));
    first.disconnectFromHost();
    QVERIFY(fixture.status().waitForFinal());
    QCOMPARE(fixture.status().lastMessage(), QLatin1String(Tav::Status::Ok));

    // Once the first upload ends, a new sender is accepted again.
    QCOMPARE(fixture.push(package), QLatin1String(Tav::Status::Ok));
}

void tst_Service::uploadInManyPieces()
{
    QVERIFY2(fixture.start(), qPrintable(fixture.failure()));
    const QByteArray payload = QtPackage::randomBytes(200 * 1024, 5);
    Upload pieces;
    // 997-byte pieces with a 1 ms pause put the piece boundaries at uneven offsets over roughly
    // 206 writes for the 200 KiB payload.
    pieces.pieceSize = 997;
    pieces.pauseMs = 1;

    QCOMPARE(fixture.push(QtPackage::make(Identity, payload), pieces),
             QLatin1String(Tav::Status::Ok));
    QCOMPARE(fixture.status().messages(),
             statuses({ Tav::Status::Connected, Tav::Status::Updating, Tav::Status::Ok }));
    QCOMPARE(readFile(stagingPath()), payload);
}

// Reset once the service has taken the connection: a sender reset before that is gone before the
// service learns its address, and hears nothing.
void tst_Service::senderResetsMidUpload()
{
    QVERIFY2(fixture.start(), qPrintable(fixture.failure()));
    QVERIFY(writeFile(stagingPath(), PreviousStaging));
    const QByteArray package = QtPackage::make(Identity, QtPackage::randomBytes(256 * 1024, 9));

    QTcpSocket sender;
    QVERIFY2(startUpload(sender, package.left(package.size() / 2)),
             qPrintable(sender.errorString()));
    QVERIFY(fixture.status().waitForMessages(2));
    // A zero linger time makes the close send RST instead of FIN.
    const linger abortive { 1, 0 };
    QCOMPARE(::setsockopt(int(sender.socketDescriptor()), SOL_SOCKET, SO_LINGER, &abortive,
                          sizeof abortive),
             0);
    // The abort closes the socket while half the package is sent; the service must report
    // CorruptedData and keep the earlier staging.
    sender.abort();
    QVERIFY(fixture.status().waitForFinal());
    QCOMPARE(fixture.status().messages(),
             statuses({ Tav::Status::Connected, Tav::Status::Updating,
                        Tav::Status::CorruptedData }));
    QCOMPARE(readFile(stagingPath()), PreviousStaging);
    // The service accepts a fresh upload after the reset one.
    QCOMPARE(fixture.push(package), QLatin1String(Tav::Status::Ok));
}

void tst_Service::senderAddressFamilies_data()
{
    // The local address the sender connects to, IPv4 or IPv6 loopback.
    QTest::addColumn<QHostAddress>("server");
    QTest::newRow("IPv4 sender") << QHostAddress(QHostAddress::LocalHost);
    QTest::newRow("IPv6 sender") << QHostAddress(QHostAddress::LocalHostIPv6);
}

void tst_Service::senderAddressFamilies()
{
    QFETCH(QHostAddress, server);
    QVERIFY2(fixture.start(), qPrintable(fixture.failure()));
    Upload how;
    how.server = server;
    QCOMPARE(fixture.push(QtPackage::make(Identity, "payload"), how),
             QLatin1String(Tav::Status::Ok));
    QCOMPARE(fixture.status().messages(),
             statuses({ Tav::Status::Connected, Tav::Status::Updating, Tav::Status::Ok }));
}

void tst_Service::twoSendersInTurnGetTheirOwnReports()
{
    QVERIFY2(fixture.start(), qPrintable(fixture.failure()));
    // The fixture's listener is closed so that the two listeners below can each take the status
    // port on their own address.
    fixture.status().close();

    // Two hosts: the whole of 127/8 is local, so each sender and its listener has an address.
    const QHostAddress hostA(QStringLiteral("127.0.0.1"));
    const QHostAddress hostB(QStringLiteral("127.0.0.2"));
    StatusListener listenerA;
    StatusListener listenerB;
    QVERIFY2(listenerA.listen(hostA), qPrintable(listenerA.errorString()));
    QVERIFY2(listenerB.listen(hostB), qPrintable(listenerB.errorString()));

    Upload fromA;
    // The address each sender connects from, which the service uses to find where to send that
    // sender's statuses.
    fromA.from = hostA;
    Upload fromB;
    fromB.from = hostB;
    QString error;
    QVERIFY2(sendUpload(QtPackage::make(Identity, "for A"), fromA, &error), qPrintable(error));
    QVERIFY(listenerA.waitForFinal());
    // Only one upload is served at a time, so B waits until the service listens again.
    QVERIFY(QTest::qWaitFor([] { return ServiceProcess::isUploadPortListening(); }, 5000));
    QVERIFY2(sendUpload(QtPackage::make(QStringLiteral("B22\n"), "for B"), fromB, &error),
             qPrintable(error));
    QVERIFY(listenerB.waitForFinal());

    // Each listener hears only its own sender's outcome: Ok for A, WrongInstrument for B's other
    // instrument.
    QCOMPARE(listenerA.messages(),
             statuses({ Tav::Status::Connected, Tav::Status::Updating, Tav::Status::Ok }));
    QCOMPARE(listenerB.messages(),
             statuses({ Tav::Status::Connected, Tav::Status::Updating,
                        Tav::Status::WrongInstrument }));
}

void tst_Service::statusesComeFromTheAddressTheSenderReached_data()
{
    // Picks one of the instrument's two addresses: 2 is the one it starts with, 3 the one added
    // below.
    QTest::addColumn<int>("host");
    QTest::newRow("its first address") << 2;
    QTest::newRow("its second address") << 3;
}

// A sender listens for the statuses from the address it connected to; on an instrument with two
// addresses the system alone would send them all from the first.
void tst_Service::statusesComeFromTheAddressTheSenderReached()
{
    QFETCH(int, host);
    // The instrument is a service of its own; the fixture's would hold the status port.
    fixture.service().stop();
    fixture.status().close();
    NamespacedInstrument instrument(21, identityFileBytes());
    QVERIFY2(instrument.start(), qPrintable(instrument.failure()));
    QString error;
    QVERIFY2(instrument.addAddress(3, &error), qPrintable(error));
    StatusListener listener;
    QVERIFY2(listener.listen(), qPrintable(listener.errorString()));

    Upload how;
    // The sender connects to the chosen address; the statuses must come back from that same one.
    how.server = QHostAddress(instrument.address(host));
    QVERIFY2(sendUpload(QtPackage::make(Identity, "payload"), how, &error), qPrintable(error));
    QVERIFY(listener.waitForFinal());
    QCOMPARE(listener.messages(),
             statuses({ Tav::Status::Connected, Tav::Status::Updating, Tav::Status::Ok }));
    const QHostAddress reached(instrument.address(host));
    // ConvertV4MappedToIPv4 makes an IPv4-mapped IPv6 sender compare equal to the plain IPv4
    // address.
    for (const QHostAddress &sender : listener.senders())
        QVERIFY2(sender.isEqual(reached, QHostAddress::ConvertV4MappedToIPv4),
                 qPrintable(sender.toString()));
}

// A staging file that cannot be written: the sender learns why, unless the checks refuse the
// package, whose verdicts win. The payload is staged while it arrives, before the checks have run,
// so no partial file may stay behind, and the file staged before stays as it was.
void tst_Service::stagingFailures_data()
{
    QTest::addColumn<qint64>("tmpSize");
    QTest::addColumn<int>("tmpMode");
    QTest::addColumn<int>("uid");
    QTest::addColumn<QByteArray>("upload");
    // Sending in 64 KiB pieces makes the service write into /tmp before the package's checks have
    // run.
    QTest::addColumn<int>("pieceSize");
    QTest::addColumn<QString>("expected");

    const int nobody = 65534;
    const qint64 oneMiB = 1024 * 1024;
    const auto packageOf = [](int payloadSize) {
        return QtPackage::make(Identity, QtPackage::randomBytes(payloadSize, 11));
    };
    // Run as nobody with /tmp at mode 0755, so the service cannot create the staging file.
    QTest::newRow("an unprivileged service with /tmp not writable")
            << qint64(0) << 0755 << nobody << packageOf(1000) << 0
            << QStringLiteral("Permission denied");
    // A 2 MiB payload cannot fit in a 1 MiB /tmp.
    QTest::newRow("/tmp fills up while the payload is written")
            << oneMiB << 01777 << -1 << packageOf(2 * 1024 * 1024) << 0
            << QStringLiteral("No space left on device");
    // The payload is 1024 * 1024 - 2048 = 1046528 bytes, 2 KiB less than /tmp's size, so space
    // runs out late rather than at the first write.
    QTest::newRow("/tmp fills up after a short first write")
            << oneMiB << 01777 << -1 << packageOf(1024 * 1024 - 2048) << 0
            << QStringLiteral("No space left on device");

    const QByteArray payload = QtPackage::randomBytes(3 * 1024 * 1024, 5);
    QByteArray damagedAfterPayload = QtPackage::make(Identity, payload);
    // The byte two from the end has bit 0x40 toggled, so the damage lies after the whole payload
    // has been decompressed.
    const int checksumByte = damagedAfterPayload.size() - 2;
    damagedAfterPayload[checksumByte] = char(damagedAfterPayload.at(checksumByte) ^ 0x40);
    const int piece = 64 * 1024;
    // With /tmp full, the check's verdict still wins over "No space left on device".
    QTest::newRow("full /tmp, another instrument")
            << oneMiB << 01777 << -1 << QtPackage::make(QStringLiteral("B22\n"), payload) << piece
            << QString::fromLatin1(Tav::Status::WrongInstrument);
    QTest::newRow("full /tmp, a wrong digest")
            << oneMiB << 01777 << -1 << QtPackage::make(Identity, payload, QtPackage::md5("x"))
            << piece << QString::fromLatin1(Tav::Status::WrongHash);
    QTest::newRow("full /tmp, the stream damaged after the payload")
            << oneMiB << 01777 << -1 << damagedAfterPayload << piece
            << QString::fromLatin1(Tav::Status::CorruptedData);
    // An empty digest with an unwritable /tmp: the sender hears WrongHash, not "Permission
    // denied".
    QTest::newRow("/tmp not writable, a wrong digest")
            << qint64(0) << 0755 << nobody << QtPackage::make(Identity, payload, QByteArray())
            << piece << QString::fromLatin1(Tav::Status::WrongHash);
}

void tst_Service::stagingFailures()
{
    QFETCH(qint64, tmpSize);
    QFETCH(int, tmpMode);
    QFETCH(int, uid);
    QFETCH(QByteArray, upload);
    QFETCH(int, pieceSize);
    QFETCH(QString, expected);

    QVERIFY2(startWithPreviousStaging(tmpSize, tmpMode, uid), qPrintable(fixture.failure()));

    Upload how;
    how.pieceSize = pieceSize;
    // A staging error is reported to the sender as its error text, such as "Permission denied".
    QCOMPARE(fixture.push(upload, how), expected);
    // No partial file stays behind, and the package staged before is unchanged.
    QCOMPARE(readFile(stagingPath()), PreviousStaging);
    QCOMPARE(tmpEntries(), QStringList { QFileInfo(stagingPath()).fileName() });
    QVERIFY2(UpdaterRecords::waitUntilNoneRuns(), "an updater still runs");
    QVERIFY2(UpdaterRecords::read().isEmpty(), "the updater was started");
}

void tst_Service::plantedLinkIsReplacedNotFollowed()
{
    QVERIFY2(fixture.start(), qPrintable(fixture.failure()));
    // The target lies in /mnt, outside /tmp, so any write to it would have gone through the link.
    const QString victim = QStringLiteral("/mnt/precious");
    QVERIFY(writeFile(victim, "must stay as it is"));
    // The staging path is made a link to the target before the upload.
    QVERIFY(QFile::link(victim, stagingPath()));

    QCOMPARE(fixture.push(QtPackage::make(Identity, "payload")), QLatin1String(Tav::Status::Ok));
    QCOMPARE(readFile(victim), QByteArray("must stay as it is"));
    const QFileInfo staged(stagingPath());
    // The link was replaced by a regular file, and the target kept its content.
    QVERIFY2(!staged.isSymLink() && staged.isFile(), "the staging file is not a regular file");
    QCOMPARE(readFile(stagingPath()), QByteArray("payload"));
}

void tst_Service::stagedFileModeFollowsUmask_data()
{
    QTest::addColumn<int>("umask");
    QTest::addColumn<int>("mode");
    QTest::addColumn<bool>("unnamedFiles");
    // The expected mode is 0666 with the umask's bits and 022 cleared: umask 027 gives 0640, while
    // umask 0 or 002 still gives 0644.
    QTest::newRow("umask 022") << 022 << 0644 << true;
    QTest::newRow("umask 077") << 077 << 0600 << true;
    QTest::newRow("umask 027") << 027 << 0640 << true;
    // Whatever the umask, nobody but the service may rewrite the verified payload.
    QTest::newRow("umask 0: never writable by others") << 0 << 0644 << true;
    QTest::newRow("umask 002: never writable by the group") << 002 << 0644 << true;
    QTest::newRow("umask 077, /tmp without unnamed files") << 077 << 0600 << false;
    QTest::newRow("umask 0, /tmp without unnamed files") << 0 << 0644 << false;
}

void tst_Service::stagedFileModeFollowsUmask()
{
    QFETCH(int, umask);
    QFETCH(int, mode);
    QFETCH(bool, unnamedFiles);
    if (!unnamedFiles && !ServiceProcess::canRefuseUnnamedFiles())
        QSKIP("no seccomp filter for this architecture");
    ServiceFixture::Setup setup;
    setup.options.umask = umask;
    setup.options.withoutUnnamedFiles = !unnamedFiles;
    QVERIFY2(fixture.start(setup), qPrintable(fixture.failure()));

    const QByteArray payload = QtPackage::randomBytes(300 * 1024, 12);
    QCOMPARE(fixture.push(QtPackage::make(Identity, payload)), QLatin1String(Tav::Status::Ok));
    QCOMPARE(readFile(stagingPath()), payload);
    QCOMPARE(tmpEntries(), QStringList { QFileInfo(stagingPath()).fileName() });
    struct stat info = {};
    QCOMPARE(::stat(QFile::encodeName(stagingPath()).constData(), &info), 0);
    QCOMPARE(int(info.st_mode & 07777), mode);
}

void tst_Service::stagingFileIsPrivateWhileItArrives_data()
{
    addStagingFileKinds();
}

// Open for writing by others while it arrives, a file could be rewritten through that descriptor
// after the checks: it is the service's alone until it is complete.
void tst_Service::stagingFileIsPrivateWhileItArrives()
{
    QFETCH(bool, unnamedFiles);
    if (!unnamedFiles && !ServiceProcess::canRefuseUnnamedFiles())
        QSKIP("no seccomp filter for this architecture");
    ServiceFixture::Setup setup;
    // Umask 0 is the most open, so a mode of 0600 seen while the file arrives cannot come from the
    // umask.
    setup.options.umask = 0;
    setup.options.withoutUnnamedFiles = !unnamedFiles;
    QVERIFY2(fixture.start(setup), qPrintable(fixture.failure()));
    const QByteArray payload = QtPackage::randomBytes(1024 * 1024, 14);
    const QByteArray package = QtPackage::make(Identity, payload);

    QTcpSocket sender;
    QVERIFY2(startUpload(sender, package.left(package.size() / 2)),
             qPrintable(sender.errorString()));
    QString descriptor;
    QVERIFY2(QTest::qWaitFor(
                     [&] {
                         descriptor = stagingDescriptor(fixture.service());
                         return !descriptor.isEmpty();
                     },
                     10000),
             "the service staged nothing");
    // Checked through the service's own descriptor, so an unnamed file can be checked too.
    QCOMPARE(modeOf(descriptor), 0600);

    sender.write(package.mid(package.size() / 2));
    sender.disconnectFromHost();
    QVERIFY(fixture.status().waitForFinal());
    QCOMPARE(fixture.status().lastMessage(), QLatin1String(Tav::Status::Ok));
    QCOMPARE(readFile(stagingPath()), payload);
    // Once complete, the staged file gets 0644, the mode umask 0 yields.
    QCOMPARE(modeOf(stagingPath()), 0644);
}

void tst_Service::whatIsNoFileAtTheStagingPathIsMovedAside_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("words");
    QTest::newRow("another user's directory, with a file in it")
            << QStringLiteral("directory") << QStringLiteral("a directory");
    QTest::newRow("an empty directory")
            << QStringLiteral("empty directory") << QStringLiteral("a directory");
    QTest::newRow("a FIFO") << QStringLiteral("fifo") << QStringLiteral("a FIFO");
}

// A local user must not block every update by putting something at the staging path: it is moved
// aside to a fresh name in /tmp, whole, and the service says so once.
void tst_Service::whatIsNoFileAtTheStagingPathIsMovedAside()
{
    QFETCH(QString, kind);
    QFETCH(QString, words);
    ServiceFixture::Setup setup;
    // The move is reported on standard error, which is captured here.
    setup.options.captureStandardError = true;
    QVERIFY2(fixture.start(setup), qPrintable(fixture.failure()));
    const QByteArray name = QFile::encodeName(stagingPath());
    const int nobody = 65534;
    if (kind == QLatin1String("fifo")) {
        // A FIFO at the staging path, mode 0644.
        QCOMPARE(::mkfifo(name.constData(), 0644), 0);
    } else {
        QVERIFY(QDir().mkpath(stagingPath()));
        if (kind == QLatin1String("directory"))
            QVERIFY(writeFile(stagingPath() + QLatin1String("/theirs"), "their file"));
    }
    // Owned by nobody, so the entry belongs to another user; lchown acts on the entry itself.
    QCOMPARE(::lchown(name.constData(), nobody, nobody), 0);

    const QByteArray payload = QByteArrayLiteral("firmware image 2.0");
    QCOMPARE(fixture.push(QtPackage::make(Identity, payload)), QLatin1String(Tav::Status::Ok));
    QCOMPARE(readFile(stagingPath()), payload);
    QVERIFY2(UpdaterRecords::waitFor(1), "the updater was not started");

    // The moved entry gets a fresh name starting "xTavServer.moved." in /tmp.
    const QStringList aside
            = tmpEntries().filter(QRegularExpression(QStringLiteral("^xTavServer\\.moved\\.")));
    QCOMPARE(aside.size(), 1);
    const QString asidePath = QLatin1String("/tmp/") + aside.first();
    const QFileInfo moved(asidePath);
    // Still owned by nobody, so it was moved whole rather than recreated.
    QCOMPARE(moved.ownerId(), uint(nobody));
    if (kind == QLatin1String("fifo"))
        QCOMPARE(int(moved.isFile() || moved.isDir()), 0);
    else
        QVERIFY(moved.isDir());
    if (kind == QLatin1String("directory"))
        QCOMPARE(readFile(asidePath + QLatin1String("/theirs")), QByteArray("their file"));
    const QString line = QStringLiteral("tavServer: moved %1 that was at %2 aside to %3")
                                 .arg(words, stagingPath(), asidePath);
    QVERIFY(QTest::qWaitFor([&] { return fixture.service().standardErrorLines().contains(line); },
                            5000));
    // Exactly one line mentions " aside to ", so the service reports the move once.
    QCOMPARE(fixture.service().standardErrorLines().filter(QStringLiteral(" aside to ")),
             QStringList { line });
}

// A local user without privileges who makes the staging path a directory again as soon as it is
// moved aside: every upload is still staged. The updater removes the staged file after each one,
// so the name is free for the loop again.
void tst_Service::aUserRecreatingADirectoryCannotBlockStaging()
{
    QVERIFY2(fixture.start(), qPrintable(fixture.failure()));
    const QByteArray name = QFile::encodeName(stagingPath());
    // The staging path must be free before the loop starts making directories there.
    QVERIFY(QFile::remove(stagingPath()) || !QFileInfo::exists(stagingPath()));
    const pid_t loop = ::fork();
    QVERIFY(loop >= 0);
    if (loop == 0) {
        // The group is dropped before the user, as setgid would fail once the process is no longer
        // root; if either fails the child exits at once.
        if (::setgid(65534) != 0 || ::setuid(65534) != 0)
            ::_exit(1);
        for (;;)
            ::mkdir(name.constData(), 0755);
    }
    // Kills and reaps the loop on every way out of the test, including a failed check's early
    // return.
    const auto stopLoop = qScopeGuard([loop] {
        ::kill(loop, SIGKILL);
        ::waitpid(loop, nullptr, 0);
    });
    // Waits until the directory exists, so the first upload already meets one.
    QVERIFY(QTest::qWaitFor([&] { return QFileInfo(stagingPath()).isDir(); }, 5000));

    for (int upload = 0; upload < 30; ++upload) {
        const QByteArray payload = "firmware image 3." + QByteArray::number(upload);
        QCOMPARE(fixture.push(QtPackage::make(Identity, payload)), QLatin1String(Tav::Status::Ok));
        QCOMPARE(readFile(stagingPath()), payload);
        // Frees the name again, as the updater does after each upload.
        QVERIFY(QFile::remove(stagingPath()));
    }
}

void tst_Service::fileSizeLimit_data()
{
    addStagingFileKinds();
}

// A payload past the service's file-size limit (LimitFSIZE=, prlimit --fsize) is a staging error
// that the sender hears, not a signal that ends the service.
void tst_Service::fileSizeLimit()
{
    QFETCH(bool, unnamedFiles);
    if (!unnamedFiles && !ServiceProcess::canRefuseUnnamedFiles())
        QSKIP("no seccomp filter for this architecture");
    ServiceFixture::Setup setup;
    setup.options.withoutUnnamedFiles = !unnamedFiles;
    QVERIFY2(fixture.start(setup), qPrintable(fixture.failure()));
    QVERIFY(writeFile(stagingPath(), PreviousStaging));
    ServiceProcess &service = fixture.service();
    // The limit is set on the running service: 256 KiB, far below the 1 MiB payload.
    QVERIFY2(service.setLimit(RLIMIT_FSIZE, 256 * 1024), qPrintable(service.failure()));

    const QByteArray large = QtPackage::make(Identity, QtPackage::randomBytes(1024 * 1024, 15));
    // The status carries the system's text for EFBIG.
    QCOMPARE(fixture.push(large), QStringLiteral("File too large"));
    // The service is still running: the oversized write did not end it by SIGXFSZ.
    QCOMPARE(service.state(), QProcess::Running);
    // No partial file remains, and the earlier staging is intact.
    QCOMPARE(tmpEntries(), QStringList { QFileInfo(stagingPath()).fileName() });
    QCOMPARE(readFile(stagingPath()), PreviousStaging);
    QVERIFY2(UpdaterRecords::waitUntilNoneRuns(), "an updater still runs");
    QVERIFY2(UpdaterRecords::read().isEmpty(), "the updater was started");

    // Below the limit all goes on, and the updater may die of its own limit as usual.
    QCOMPARE(fixture.push(QtPackage::make(Identity, "small")), QLatin1String(Tav::Status::Ok));
    QVERIFY2(UpdaterRecords::waitFor(1), "the updater was not started");
    // The updater gets SIGXFSZ at its default disposition.
    QCOMPARE(UpdaterRecords::read().first().sigxfsz, QStringLiteral("default"));
}

// Started with nothing on descriptors 0, 1 and 2, the service must not let its sockets take those
// numbers, where what it prints would reach a sender's connection.
void tst_Service::startedWithStandardChannelsClosed()
{
    ServiceFixture::Setup setup;
    // The service starts with descriptors 0, 1 and 2 closed.
    setup.options.standardChannelsClosed = true;
    QVERIFY2(fixture.start(setup), qPrintable(fixture.failure()));
    QCOMPARE(fixture.push(QtPackage::make(Identity, "payload")), QLatin1String(Tav::Status::Ok));
    // After an upload, each of them points at /dev/null rather than at a socket.
    for (int fd = 0; fd <= 2; ++fd) {
        const QString target = QFile::symLinkTarget(
                QStringLiteral("/proc/%1/fd/%2").arg(fixture.service().processId()).arg(fd));
        QVERIFY2(target == QLatin1String("/dev/null"),
                 qPrintable(QStringLiteral("descriptor %1 is %2").arg(fd).arg(target)));
    }
}

// Under a tasks or address-space limit the second thread cannot be had: the upload must still end,
// hashed and staged on the reading thread, and the service must take the next one.
void tst_Service::payloadThreadThatCannotStart()
{
    // Under an emulator the tasks limit of 1 would already be used up.
    if (!ServiceProcess::emulatorCommand().isEmpty())
        QSKIP("the emulator starts threads of its own before the service runs");
    // A user of its own, so that its tasks limit counts the service alone: its one thread, and
    // not one more.
    const int user = 61234;
    ServiceFixture::Setup setup;
    setup.options.uid = user;
    setup.options.gid = user;
    // With its own user and a tasks limit of 1, no second thread can be started.
    setup.options.tasksLimit = 1;
    setup.options.captureStandardError = true;
    QVERIFY2(fixture.start(setup), qPrintable(fixture.failure()));
    ServiceProcess &service = fixture.service();

    const QByteArray payload = QtPackage::randomBytes(2 * 1024 * 1024, 16);
    // Two uploads show the service goes on serving after the thread could not start.
    for (int upload = 0; upload < 2; ++upload) {
        QCOMPARE(fixture.push(QtPackage::make(Identity, payload)), QLatin1String(Tav::Status::Ok));
        QCOMPARE(readFile(stagingPath()), payload);
    }
    QCOMPARE(service.state(), QProcess::Running);
    const QString line = QStringLiteral("tavServer: cannot start the payload's thread; the payload "
                                        "is hashed and staged on the reading thread");
    // Exactly one matching warning appears over the two uploads, in this wording.
    QCOMPARE(service.standardErrorLines().filter(QStringLiteral("payload's thread")),
             QStringList { line });
}

void tst_Service::updaterOnlyFromAbsolutePathEntries()
{
    ServiceFixture::Setup setup;
    // With no updater directory, PATH alone decides which updater would be run.
    setup.options.updaterDirectory.clear();
    // "." on PATH and an updater in the working directory: neither may be run.
    setup.options.extraEnvironment.insert(QStringLiteral("PATH"),
                                          QStringLiteral("/usr/bin:/bin:.:"));
    // The copy goes between prepare and startService, so the updater program already sits in the
    // working directory when the service starts.
    QVERIFY2(fixture.prepare(setup), qPrintable(fixture.failure()));
    QVERIFY(QFile::copy(UpdaterRecords::program(),
                        setup.options.workingDirectory + QLatin1Char('/')
                                + QLatin1String(Tav::UpdaterProgram)));
    QVERIFY2(fixture.startService(setup.options), qPrintable(fixture.failure()));

    // The upload still succeeds; only starting the updater is refused.
    QCOMPARE(fixture.push(QtPackage::make(Identity, "payload")), QLatin1String(Tav::Status::Ok));
    QVERIFY2(UpdaterRecords::waitUntilNoneRuns(), "an updater still runs");
    QVERIFY2(UpdaterRecords::read().isEmpty(),
             "an updater outside PATH's absolute folders was run");
}

// Warnings go to standard error; a pipe whose reader has gone must not end the service between
// staging and the final status (here the warning that no updater is on PATH).
void tst_Service::standardErrorWithoutReader()
{
    ServiceFixture::Setup setup;
    setup.options.updaterDirectory.clear();
    // A PATH without any updater, so the service prints its warning.
    setup.options.extraEnvironment.insert(QStringLiteral("PATH"), QStringLiteral("/usr/bin:/bin"));
    // Standard error goes to a pipe whose reader has already gone.
    setup.options.standardErrorReaderGone = true;
    QVERIFY2(fixture.start(setup), qPrintable(fixture.failure()));

    // The second upload shows the service lived through the first warning's write.
    for (const QByteArray &payload : { QByteArray("first"), QByteArray("second") }) {
        QCOMPARE(fixture.push(QtPackage::make(Identity, payload)), QLatin1String(Tav::Status::Ok));
        QCOMPARE(readFile(stagingPath()), payload);
    }
    QCOMPARE(fixture.service().state(), QProcess::Running);
}

void tst_Service::signalDuringUpload_data()
{
    QTest::addColumn<int>("signalNumber");
    QTest::addColumn<bool>("unnamedFiles");
    // Each catchable signal gets a row for each staging kind.
    for (const bool unnamed : { true, false }) {
        const char *where = unnamed ? "" : ", /tmp without unnamed files";
        for (const int signalNumber :
             { SIGTERM, SIGINT, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM })
            QTest::addRow("SIG%s%s", sigabbrev_np(signalNumber), where) << signalNumber << unnamed;
    }
    // Only a file without a name survives what no handler can see.
    QTest::newRow("SIGKILL") << int(SIGKILL) << true;
}

// "/tmp" is RAM on the instrument: a service stopped in the middle of an upload must leave no
// partial file there, and must still end as killed by that signal, which is what its starter sees.
void tst_Service::signalDuringUpload()
{
    QFETCH(int, signalNumber);
    QFETCH(bool, unnamedFiles);
    if (!unnamedFiles && !ServiceProcess::canRefuseUnnamedFiles())
        QSKIP("no seccomp filter for this architecture");

    ServiceFixture::Setup setup;
    setup.options.withoutUnnamedFiles = !unnamedFiles;
    QVERIFY2(fixture.start(setup), qPrintable(fixture.failure()));
    QVERIFY(writeFile(stagingPath(), PreviousStaging));
    const QByteArray package = QtPackage::make(Identity, QtPackage::randomBytes(1024 * 1024, 13));

    QTcpSocket sender;
    QVERIFY2(startUpload(sender, package.left(package.size() / 2)),
             qPrintable(sender.errorString()));
    ServiceProcess &service = fixture.service();
    // Polls the service's open files until a staging file in /tmp is open, so the signal lands
    // mid-upload.
    QVERIFY2(QTest::qWaitFor(
                     [&] {
                         const QStringList open = service.openFiles();
                         for (const QString &target : open) {
                             if (isStagedInTmp(target))
                                 return true;
                         }
                         return false;
                     },
                     10000),
             "the service staged nothing");
    QVERIFY2(tmpEntries().size() == (unnamedFiles ? 1 : 2),
             qPrintable(tmpEntries().join(QLatin1Char(' ')) + QLatin1String(" | ")
                        + service.openFiles().join(QLatin1Char(' '))));

    // The signal is sent while half the package is still unsent.
    QCOMPARE(::kill(pid_t(service.processId()), signalNumber), 0);
    QVERIFY(service.waitForFinished(10000));
    // It must end as killed by that signal, with the exit code compared with the signal number.
    QCOMPARE(service.exitStatus(), QProcess::CrashExit);
    QCOMPARE(service.exitCode(), signalNumber);
    // Only the earlier staging remains in /tmp, with its content unchanged.
    QCOMPARE(tmpEntries(), QStringList { QFileInfo(stagingPath()).fileName() });
    QCOMPARE(readFile(stagingPath()), PreviousStaging);
}

TAV_SANDBOXED_TEST_MAIN(tst_Service)
#include "tst_service.moc"
