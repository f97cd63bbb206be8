// SPDX-FileCopyrightText: 2026 The tavServer developers
// SPDX-License-Identifier: Apache-2.0
// Finding the instruments on the local link, as a technician's laptop does: two instruments, each
// with namespaces and a host name of its own, running the real tavServer and an avahi-daemon that
// publishes the service file the install ships; this test's namespaces are the sender's machine,
// with a system bus, an avahi-daemon and nss-mdns of its own. Nothing reaches the host's network.
#include "push/instrumentbrowser.h"
#include "tests/support/dnssddaemons.h"
#include "tests/support/undertest.h"
#if TAV_TEST_WINDOW
#include "push/identitychoice.h"
#include "tools/tavPush/identityeditor.h"
#include "tools/tavPush/instrumentmodel.h"
#include "tools/tavPush/mainwindow.h"
#include "tools/tavPush/packagechooser.h"

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTableView>
#endif
#include "lib/tavconstants.h"
#include "tests/support/namespacedinstrument.h"
#include "tests/support/opensslkey.h"
#include "tests/support/sandbox.h"
#include "tests/support/serviceprocess.h"
#include "tests/support/tavsendrun.h"
#include "tests/support/testfiles.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using Tav::Push::FoundInstrument;
using Tav::Push::InstrumentBrowser;

namespace {

// Bounds three waits: an instrument's avahi-daemon publishing its host name in initTestCase,
// tavAnnounce first filling in its service file in startAnnouncer, and the sender's daemon
// answering on the bus in startSender.
constexpr int PublishTimeoutMs = 30000;
// Bounds every wait for something to be seen over the network: a browser or a tavSend run finding
// instruments, the window finding rows or ending a push, and the piped push process finishing.
constexpr int BrowseTimeoutMs = 30000;
// What an instrument announces follows its files within this, seen from the sender.
constexpr int FollowLimitMs = 5000;
// discover's browse, longer than its default: a daemon that has just started answers from an
// empty cache, in about a second on a quiet machine, and the tests' machine is a busy one.
const QString DiscoverSeconds = QStringLiteral("5");

// One instrument's moving parts. service runs tavServer in namespaces of its own. avahi runs a
// daemon in those namespaces that publishes from servicesFolder. announcer is tavAnnounce, which
// keeps the service file in step with the instrument's files. service and announcer stay null
// until initTestCase makes them.
struct Instrument
{
    // Passed to NamespacedInstrument and used as the suffix of this instrument's scratch folders:
    // 1 gives services-1 and keys-1.
    int index;
    // Set as the service's host name before it starts. announced() expects it as the found name
    // and, with ".local" added, as the found host.
    QString hostName;
    // The identity bytes the instrument starts with, trailing line feed included.
    // restoreInstrumentFiles writes them back after each test, and discover shows them quoted as
    // "LAB1\n".
    QByteArray identity;
    // Null until initTestCase; restoreInstrumentFiles and stopInstrument both check it before use.
    std::unique_ptr<NamespacedInstrument> service;
    // Started in initTestCase inside the namespaces of service's process, so it publishes on that
    // instrument's link under its host name; stopped by stopInstrument.
    AvahiDaemon avahi;
    // tavAnnounce, as its unit runs it on the instrument.
    std::unique_ptr<QProcess> announcer;
    // Its own copy of the installed service file, which its tavAnnounce keeps.
    QString servicesFolder;
    // Bound over /etc/tavServer in its namespaces.
    QString keysFolder;

    // The mDNS name the sender resolves through nss-mdns: "tav-lab-1" gives "tav-lab-1.local".
    QString localName() const { return hostName + QLatin1String(".local"); }
    // Dereferences service, so it may only be called once initTestCase has made it.
    QString address() const { return service->address(); }
    // The copy that this instrument's avahi-daemon reads and its tavAnnounce rewrites; each
    // instrument has its own, so a change reaches only one daemon.
    QString serviceFile() const { return servicesFolder + QLatin1String("/tavserver.service"); }
    // The instrument's own files, seen from the test's namespaces.
    QString rootPath(const char *path) const
    {
        // Goes through the service process's /proc root, so the path is seen in that process's
        // mount namespace. For process 4321 and "/mnt/work/toolboard" it gives
        // "/proc/4321/root/mnt/work/toolboard". This works only while that process lives.
        return QStringLiteral("/proc/%1/root").arg(service->processId()) + QLatin1String(path);
    }
    // The identity file as the service sees it, reached from the test through rootPath.
    QString identityFile() const { return rootPath(Tav::IdentityFilePath); }
    // The service's working directory there is /mnt/work.
    QString toolBoardMarker() const { return rootPath("/mnt/work/toolboard"); }
    // Seen from the test's own namespaces; startAnnouncer's script binds keysFolder over
    // /etc/tavServer, so inside the instrument the same file is /etc/tavServer/trusted-keys.
    QString trustedKeysFile() const { return keysFolder + QLatin1String("/trusted-keys"); }
};

// What an instrument set up by initTestCase announces, where it is found.
FoundInstrument announced(const Instrument &instrument, quint16 port = Tav::UploadPort)
{
    // Fields left unset here keep FoundInstrument's defaults: identityFileMissing, toolBoard and
    // signaturesRequired. announcementFollowsTheFiles flips these one case at a time. Comparisons
    // use FoundInstrument's equality, so every field set here must match what the browser reports.
    FoundInstrument found;
    found.name = instrument.hostName;
    found.hostName = instrument.localName();
    // A single IPv4 address, although each instrument is announced on IPv4 and IPv6; the browser
    // is expected to report one entry per instrument.
    found.addresses = { QHostAddress(instrument.address()) };
    found.port = port;
    found.txtVersion = Tav::InstrumentAnnouncement::CurrentTxtVersion;
    found.identity = instrument.identity;
    // An empty list rather than an unset one: the expectation is that no keys are announced, not
    // that the key list is absent. describe prints an unset list as "-" and an empty list as
    // nothing.
    found.trustedKeyIds = QStringList();
    return found;
}

// Renders found or expected instruments one per line, for waitForAnnounced's failure message only.
// The identity is printed in hex, so a CR or a missing line feed shows; an unset identity or key
// list prints as "-".
QString describe(const QList<FoundInstrument> &found)
{
    QStringList lines;
    for (const FoundInstrument &instrument : found) {
        lines.append(QStringLiteral("%1 txtvers=%2 identity=%3 missing=%4 toolboard=%5 "
                                    "required=%6 keys=%7")
                             .arg(instrument.name)
                             .arg(instrument.txtVersion)
                             .arg(instrument.identity
                                          ? QString::fromLatin1(instrument.identity->toHex())
                                          : QStringLiteral("-"))
                             .arg(instrument.identityFileMissing)
                             .arg(instrument.toolBoard)
                             .arg(instrument.signaturesRequired)
                             .arg(instrument.trustedKeyIds
                                          ? instrument.trustedKeyIds->join(QLatin1Char(','))
                                          : QStringLiteral("-")));
    }
    // An empty list gives an empty string.
    return lines.join(QLatin1Char('\n'));
}

// The lines of discover's list, each split into its columns.
QList<QStringList> listed(const QString &out)
{
    // Skips empty lines, so discover's trailing newline adds no row. Each line is split on runs of
    // two or more whitespace characters, so a column with single spaces such as "takes unsigned
    // packages" stays one column.
    QList<QStringList> rows;
    for (const QString &line : out.split(QLatin1Char('\n'), Qt::SkipEmptyParts))
        rows.append(line.split(QRegularExpression(QStringLiteral("\\s{2,}"))));
    return rows;
}

} // namespace

// Both instruments are started once in initTestCase and shared by every test. The sender's bus and
// avahi-daemon start lazily in startSender and then stay up. Qt Test runs the slots in the order
// declared, so withoutDaemonNothingIsBrowsed must come before the first startSender. The last
// three tests stop instruments for good, so they must come last.
class tst_Discovery : public QObject
{
    Q_OBJECT

private slots:
    // Installs the tavserver component into scratch, then starts both instruments with their
    // announcers and daemons, and waits until both are published.
    void initTestCase();
    // Stops the sender's avahi-daemon before the bus it is a client of, then each instrument.
    void cleanupTestCase();
    // Qt Test calls this after every test function, so identity, keys or marker changes made by
    // one test never reach the next.
    void cleanup();

    // Two rows: neither a system bus nor a daemon, then a bus alone.
    void withoutDaemonNothingIsBrowsed_data();
    // Must run before any test that calls startSender, since it checks that the sender's
    // avahi-daemon is not running yet.
    void withoutDaemonNothingIsBrowsed();
    // Runs tavSend discover and checks its listing line by line.
    void discoverListsEachInstrumentByNameAndAddress();
    // Two rows, each pushing to one instrument by its .local name with the identity LAB2.
    void pushReachesTheInstrumentByItsLocalName_data();
    // Pushes by a .local name and tells from the verdict which instrument answered.
    void pushReachesTheInstrumentByItsLocalName();
    // Changes the port in both service files, then restores them, and counts the browser's change
    // signals.
    void browserFollowsAnAnnouncementThatChanges();
    // Checks that the window merges a remembered instrument with the same found one, then pushes
    // to the other.
    void windowListsTheFoundInstruments();
    // Checks what a fresh browser sees for both untouched instruments, and the shape of the
    // service file tavAnnounce wrote.
    void announcementSaysIdentityAndTrust();
    // One row for each FileChange value.
    void announcementFollowsTheFiles_data();
    // Changes one file of the second instrument and waits for its announcement to follow.
    void announcementFollowsTheFiles();
    // Checks discover's text and JSON output while the second instrument trusts a key.
    void discoverShowsIdentityAndTrust();
    // Feeds discover's hosts output into a push that reads its hosts from standard input.
    void hostsFormatPushesToEachInstrument();
    // After the tests of what is announced: it changes the files too.
    void windowPushesToFoundInstrumentsWithNothingTyped();
    // Stops the second instrument for good, so every test after it sees only the first.
    void browserReportsEachInstrumentOnceAndItsEnd();
    // Checks that discover lists only the first instrument.
    void stoppedInstrumentIsGoneFromTheList();
    // Stops both instruments and expects discover to find nothing.
    void noInstrumentAnswers();

private:
    // Can be called by every test: it starts the bus and the daemon only when they are not already
    // up. Returns false, with a warning, on any failure.
    bool startSender();
    // Returns true only once tavAnnounce runs and has filled in the instrument's service file.
    bool startAnnouncer(Instrument &instrument);
    // Back to the files initTestCase made; false when they cannot be written.
    bool restoreInstrumentFiles();
    // Waits until a browser of the sender's sees both instruments announce this.
    bool waitForAnnounced(InstrumentBrowser &browser, const QList<FoundInstrument> &expected,
                          int timeoutMs);
    // Stops the instrument as a shutdown does: its daemon withdraws the announcement.
    void stopInstrument(Instrument &instrument);

    // Holds the install tree, each instrument's services and keys folders, the daemons' and bus's
    // folders, and the window's settings. QTemporaryDir removes it when the test object is
    // destroyed.
    QTemporaryDir m_scratch { QStringLiteral(TAV_DISCOVERY_SCRATCH "/discovery-XXXXXX") };
    // The installed avahi services folder; its tavserver.service is the one copied for each
    // instrument.
    QString m_servicesFolder;
    // The sender's system bus. It is started either by startSender or by the second row of
    // withoutDaemonNothingIsBrowsed.
    SystemBus m_bus;
    AvahiDaemon m_senderAvahi;
    // Set once the bus has started, so neither startSender nor withoutDaemonNothingIsBrowsed
    // starts it twice.
    bool m_busRunning = false;
    // tavAnnounce as installed under DESTDIR; each instrument's announcer runs it.
    QString m_announcerPath;
    // Generated once in initTestCase. Its trusted-keys line makes an instrument require
    // signatures, and the hex of keyId is the id that instrument is expected to announce.
    OpensslKey m_key;
    // Both instruments with distinct host names and identities. Each service, announcer and folder
    // is filled in by initTestCase.
    Instrument m_instruments[2] = {
        { 1,
          QStringLiteral("tav-lab-1"),
          QByteArrayLiteral("LAB1\n"),
          nullptr,
          {},
          nullptr,
          {},
          {} },
        { 2,
          QStringLiteral("tav-lab-2"),
          QByteArrayLiteral("LAB2\n"),
          nullptr,
          {},
          nullptr,
          {},
          {} },
    };
};

// The order matters. The install must finish before any service file or tavAnnounce exists. Name
// resolution must be set up before anything is resolved. For each instrument, the announcer starts
// before its avahi-daemon, so the daemon's first read finds a file tavAnnounce has already filled
// in.
void tst_Discovery::initTestCase()
{
    TAV_REQUIRE_SANDBOX();
    // Skips, instead of failing, when the tavSend under test cannot browse at all.
    if (!UnderTest::hasDiscovery())
        QSKIP("the tavSend under test is built without discovery (no KDNSSD for its "
              "architecture)");
    // An empty reason means DNS-SD can be run here; any other value is passed on as the skip
    // message.
    const QString unavailable = dnssdUnavailableReason();
    if (!unavailable.isEmpty())
        QSKIP(qPrintable(unavailable));
    QVERIFY2(m_scratch.isValid(), qPrintable(m_scratch.errorString()));

    // The service file as the install ships it, with the rest of the instrument's component.
    const QString installed = m_scratch.path() + QLatin1String("/installed");
    // Installs only the tavserver component under DESTDIR, so the test uses the files as shipped,
    // not as laid out in the build tree. Merged channels put stdout and stderr in one buffer for
    // the failure message.
    QProcess install;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DESTDIR"), installed);
    install.setProcessEnvironment(environment);
    install.setProcessChannelMode(QProcess::MergedChannels);
    install.start(QStringLiteral(TAV_CMAKE_COMMAND),
                  { QStringLiteral("--install"), UnderTest::binaryDir(),
                    QStringLiteral("--component"), QStringLiteral("tavserver") });
    // A bound of 60 s; a timeout fails with the process's error string.
    QVERIFY2(install.waitForFinished(60000), qPrintable(install.errorString()));
    // Needs both a normal exit and exit code 0; on failure the merged output becomes the message.
    QVERIFY2(install.exitStatus() == QProcess::NormalExit && install.exitCode() == 0,
             install.readAll().constData());
    // DESTDIR followed by the avahi services path the build was configured with.
    m_servicesFolder = installed + UnderTest::avahiServiceDir();
    QVERIFY2(QFileInfo(m_servicesFolder + QLatin1String("/tavserver.service")).isFile(),
             qPrintable(m_servicesFolder + QLatin1String(" holds no tavserver.service")));
    // tavAnnounce lands under the install prefix, inside DESTDIR.
    m_announcerPath = installed + UnderTest::installPrefix() + QLatin1String("/bin/tavAnnounce");
    QVERIFY2(QFileInfo(m_announcerPath).isExecutable(),
             qPrintable(m_announcerPath + QLatin1String(" is not installed")));
    QVERIFY2(m_key.generate(), qPrintable(m_key.failure()));

    QVERIFY(Sandbox::resetRun());
    QString error;
    QVERIFY2(resolveLocalNamesWithMdns(m_scratch.path(), &error), qPrintable(error));
    // QDir::mkpath also returns true when the folder already exists.
    QVERIFY(QDir().mkpath(SenderDir));

    for (Instrument &instrument : m_instruments) {
        instrument.service
                = std::make_unique<NamespacedInstrument>(instrument.index, instrument.identity);
        // The host name its avahi-daemon publishes; waitForPublished below waits for exactly this
        // name.
        instrument.service->setHostName(instrument.hostName);
        QVERIFY2(instrument.service->start(), qPrintable(instrument.service->failure()));
        // A copy per instrument: each tavAnnounce rewrites only its own file, and only that
        // instrument's daemon watches it.
        instrument.servicesFolder
                = m_scratch.path() + QStringLiteral("/services-%1").arg(instrument.index);
        instrument.keysFolder = m_scratch.path() + QStringLiteral("/keys-%1").arg(instrument.index);
        QVERIFY(QDir().mkpath(instrument.servicesFolder) && QDir().mkpath(instrument.keysFolder));
        // QFile::copy does not overwrite, and here the target folder is freshly made.
        QVERIFY(QFile::copy(m_servicesFolder + QLatin1String("/tavserver.service"),
                            instrument.serviceFile()));
        // Before the daemon: startAnnouncer returns only once the file carries the TXT record.
        QVERIFY(startAnnouncer(instrument));
        AvahiDaemon::Setup setup;
        setup.folder = m_scratch.path();
        // The daemon runs in the instrument's namespaces, so it publishes on that instrument's
        // link with its host name.
        setup.namespacesOf = instrument.service->processId();
        setup.servicesFolder = instrument.servicesFolder;
        QVERIFY2(instrument.avahi.start(setup), qPrintable(instrument.avahi.failure()));
    }
    // Waiting only after both daemons start lets them publish at the same time.
    for (Instrument &instrument : m_instruments)
        QVERIFY2(instrument.avahi.waitForPublished(instrument.hostName, PublishTimeoutMs),
                 qPrintable(instrument.avahi.failure()));
}

void tst_Discovery::cleanupTestCase()
{
    // Safe to reach even when no test started the sender's daemon.
    m_senderAvahi.stop();
    m_bus.stop();
    // Also reaches instruments that a test stopped already.
    for (Instrument &instrument : m_instruments)
        stopInstrument(instrument);
}

void tst_Discovery::cleanup()
{
    // Fails the test that has just run when an identity file cannot be written back.
    QVERIFY(restoreInstrumentFiles());
}

// Runs tavAnnounce inside the instrument's namespaces through inNamespacesOf. The script binds the
// instrument's keys folder over /etc/tavServer, moves into /mnt/work, shifts that folder off the
// arguments, and execs the rest: the emulator prefix, then tavAnnounce with its service file.
bool tst_Discovery::startAnnouncer(Instrument &instrument)
{
    // As the unit starts it: in the service's working directory, reading the instrument's
    // identity file and /etc/tavServer (the instrument's own here).
    static const char script[] = R"(set -e
mount --bind "$1" /etc/tavServer
cd /mnt/work
shift
exec "$@"
)";
    // The first argument after the script becomes "$1", the folder bound over /etc/tavServer.
    // Everything after it is the command that exec runs once shift has dropped "$1".
    const QStringList command = inNamespacesOf(
            instrument.service->processId(), script,
            QStringList { instrument.keysFolder } + ServiceProcess::emulatorCommand()
                    + QStringList { m_announcerPath, QStringLiteral("--service-file"),
                                    instrument.serviceFile() });
    instrument.announcer = std::make_unique<QProcess>();
    // tavAnnounce's output goes straight to the test's own output, so no pipe buffer fills while
    // it runs for the whole test case.
    instrument.announcer->setProcessChannelMode(QProcess::ForwardedChannels);
    // The first element is the program that enters the namespaces; the rest are its arguments.
    instrument.announcer->start(command.first(), command.mid(1));
    if (!instrument.announcer->waitForStarted(10000)) {
        qWarning("cannot start nsenter: %s", qPrintable(instrument.announcer->errorString()));
        return false;
    }
    // Running once the service file says what the instrument is.
    if (!QTest::qWaitFor(
                [&] {
                    return readFile(instrument.serviceFile()).contains("txtvers=2")
                            || instrument.announcer->state() != QProcess::Running;
                },
                PublishTimeoutMs)
        || instrument.announcer->state() != QProcess::Running) {
        qWarning("tavAnnounce did not write %s:\n%s", qPrintable(instrument.serviceFile()),
                 readFile(instrument.serviceFile()).constData());
        return false;
    }
    return true;
}

bool tst_Discovery::restoreInstrumentFiles()
{
    // Skips an instrument never started or already stopped (no process id). Its rootPath would not
    // reach the files of a live process.
    for (const Instrument &instrument : m_instruments) {
        if (!instrument.service || instrument.service->processId() <= 0)
            continue;
        // QFile::remove returning false for a file that is already absent is ignored; only absence
        // matters.
        QFile::remove(instrument.trustedKeysFile());
        QFile::remove(instrument.toolBoardMarker());
        // The only step that can fail; it ends the loop at once and returns false.
        if (!writeFile(instrument.identityFile(), instrument.identity))
            return false;
    }
    return true;
}

// True once every expected instrument equals one the browser lists; extra instruments are allowed.
// With a timeout of 0, the condition is checked once with no real wait, for callers that have
// already waited.
bool tst_Discovery::waitForAnnounced(InstrumentBrowser &browser,
                                     const QList<FoundInstrument> &expected, int timeoutMs)
{
    const auto all = [&] {
        const QList<FoundInstrument> found = browser.instruments();
        for (const FoundInstrument &instrument : expected) {
            if (!found.contains(instrument))
                return false;
        }
        return true;
    };
    // qWaitFor keeps the event loop running between checks, so the browser's signals and updates
    // arrive while it waits.
    if (QTest::qWaitFor(all, timeoutMs))
        return true;
    // On timeout, both lists are printed through describe to show which field differs.
    qWarning("expected:\n%s\nfound:\n%s", qPrintable(describe(expected)),
             qPrintable(describe(browser.instruments())));
    return false;
}

// Each part starts at most once per test run, however many tests call this.
bool tst_Discovery::startSender()
{
    if (!m_busRunning) {
        // A failed start leaves m_busRunning false, so the next call tries again.
        m_busRunning = m_bus.start(m_scratch.path());
        if (!m_busRunning) {
            qWarning("%s", qPrintable(m_bus.failure()));
            return false;
        }
    }
    // Already running from an earlier test, and so already answering on the bus.
    if (m_senderAvahi.isRunning())
        return true;
    AvahiDaemon::Setup setup;
    setup.folder = m_scratch.path();
    if (!m_senderAvahi.start(setup)) {
        qWarning("%s", qPrintable(m_senderAvahi.failure()));
        return false;
    }
    // Ready once it answers its clients on the bus, which may be a moment after its log says so.
    if (InstrumentBrowser::availability() == InstrumentBrowser::Availability::NotBuilt
        || QTest::qWaitFor(
                [] {
                    return InstrumentBrowser::availability()
                            == InstrumentBrowser::Availability::Available;
                },
                PublishTimeoutMs))
        return true;
    qWarning("the sender's avahi-daemon does not answer on the system bus");
    return false;
}

// The announcer gets SIGTERM and is killed only if it has not ended within 10 s. The daemon then
// stops and withdraws the announcement, and the service stops last.
void tst_Discovery::stopInstrument(Instrument &instrument)
{
    // A null announcer, or one that has already ended, is left alone.
    if (instrument.announcer && instrument.announcer->state() != QProcess::NotRunning) {
        instrument.announcer->terminate();
        if (!instrument.announcer->waitForFinished(10000)) {
            instrument.announcer->kill();
            instrument.announcer->waitForFinished(5000);
        }
    }
    instrument.avahi.stop();
    if (instrument.service)
        instrument.service->stop();
}

void tst_Discovery::withoutDaemonNothingIsBrowsed_data()
{
    // Whether a system bus runs for the sender while tavSend discover runs.
    QTest::addColumn<bool>("withBus");
    // Both before the sender's daemons first start: a fresh /run holds no bus socket.
    QTest::newRow("no system bus at all") << false;
    // Starts the bus and leaves it running; later tests then find m_busRunning set.
    QTest::newRow("a system bus without avahi-daemon on it") << true;
}

// With no avahi-daemon, tavSend must fail with CannotBrowse and one exact line on stderr, and must
// print nothing on stdout.
void tst_Discovery::withoutDaemonNothingIsBrowsed()
{
    QFETCH(bool, withBus);
    // Fails if an earlier test has already started the sender's daemon, since then this case
    // cannot be tested.
    QVERIFY2(!m_senderAvahi.isRunning(), "the sender's avahi-daemon runs already");
    if (withBus && !m_busRunning) {
        m_busRunning = m_bus.start(m_scratch.path());
        QVERIFY2(m_busRunning, qPrintable(m_bus.failure()));
    }

    // No --timeout here: without a daemon, discover is expected to fail without browsing at all.
    const ToolRun run = runTavSend({ QStringLiteral("discover") });
    QVERIFY2(run.finished, qPrintable(run.describe()));
    QCOMPARE(run.exitCode, int(CannotBrowse));
    QCOMPARE(run.err,
             QStringLiteral("tavSend: cannot browse: no DNS-SD daemon is running on this machine "
                            "(avahi-daemon)\n"));
    QCOMPARE(run.out, QString());
}

// Expects exit code Ok and an empty stderr. Columns are name, host, address, quoted identity and
// trust, as split by listed.
void tst_Discovery::discoverListsEachInstrumentByNameAndAddress()
{
    QVERIFY(startSender());
    const ToolRun run = runTavSend(
            { QStringLiteral("discover"), QStringLiteral("--timeout"), DiscoverSeconds },
            BrowseTimeoutMs);
    QVERIFY2(run.finished && run.exitCode == Ok, qPrintable(run.describe()));
    QVERIFY2(run.err.isEmpty(), qPrintable(run.describe()));
    // One line each, in the order of their names, although each is announced on IPv4 and IPv6.
    const QList<QStringList> expected {
        { m_instruments[0].hostName, m_instruments[0].localName(), m_instruments[0].address(),
          QStringLiteral("\"LAB1\\n\""), QStringLiteral("takes unsigned packages") },
        { m_instruments[1].hostName, m_instruments[1].localName(), m_instruments[1].address(),
          QStringLiteral("\"LAB2\\n\""), QStringLiteral("takes unsigned packages") },
    };
    // Comparing whole lists checks the number of rows and their order as well as every column.
    QCOMPARE(listed(run.out), expected);
}

void tst_Discovery::pushReachesTheInstrumentByItsLocalName_data()
{
    // Index into m_instruments of the instrument addressed by its .local name.
    QTest::addColumn<int>("instrument");
    QTest::addColumn<QString>("identity");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("finalStatus");

    // The identity shows which instrument the name reached: the other one refuses the package.
    QTest::newRow("tav-lab-2.local, its own identity")
            << 1 << QStringLiteral("LAB2") << int(Ok) << QString::fromLatin1(Tav::Status::Ok);
    // Pushes LAB2 to tav-lab-1.local, whose identity is LAB1, so it answers WrongInstrument; this
    // proves the name resolved to the first instrument.
    QTest::newRow("tav-lab-1.local, the other's identity")
            << 0 << QStringLiteral("LAB2") << int(WrongInstrument)
            << QString::fromLatin1(Tav::Status::WrongInstrument);
}

// The .local name must resolve through nss-mdns in the test's namespaces, which needs the sender's
// avahi-daemon that startSender starts.
void tst_Discovery::pushReachesTheInstrumentByItsLocalName()
{
    QFETCH(int, instrument);
    QFETCH(QString, identity);
    QFETCH(int, exitCode);
    QFETCH(QString, finalStatus);
    QVERIFY(startSender());
    // "firmware " is 9 bytes, so the payload is 9 × 2000 = 18000 bytes.
    const QString payload = senderFile(QStringLiteral("firmware.bin"));
    QVERIFY(writeFile(payload, QByteArray("firmware ").repeated(2000)));

    const ToolRun run
            = runTavSend({ QStringLiteral("push"), payload, m_instruments[instrument].localName(),
                           QStringLiteral("-i"), identity });
    QVERIFY2(run.finished, qPrintable(run.describe()));
    QVERIFY2(run.exitCode == exitCode, qPrintable(run.describe()));
    // The final status text must appear in the tool's output, besides the exit code.
    QVERIFY2(run.out.contains(finalStatus), qPrintable(run.describe()));
}

// Both daemons reread their changed service files by themselves. The browser must report a change
// as instrumentChanged, never as a gone followed by a found.
void tst_Discovery::browserFollowsAnAnnouncementThatChanges()
{
    QVERIFY(startSender());
    if (InstrumentBrowser::availability() == InstrumentBrowser::Availability::NotBuilt)
        QSKIP("this build has no discovery of its own");
    InstrumentBrowser browser;
    QSignalSpy changed(&browser, &InstrumentBrowser::instrumentChanged);
    QSignalSpy gone(&browser, &InstrumentBrowser::instrumentGone);
    browser.start();
    // Both instruments are seen before the files change, so every later signal comes from the
    // change.
    QVERIFY(QTest::qWaitFor([&] { return browser.instruments().size() == 2; }, BrowseTimeoutMs));

    // The service moves to another port: the daemons see their service file change and read it
    // again by themselves. The integrator's edit stays: tavAnnounce keeps only the TXT record.
    QByteArray originals[2];
    // Each original is kept so it can be written back byte for byte.
    for (int i = 0; i < 2; ++i) {
        originals[i] = readFile(m_instruments[i].serviceFile());
        // Guards the replace below: without this tag in the file, nothing would change and the
        // wait would time out for an unclear reason.
        QVERIFY(originals[i].contains("<port>24812</port>"));
        QVERIFY(writeFile(
                m_instruments[i].serviceFile(),
                QByteArray(originals[i]).replace("<port>24812</port>", "<port>24899</port>")));
    }
    // True only with exactly two instruments, both on the given port.
    const auto allOnPort = [&](quint16 port) {
        const QList<FoundInstrument> found = browser.instruments();
        return found.size() == 2 && found.first().port == port && found.last().port == port;
    };
    QVERIFY2(
            QTest::qWaitFor([&] { return allOnPort(24899); }, BrowseTimeoutMs),
            qPrintable(QStringLiteral("%1 changed, %2 gone").arg(changed.size()).arg(gone.size())));
    // Exactly one change per instrument.
    QCOMPARE(changed.size(), 2);
    // With a timeout of 0, only the port differs from the untouched announcement; identity and
    // keys came through unchanged.
    QVERIFY(waitForAnnounced(
            browser, { announced(m_instruments[0], 24899), announced(m_instruments[1], 24899) },
            0));

    for (int i = 0; i < 2; ++i)
        QVERIFY(writeFile(m_instruments[i].serviceFile(), originals[i]));
    // Restoring the originals brings both back to the upload port.
    QVERIFY(QTest::qWaitFor([&] { return allOnPort(Tav::UploadPort); }, BrowseTimeoutMs));
    // Two changes forward and two back make four, and no instrument went away on the way.
    QCOMPARE(changed.size(), 4);
    QCOMPARE(gone.size(), 0);
}

// Settings live in a folder of the test's, and a first window records tav-lab-1.local. A second
// window must then merge that row with the instrument found under the same name, and add the other
// found one unchecked.
void tst_Discovery::windowListsTheFoundInstruments()
{
#if TAV_TEST_WINDOW
    using TavPush::InstrumentModel;
    using TavPush::MainWindow;
    // Not before the bus runs: a process keeps the system bus connection it first made.
    QVERIFY(startSender());
    if (InstrumentBrowser::availability() == InstrumentBrowser::Availability::NotBuilt)
        QSKIP("this build has no discovery of its own");
    // The window's settings in a folder of the test's, with the first instrument remembered by
    // the name it announces.
    const QString settings = m_scratch.path() + QLatin1String("/window-settings");
    // removeRecursively also returns true when the folder is absent, so each run starts from an
    // empty folder.
    QVERIFY(QDir(settings).removeRecursively() && QDir().mkpath(settings));
    // The window's settings are read from and written under this folder.
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(settings));
    const Tav::Push::IdentityChoice lab1 { Tav::Push::IdentityChoice::Form::Line,
                                           QStringLiteral("LAB1") };
    {
        // Only records the instrument. The second window below starts with that single row, which
        // shows the first one saved it.
        MainWindow window;
        window.instruments()->addInstrument(m_instruments[0].localName(), lab1);
    }

    MainWindow window;
    window.show();
    InstrumentModel *model = window.instruments();
    // One row before looking: the remembered instrument only.
    QCOMPARE(model->rowCount(), 1);
    // Starts the browser; found instruments then fill or mark rows.
    window.startLookingOnTheNetwork();
    const auto hosts = [&] {
        QStringList all;
        for (int row = 0; row < model->rowCount(); ++row)
            all.append(model->instrument(row).host);
        return all;
    };
    // Exactly two rows means the remembered row and the first found instrument became one row, not
    // two.
    const auto bothFound = [&] {
        return model->rowCount() == 2 && model->instrument(0).found && model->instrument(1).found;
    };
    QVERIFY2(QTest::qWaitFor(bothFound, BrowseTimeoutMs),
             qPrintable(hosts().join(QLatin1Char(' '))));
    // The remembered one and the found one are one row, still checked; the other found one is a
    // row of its own, by its host name, for the user to check.
    QCOMPARE(hosts(), QStringList({ m_instruments[0].localName(), m_instruments[1].localName() }));
    // Reads the host column's check state as an int, to compare with Qt::CheckState.
    const auto checked = [&](int row) {
        return model->index(row, InstrumentModel::HostColumn).data(Qt::CheckStateRole).toInt();
    };
    // The remembered row keeps its check; the row added by finding is unchecked.
    QCOMPARE(checked(0), int(Qt::Checked));
    QCOMPARE(checked(1), int(Qt::Unchecked));
    // Marked as found by an icon and in words, with what it announced.
    for (int row = 0; row < 2; ++row) {
        const QModelIndex host = model->index(row, InstrumentModel::HostColumn);
        const Instrument &instrument = m_instruments[row];
        QCOMPARE(host.data().toString(), instrument.localName());
        // Any decoration counts; only its presence is checked.
        QVERIFY(!host.data(Qt::DecorationRole).isNull());
        QCOMPARE(host.data(Qt::AccessibleTextRole).toString(),
                 instrument.localName() + QLatin1String(", found on the network"));
        QCOMPARE(host.data(Qt::ToolTipRole).toString(),
                 QStringLiteral("Found on the network: %1 at %2")
                         .arg(instrument.hostName, instrument.address()));
    }
    QCOMPARE(window.networkState()->text(),
             QStringLiteral("2 instruments found on the network, marked in the list."));

    // Checked by the user, with its identity, and pushed to by its name; the first is not.
    const QString payload = senderFile(QStringLiteral("firmware.bin"));
    QVERIFY(writeFile(payload, QByteArray("firmware ").repeated(2000)));
    // The chooser classifies the file asynchronously, so the push button waits on its kind
    // becoming Payload.
    window.packageChooser()->setPath(payload);
    QVERIFY(QTest::qWaitFor(
            [&] {
                return window.packageChooser()->kind() == TavPush::PackageChooser::Kind::Payload;
            },
            BrowseTimeoutMs));
    // Only row 1 is checked, with identity LAB2. Row 0 must then show no outcome, because it was
    // not pushed.
    model->setChecked(0, false);
    model->setChecked(1, true);
    model->setIdentity(1, { Tav::Push::IdentityChoice::Form::Line, QStringLiteral("LAB2") });
    // On failure, the summary text says why the button is disabled.
    QVERIFY2(window.pushButton()->isEnabled(), qPrintable(window.summary()->text()));
    QTest::mouseClick(window.pushButton(), Qt::LeftButton);
    // Waits until the push ends, whatever its outcome.
    QVERIFY(QTest::qWaitFor([&] { return !window.isPushing(); }, BrowseTimeoutMs));
    QCOMPARE(model->index(1, InstrumentModel::OutcomeColumn).data().toString(),
             QStringLiteral("OK!: the instrument took the update"));
    // The unchecked row's outcome stays empty.
    QCOMPARE(model->index(0, InstrumentModel::OutcomeColumn).data().toString(), QString());
#else
    QSKIP("this build has no window (TAV_WINDOW=OFF)");
#endif
}

#if TAV_TEST_WINDOW
// With TAV_SCREENSHOT naming a PNG file, the window as it stands is saved there: the README's
// picture (scripts/take-screenshot.sh).
static void saveScreenshotIfAsked(TavPush::MainWindow &window)
{
    // Without TAV_SCREENSHOT, nothing is saved and nothing is checked.
    if (qEnvironmentVariableIsEmpty("TAV_SCREENSHOT"))
        return;
    // A relative path is resolved against the current directory before the /tmp/ and /mnt/ checks.
    const QString path = QFileInfo(qEnvironmentVariable("TAV_SCREENSHOT")).absoluteFilePath();
    // The sandbox's /tmp and /mnt are its own: a file saved there is gone when the test ends.
    for (const QString &own : { QStringLiteral("/tmp/"), QStringLiteral("/mnt/") })
        QVERIFY2(!path.startsWith(own),
                 qPrintable(path + QLatin1String(": TAV_SCREENSHOT must lie outside ") + own));
    // A fixed size, with no row selected and focus on the push button, so every screenshot looks
    // the same.
    window.resize(1200, 700);
    window.instrumentView()->clearSelection();
    window.pushButton()->setFocus();
    // Lets pending events run so the resize and focus are painted before grab.
    QTest::qWait(50);
    // Quality 0 is a PNG's strongest compression.
    QVERIFY2(window.grab().save(path, "PNG", 0), qPrintable(path));
    qInfo("screenshot: %s", qPrintable(path));
}
#endif

// With no instrument remembered, both rows come only from finding. The test pushes a first package
// to both. Then it gives the first an identity other than its announced one and makes the second
// require signatures. It checks that the second push is stopped by a question before any byte is
// sent.
void tst_Discovery::windowPushesToFoundInstrumentsWithNothingTyped()
{
#if TAV_TEST_WINDOW
    using TavPush::InstrumentModel;
    using TavPush::MainWindow;
    QVERIFY(startSender());
    if (InstrumentBrowser::availability() == InstrumentBrowser::Availability::NotBuilt)
        QSKIP("this build has no discovery of its own");
    // No instrument remembered (Qt reads the settings' folder once: an earlier test's are these).
    {
        // Removes every row in one call; its settings then hold no instrument for the window made
        // below.
        MainWindow earlier;
        QList<int> all;
        for (int row = 0; row < earlier.instruments()->rowCount(); ++row)
            all.append(row);
        earlier.instruments()->removeInstruments(all);
    }
    const QString first = senderFile(QStringLiteral("firmware-5.0.bin"));
    // "firmware 5.0 " is 13 bytes, so the package is 13 × 40000 = 520000 bytes.
    const QByteArray firstBytes = QByteArray("firmware 5.0 ").repeated(40000);
    QVERIFY(writeFile(first, firstBytes));

    MainWindow window;
    window.show();
    // The window must be active for the mouse clicks and key presses below to reach its widgets.
    QApplication::setActiveWindow(&window);
    QVERIFY(QTest::qWaitForWindowActive(&window));
    InstrumentModel *model = window.instruments();
    QTableView *view = window.instrumentView();
    window.startLookingOnTheNetwork();
    QVERIFY(QTest::qWaitFor(
            [&] {
                return model->rowCount() == 2 && model->instrument(0).found
                        && model->instrument(1).found;
            },
            BrowseTimeoutMs));
    // The count of found instruments is the count of rows.
    QCOMPARE(window.networkState()->text(),
             QStringLiteral("2 instruments found on the network, marked in the list."));
    // Every row is a found one; none is left over from settings.
    QCOMPARE(model->foundCount(), model->rowCount());
    // Each instrument's row, in the order they were found.
    const int rows[2] = { model->rowOfHost(m_instruments[0].localName()),
                          model->rowOfHost(m_instruments[1].localName()) };
    // rowOfHost gives a negative value for a host with no row.
    QVERIFY(rows[0] >= 0 && rows[1] >= 0);

    // The file typed, each row checked by a click on it and Space; no identity typed.
    QLineEdit *path = window.packageChooser()->pathBox()->lineEdit();
    // Focuses the path box before typing, so the keys go into it.
    QTest::mouseClick(path, Qt::LeftButton);
    QTest::keyClicks(path, first);
    QVERIFY(QTest::qWaitFor(
            [&] {
                return window.packageChooser()->kind() == TavPush::PackageChooser::Kind::Payload;
            },
            BrowseTimeoutMs));
    // Clicks the centre of the row's host cell in the viewport, which makes that row current for
    // the Space key and the identity editor.
    const auto clickRow = [&](int row) {
        QTest::mouseClick(
                view->viewport(), Qt::LeftButton, Qt::NoModifier,
                view->visualRect(model->index(row, InstrumentModel::HostColumn)).center());
    };
    for (int i = 0; i < 2; ++i) {
        const int row = rows[i];
        clickRow(row);
        // Space toggles the current row's check, which QCOMPARE then reads back.
        QTest::keyClick(view, Qt::Key_Space);
        QCOMPARE(model->index(row, InstrumentModel::HostColumn).data(Qt::CheckStateRole).toInt(),
                 int(Qt::Checked));
        // The identity is the one announced, marked so.
        const Instrument &instrument = m_instruments[i];
        // No identity was typed: the row took the announced bytes, line feed included, and says
        // so.
        QVERIFY(model->instrument(row).identityAnnounced);
        QCOMPARE(model->instrument(row).field, QString::fromLatin1(instrument.identity));
    }
    QVERIFY2(window.pushButton()->isEnabled(), qPrintable(window.summary()->text()));
    QTest::mouseClick(window.pushButton(), Qt::LeftButton);
    // The push starts straight away: nothing here raises a question first.
    QVERIFY2(window.isPushing(), qPrintable(window.summary()->text()));
    QVERIFY(QTest::qWaitFor([&] { return !window.isPushing(); }, BrowseTimeoutMs));
    for (int i = 0; i < 2; ++i) {
        QCOMPARE(model->index(rows[i], InstrumentModel::OutcomeColumn).data().toString(),
                 QStringLiteral("OK!: the instrument took the update"));
        // The staged file inside each instrument holds exactly the package's bytes.
        QCOMPARE(readFile(m_instruments[i].rootPath(Tav::StagingFilePath)), firstBytes);
    }
    QCOMPARE(window.summary()->text(), QStringLiteral("All 2 instruments took the update."));
    // Taken after the first push, with both rows showing their outcome.
    saveScreenshotIfAsked(window);

    // Then the first is given another identity than it announces, and the second comes to
    // trust a key: an unsigned package is named for both before a byte is sent.
    const QString second = senderFile(QStringLiteral("firmware-5.1.bin"));
    QVERIFY(writeFile(second, QByteArray("firmware 5.1 ").repeated(40000)));
    // selectAll after the click makes the typed path replace the old one rather than add to it.
    QTest::mouseClick(path, Qt::LeftButton);
    path->selectAll();
    QTest::keyClicks(path, second);
    // Waits until the chooser has taken the new path and classified it again.
    QVERIFY(QTest::qWaitFor(
            [&] {
                return window.packageChooser()->path() == second
                        && window.packageChooser()->kind()
                        == TavPush::PackageChooser::Kind::Payload;
            },
            BrowseTimeoutMs));
    // Makes the first row current, so the identity editor edits that row.
    clickRow(rows[0]);
    QLineEdit *identity = window.identityEditor()->textEdit();
    QTest::mouseClick(identity, Qt::LeftButton);
    identity->selectAll();
    QTest::keyClicks(identity, QStringLiteral("LAB9"));
    // Typing LAB9 gives a field of "LAB9\n", ending in a line feed.
    QCOMPARE(model->instrument(rows[0]).field, QStringLiteral("LAB9\n"));
    // The second instrument now trusts a key. tavAnnounce updates the announcement, and the window
    // must see signatures required within FollowLimitMs.
    QVERIFY(writeFile(m_instruments[1].trustedKeysFile(), m_key.trustedKeysLine("release")));
    QVERIFY(QTest::qWaitFor(
            [&] { return model->instrument(rows[1]).announcement.signaturesRequired; },
            FollowLimitMs));

    // The window asks first instead of pushing, and the box is found by its object name.
    QTest::mouseClick(window.pushButton(), Qt::LeftButton);
    QMessageBox *question = nullptr;
    QVERIFY(QTest::qWaitFor(
            [&] {
                return (question = window.findChild<QMessageBox *>(QStringLiteral("pushVerdicts")));
            },
            BrowseTimeoutMs));
    // No push starts while the question is open.
    QVERIFY(!window.isPushing());
    QCOMPARE(question->text(), QStringLiteral("2 instruments may not take this push:"));
    const QString named = question->informativeText();
    // Each instrument's reason must appear in the informative text: the first for its identity,
    // the second for wanting a signed package.
    for (const QString &said : QStringList {
                 m_instruments[0].localName()
                         + QLatin1String(" announces \"LAB1\\n\"; this push is for "
                                         "\"LAB9\\n\""),
                 m_instruments[1].localName()
                         + QLatin1String(" takes only signed packages; this one is not signed") })
        QVERIFY2(named.contains(said), qPrintable(said + QLatin1String(" not in:\n") + named));
    // The button is found by its text; the test fails if none has it.
    QAbstractButton *decline = nullptr;
    for (QAbstractButton *button : question->buttons()) {
        if (button->text() == QLatin1String("Do not push"))
            decline = button;
    }
    QVERIFY(decline);
    QTest::mouseClick(decline, Qt::LeftButton);
    // Waits until the box is gone after the click.
    QVERIFY(QTest::qWaitFor(
            [&] { return !window.findChild<QMessageBox *>(QStringLiteral("pushVerdicts")); },
            BrowseTimeoutMs));
    QVERIFY(!window.isPushing());
    // Nothing staged on either: each still holds the first push's payload.
    for (const Instrument &instrument : m_instruments)
        QCOMPARE(readFile(instrument.rootPath(Tav::StagingFilePath)), firstBytes);
    // The next test begins once the announcement is back to what initTestCase made.
    QVERIFY(restoreInstrumentFiles());
    // Looks the row up again on each check, since the row of a host may change while its
    // announcement changes.
    QVERIFY(QTest::qWaitFor(
            [&] {
                const int row = model->rowOfHost(m_instruments[1].localName());
                return row >= 0 && model->instrument(row).found
                        && !model->instrument(row).announcement.signaturesRequired;
            },
            BrowseTimeoutMs));
#else
    QSKIP("this build has no window (TAV_WINDOW=OFF)");
#endif
}

// A fresh browser must see each instrument's own identity and no trusted keys. The service file
// must keep the integrator's name line and carry the identity as a binary-hex TXT record, with no
// txtvers=1 string left in it.
void tst_Discovery::announcementSaysIdentityAndTrust()
{
    QVERIFY(startSender());
    if (InstrumentBrowser::availability() == InstrumentBrowser::Availability::NotBuilt)
        QSKIP("this build has no discovery of its own");
    InstrumentBrowser browser;
    browser.start();
    // Each its own identity, its line feed included, and no trusted keys.
    QVERIFY(waitForAnnounced(browser, { announced(m_instruments[0]), announced(m_instruments[1]) },
                             BrowseTimeoutMs));
    // The integrator's service file keeps its layout; only the TXT strings are tavAnnounce's.
    const QByteArray file = readFile(m_instruments[0].serviceFile());
    // The identity is written as a hex value, so any byte, a line feed included, fits in the TXT
    // record.
    QVERIFY2(file.contains("<name replace-wildcards=\"yes\">%h</name>")
                     && file.contains("<txt-record value-format=\"binary-hex\">identity=4c4142310a"
                                      "</txt-record>")
                     && !file.contains("txtvers=1"),
             file.constData());
}

// One change to the second instrument's files per row of announcementFollowsTheFiles.
enum class FileChange {
    IdentityEndsInCrLf,
    IdentityWithoutLineFeed,
    IdentityFileRemoved,
    KeyTrusted,
    KeysFileOthersCanWrite,
    ToolBoardMarkerMade,
};
// Needed for addColumn and QFETCH to carry this type.
Q_DECLARE_METATYPE(FileChange)

void tst_Discovery::announcementFollowsTheFiles_data()
{
    // The change made to the second instrument's files.
    QTest::addColumn<FileChange>("change");
    QTest::newRow("an identity rewritten with CR LF is announced byte for byte")
            << FileChange::IdentityEndsInCrLf;
    QTest::newRow("an identity without a line feed is announced without one")
            << FileChange::IdentityWithoutLineFeed;
    QTest::newRow("a removed identity file is said") << FileChange::IdentityFileRemoved;
    QTest::newRow("a trusted key is named by its id") << FileChange::KeyTrusted;
    QTest::newRow("a keys file others can write refuses everything")
            << FileChange::KeysFileOthersCanWrite;
    QTest::newRow("a tool-board marker waives the identity") << FileChange::ToolBoardMarkerMade;
}

void tst_Discovery::announcementFollowsTheFiles()
{
    // The first instrument stays untouched throughout. Its announcement must never change, which
    // shows each change reaches only the instrument whose files changed.
    QFETCH(FileChange, change);
    QVERIFY(startSender());
    if (InstrumentBrowser::availability() == InstrumentBrowser::Availability::NotBuilt)
        QSKIP("this build has no discovery of its own");
    InstrumentBrowser browser;
    browser.start();
    const FoundInstrument untouched = announced(m_instruments[0]);
    FoundInstrument expected = announced(m_instruments[1]);
    // Both must first announce their initial state, so the wait after the change measures only the
    // follow.
    QVERIFY(waitForAnnounced(browser, { untouched, expected }, BrowseTimeoutMs));

    // The second instrument's files change as an integrator or an updater changes them, with
    // both services running on.
    const Instrument &target = m_instruments[1];
    // The hex of the key's id, as it is expected in the announced key list.
    const QString keyId = QString::fromLatin1(m_key.keyId().toHex());
    switch (change) {
    case FileChange::IdentityEndsInCrLf:
        // Written with CR LF, and expected back byte for byte; the CR is not stripped.
        QVERIFY(writeFile(target.identityFile(), "B22\r\n"));
        expected.identity = QByteArray("B22\r\n");
        break;
    case FileChange::IdentityWithoutLineFeed:
        // No line feed, and none is added to what is announced.
        QVERIFY(writeFile(target.identityFile(), "C33"));
        expected.identity = QByteArray("C33");
        break;
    case FileChange::IdentityFileRemoved:
        // A missing file leaves no identity announced and sets identityFileMissing instead.
        QVERIFY(QFile::remove(target.identityFile()));
        expected.identity.reset();
        expected.identityFileMissing = true;
        break;
    case FileChange::KeyTrusted:
        // One trusted key: signatures are required and the key's id is announced.
        QVERIFY(writeFile(target.trustedKeysFile(), m_key.trustedKeysLine("release")));
        expected.signaturesRequired = true;
        expected.trustedKeyIds = QStringList { keyId };
        break;
    case FileChange::KeysFileOthersCanWrite:
        // Others may write the keys file. Signatures are required, but no key id is announced;
        // trustedKeyIds stays the empty list from announced().
        QVERIFY(writeFile(target.trustedKeysFile(), m_key.trustedKeysLine()));
        QVERIFY(QFile::setPermissions(target.trustedKeysFile(),
                                      QFile::permissions(target.trustedKeysFile())
                                              | QFile::WriteOther));
        expected.signaturesRequired = true;
        break;
    case FileChange::ToolBoardMarkerMade:
        // An empty marker file in the service's working directory is enough.
        QVERIFY(writeFile(target.toolBoardMarker(), QByteArray()));
        expected.toolBoard = true;
        break;
    }
    // FollowLimitMs, not the browse timeout: the announcement must follow each change within 5 s.
    QVERIFY(waitForAnnounced(browser, { untouched, expected }, FollowLimitMs));

    // Restores the files here, so the wait below checks the announcement also follows back.
    QVERIFY(restoreInstrumentFiles());
    QVERIFY(waitForAnnounced(browser, { untouched, announced(target) }, FollowLimitMs));
}

// The second instrument trusts the key. tavSend discover must show this in the trust column, and
// its JSON output must carry it as fields.
void tst_Discovery::discoverShowsIdentityAndTrust()
{
    QVERIFY(startSender());
    // The second instrument trusts a key, and a browser of the sender's has seen it say so.
    QVERIFY(writeFile(m_instruments[1].trustedKeysFile(), m_key.trustedKeysLine()));
    const QString keyId = QString::fromLatin1(m_key.keyId().toHex());
    // When a browser is built in, the test waits until the sender's daemon has the new
    // announcement. tavSend's short browse then cannot catch the old one.
    if (InstrumentBrowser::availability() != InstrumentBrowser::Availability::NotBuilt) {
        FoundInstrument keyed = announced(m_instruments[1]);
        keyed.signaturesRequired = true;
        keyed.trustedKeyIds = QStringList { keyId };
        InstrumentBrowser browser;
        browser.start();
        QVERIFY(waitForAnnounced(browser, { announced(m_instruments[0]), keyed }, BrowseTimeoutMs));
    }

    const QStringList discover { QStringLiteral("discover"), QStringLiteral("--timeout"),
                                 DiscoverSeconds };
    // Plain text output first, split into columns by listed.
    const ToolRun text = runTavSend(discover, BrowseTimeoutMs);
    QVERIFY2(text.finished && text.exitCode == Ok, qPrintable(text.describe()));
    const QList<QStringList> expected {
        { m_instruments[0].hostName, m_instruments[0].localName(), m_instruments[0].address(),
          QStringLiteral("\"LAB1\\n\""), QStringLiteral("takes unsigned packages") },
        { m_instruments[1].hostName, m_instruments[1].localName(), m_instruments[1].address(),
          QStringLiteral("\"LAB2\\n\""), QLatin1String("trusts ") + keyId },
    };
    QCOMPARE(listed(text.out), expected);

    // The same browse in JSON, one object per line.
    const ToolRun json = runTavSend(
            discover + QStringList { QStringLiteral("--format"), QStringLiteral("json") },
            BrowseTimeoutMs);
    QVERIFY2(json.finished && json.exitCode == Ok, qPrintable(json.describe()));
    const QStringList lines = json.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    // One line per instrument and nothing else.
    QCOMPARE(lines.size(), 2);
    // The key id is spliced into the second object's trusted_key_ids.
    const QByteArray expectedJson[] = {
        R"({"addresses":["10.231.1.2"],"host":"tav-lab-1.local","identity":"LAB1\n",)"
        R"("identity_file_missing":false,"name":"tav-lab-1","port":24812,)"
        R"("signatures_required":false,"tool_board":false,"trusted_key_ids":[],)"
        R"("txtvers":2,"type":"instrument"})",
        R"({"addresses":["10.231.2.2"],"host":"tav-lab-2.local","identity":"LAB2\n",)"
        R"("identity_file_missing":false,"name":"tav-lab-2","port":24812,)"
        R"("signatures_required":true,"tool_board":false,"trusted_key_ids":[")"
                + keyId.toLatin1() + R"("],"txtvers":2,"type":"instrument"})",
    };
    for (int i = 0; i < 2; ++i) {
        QJsonParseError error {};
        // A line that is not an object fails with the parser's error text.
        const QJsonDocument line = QJsonDocument::fromJson(lines.at(i).toUtf8(), &error);
        QVERIFY2(line.isObject(), qPrintable(error.errorString()));
        // Compared as JSON objects, so key order and spacing do not matter.
        QCOMPARE(line.object(), QJsonDocument::fromJson(expectedJson[i]).object());
    }
}

// discover --format hosts prints one "host identity" line per instrument. Piped into push --hosts
// -, it must push the same payload to each, with no identity typed.
void tst_Discovery::hostsFormatPushesToEachInstrument()
{
    QVERIFY(startSender());
    // As in discoverShowsIdentityAndTrust, this waits until the sender's daemon has both
    // announcements before tavSend browses.
    if (InstrumentBrowser::availability() != InstrumentBrowser::Availability::NotBuilt) {
        InstrumentBrowser browser;
        browser.start();
        QVERIFY(waitForAnnounced(browser,
                                 { announced(m_instruments[0]), announced(m_instruments[1]) },
                                 BrowseTimeoutMs));
    }
    const ToolRun hosts
            = runTavSend({ QStringLiteral("discover"), QStringLiteral("--timeout"), DiscoverSeconds,
                           QStringLiteral("--format"), QStringLiteral("hosts") },
                         BrowseTimeoutMs);
    QVERIFY2(hosts.finished && hosts.exitCode == Ok, qPrintable(hosts.describe()));
    // Each identity appears without its trailing line feed.
    QCOMPARE(hosts.out, QStringLiteral("tav-lab-1.local LAB1\ntav-lab-2.local LAB2\n"));

    // Piped into a push, nothing typed: each instrument gets a package naming it.
    const QString payload = senderFile(QStringLiteral("firmware.bin"));
    QVERIFY(writeFile(payload, QByteArray("firmware ").repeated(2000)));
    QProcess push;
    push.setProcessChannelMode(QProcess::MergedChannels);
    // "-" makes push read its host lines from standard input, and JSON output gives one object per
    // line.
    startTavSend(push,
                 { QStringLiteral("push"), QStringLiteral("--hosts"), QStringLiteral("-"),
                   QStringLiteral("--format"), QStringLiteral("json"), payload });
    QVERIFY2(push.waitForStarted(10000), qPrintable(push.errorString()));
    // Closing the write channel gives push the end of its input; without it, push would wait for
    // more hosts.
    push.write(hosts.out.toUtf8());
    push.closeWriteChannel();
    // qWaitFor runs the event loop, so the merged output is read in while push runs.
    QVERIFY(QTest::qWaitFor([&] { return push.state() == QProcess::NotRunning; }, BrowseTimeoutMs));
    const QByteArray out = push.readAll();
    QVERIFY2(push.exitStatus() == QProcess::NormalExit && push.exitCode() == Ok, out.constData());
    // Only objects of type "host" are counted, and each must say OK!. A line that is not JSON
    // parses to an empty object and is skipped.
    int took = 0;
    for (const QByteArray &line : out.split('\n')) {
        const QJsonObject object = QJsonDocument::fromJson(line).object();
        if (object.value(QStringLiteral("type")).toString() == QLatin1String("host")) {
            QVERIFY2(object.value(QStringLiteral("status")).toString() == QLatin1String("OK!"),
                     line.constData());
            ++took;
        }
    }
    // Exactly one successful host object per instrument.
    QCOMPARE(took, 2);
}

// Each instrument is seen on two protocols yet reported as found once. Stopping the second must
// give exactly one instrumentGone naming it, while the first stays.
void tst_Discovery::browserReportsEachInstrumentOnceAndItsEnd()
{
    // Not before the bus runs: a process keeps the system bus connection it first made.
    QVERIFY(startSender());
    if (InstrumentBrowser::availability() == InstrumentBrowser::Availability::NotBuilt)
        QSKIP("this build has no discovery of its own");
    // startSender has already waited for Available, so anything else here is a failure.
    QCOMPARE(InstrumentBrowser::availability(), InstrumentBrowser::Availability::Available);

    InstrumentBrowser browser;
    QSignalSpy found(&browser, &InstrumentBrowser::instrumentFound);
    QSignalSpy changed(&browser, &InstrumentBrowser::instrumentChanged);
    QSignalSpy gone(&browser, &InstrumentBrowser::instrumentGone);
    browser.start();
    // On timeout, the message gives how many found signals came.
    QVERIFY2(QTest::qWaitFor([&] { return browser.instruments().size() == 2; }, BrowseTimeoutMs),
             qPrintable(QStringLiteral("found %1").arg(found.size())));

    // A timeout of 0, since both are already listed: this checks every field at once.
    QVERIFY(waitForAnnounced(browser, { announced(m_instruments[0]), announced(m_instruments[1]) },
                             0));

    // The second is stopped: it goes, once; the first stays as it was.
    Instrument &second = m_instruments[1];
    // Stops the second instrument for the rest of the test run; its daemon withdraws the
    // announcement.
    stopInstrument(second);
    QVERIFY2(QTest::qWaitFor([&] { return !gone.isEmpty(); }, BrowseTimeoutMs),
             "no instrument went");
    QCOMPARE(gone.size(), 1);
    // The signal's first argument carries the FoundInstrument that went.
    QCOMPARE(gone.first().first().value<FoundInstrument>().name, second.hostName);
    QCOMPARE(browser.instruments().size(), 1);
    QCOMPARE(browser.instruments().first().name, m_instruments[0].hostName);
    // Seen on two protocols each, yet found once each and never changed.
    QCOMPARE(found.size(), 2);
    // Nothing changed while the instruments ran untouched.
    QCOMPARE(changed.size(), 0);
}

void tst_Discovery::stoppedInstrumentIsGoneFromTheList()
{
    QVERIFY(startSender());
    // The second instrument may already be stopped by browserReportsEachInstrumentOnceAndItsEnd;
    // this call keeps the test correct when run alone.
    stopInstrument(m_instruments[1]);
    const ToolRun run = runTavSend(
            { QStringLiteral("discover"), QStringLiteral("--timeout"), DiscoverSeconds },
            BrowseTimeoutMs);
    QVERIFY2(run.finished && run.exitCode == Ok, qPrintable(run.describe()));
    const QList<QStringList> expected {
        { m_instruments[0].hostName, m_instruments[0].localName(), m_instruments[0].address(),
          QStringLiteral("\"LAB1\\n\""), QStringLiteral("takes unsigned packages") },
    };
    // Only the first instrument's row remains.
    QCOMPARE(listed(run.out), expected);
}

void tst_Discovery::noInstrumentAnswers()
{
    QVERIFY(startSender());
    // Stops both, so no instrument announces anything.
    for (Instrument &instrument : m_instruments)
        stopInstrument(instrument);
    // A 1 s browse: with no instrument there is nothing to wait for, and the message below names
    // that second.
    const ToolRun run = runTavSend(
            { QStringLiteral("discover"), QStringLiteral("--timeout"), QStringLiteral("1") },
            BrowseTimeoutMs);
    QVERIFY2(run.finished, qPrintable(run.describe()));
    // NoInstrumentFound, with nothing on stdout and an explanation on stderr.
    QCOMPARE(run.exitCode, int(NoInstrumentFound));
    QCOMPARE(run.out, QString());
    QVERIFY2(
            run.err.startsWith(QLatin1String("tavSend: no instrument announced itself within 1 s")),
            qPrintable(run.err));
}

#if TAV_TEST_WINDOW
// TAV_TEST_WINDOW selects the widget variant, the same switch that compiles the window tests in,
// since widgets need a QApplication.
TAV_SANDBOXED_WIDGET_TEST_MAIN(tst_Discovery)
#else
TAV_SANDBOXED_TEST_MAIN(tst_Discovery)
#endif
#include "tst_discovery.moc"
