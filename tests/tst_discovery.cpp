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
#include "tools/tavPush/instrumentmodel.h"
#include "tools/tavPush/mainwindow.h"
#include "tools/tavPush/packagechooser.h"

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QTableView>
#endif
#include "lib/tavconstants.h"
#include "tests/support/namespacedinstrument.h"
#include "tests/support/sandbox.h"
#include "tests/support/tavsendrun.h"
#include "tests/support/testfiles.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using Tav::Push::FoundInstrument;
using Tav::Push::InstrumentBrowser;

namespace {

constexpr int PublishTimeoutMs = 30000;
constexpr int BrowseTimeoutMs = 30000;
// discover's browse, longer than its default: a daemon that has just started answers from an
// empty cache, in about a second on a quiet machine, and the tests' machine is a busy one.
const QString DiscoverSeconds = QStringLiteral("5");

struct Instrument
{
    int index;
    QString hostName;
    QByteArray identity;
    std::unique_ptr<NamespacedInstrument> service;
    AvahiDaemon avahi;

    QString localName() const { return hostName + QLatin1String(".local"); }
    QString address() const { return service->address(); }
};

// The lines of discover's list, each split into its columns.
QList<QStringList> listed(const QString &out)
{
    QList<QStringList> rows;
    for (const QString &line : out.split(QLatin1Char('\n'), Qt::SkipEmptyParts))
        rows.append(line.split(QRegularExpression(QStringLiteral("\\s{2,}"))));
    return rows;
}

} // namespace

class tst_Discovery : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();

    void withoutDaemonNothingIsBrowsed_data();
    void withoutDaemonNothingIsBrowsed();
    void discoverListsEachInstrumentByNameAndAddress();
    void pushReachesTheInstrumentByItsLocalName_data();
    void pushReachesTheInstrumentByItsLocalName();
    void browserFollowsAnAnnouncementThatChanges();
    void windowListsTheFoundInstruments();
    void browserReportsEachInstrumentOnceAndItsEnd();
    void stoppedInstrumentIsGoneFromTheList();
    void noInstrumentAnswers();

private:
    bool startSender();
    // Stops the instrument as a shutdown does: its daemon withdraws the announcement.
    void stopInstrument(Instrument &instrument);

    QTemporaryDir m_scratch { QStringLiteral(TAV_DISCOVERY_SCRATCH "/discovery-XXXXXX") };
    QString m_servicesFolder;
    SystemBus m_bus;
    AvahiDaemon m_senderAvahi;
    bool m_busRunning = false;
    Instrument m_instruments[2] = {
        { 1, QStringLiteral("tav-lab-1"), QByteArrayLiteral("LAB1\n"), nullptr, {} },
        { 2, QStringLiteral("tav-lab-2"), QByteArrayLiteral("LAB2\n"), nullptr, {} },
    };
};

void tst_Discovery::initTestCase()
{
    TAV_REQUIRE_SANDBOX();
    if (!UnderTest::hasDiscovery())
        QSKIP("the tavSend under test is built without discovery (no KDNSSD for its "
              "architecture)");
    const QString unavailable = dnssdUnavailableReason();
    if (!unavailable.isEmpty())
        QSKIP(qPrintable(unavailable));
    QVERIFY2(m_scratch.isValid(), qPrintable(m_scratch.errorString()));

    // The service file as the install ships it, with the rest of the instrument's component.
    const QString installed = m_scratch.path() + QLatin1String("/installed");
    QProcess install;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DESTDIR"), installed);
    install.setProcessEnvironment(environment);
    install.setProcessChannelMode(QProcess::MergedChannels);
    install.start(QStringLiteral(TAV_CMAKE_COMMAND),
                  { QStringLiteral("--install"), UnderTest::binaryDir(),
                    QStringLiteral("--component"), QStringLiteral("tavserver") });
    QVERIFY2(install.waitForFinished(60000), qPrintable(install.errorString()));
    QVERIFY2(install.exitStatus() == QProcess::NormalExit && install.exitCode() == 0,
             install.readAll().constData());
    m_servicesFolder = installed + UnderTest::avahiServiceDir();
    QVERIFY2(QFileInfo(m_servicesFolder + QLatin1String("/tavserver.service")).isFile(),
             qPrintable(m_servicesFolder + QLatin1String(" holds no tavserver.service")));

    QVERIFY(Sandbox::resetRun());
    QString error;
    QVERIFY2(resolveLocalNamesWithMdns(m_scratch.path(), &error), qPrintable(error));
    QVERIFY(QDir().mkpath(SenderDir));

    for (Instrument &instrument : m_instruments) {
        instrument.service
                = std::make_unique<NamespacedInstrument>(instrument.index, instrument.identity);
        instrument.service->setHostName(instrument.hostName);
        QVERIFY2(instrument.service->start(), qPrintable(instrument.service->failure()));
        AvahiDaemon::Setup setup;
        setup.folder = m_scratch.path();
        setup.namespacesOf = instrument.service->processId();
        setup.servicesFolder = m_servicesFolder;
        QVERIFY2(instrument.avahi.start(setup), qPrintable(instrument.avahi.failure()));
    }
    for (Instrument &instrument : m_instruments)
        QVERIFY2(instrument.avahi.waitForPublished(instrument.hostName, PublishTimeoutMs),
                 qPrintable(instrument.avahi.failure()));
}

void tst_Discovery::cleanupTestCase()
{
    m_senderAvahi.stop();
    m_bus.stop();
    for (Instrument &instrument : m_instruments)
        stopInstrument(instrument);
}

bool tst_Discovery::startSender()
{
    if (!m_busRunning) {
        m_busRunning = m_bus.start(m_scratch.path());
        if (!m_busRunning) {
            qWarning("%s", qPrintable(m_bus.failure()));
            return false;
        }
    }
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

void tst_Discovery::stopInstrument(Instrument &instrument)
{
    instrument.avahi.stop();
    if (instrument.service)
        instrument.service->stop();
}

void tst_Discovery::withoutDaemonNothingIsBrowsed_data()
{
    QTest::addColumn<bool>("withBus");
    // Both before the sender's daemons first start: a fresh /run holds no bus socket.
    QTest::newRow("no system bus at all") << false;
    QTest::newRow("a system bus without avahi-daemon on it") << true;
}

void tst_Discovery::withoutDaemonNothingIsBrowsed()
{
    QFETCH(bool, withBus);
    QVERIFY2(!m_senderAvahi.isRunning(), "the sender's avahi-daemon runs already");
    if (withBus && !m_busRunning) {
        m_busRunning = m_bus.start(m_scratch.path());
        QVERIFY2(m_busRunning, qPrintable(m_bus.failure()));
    }

    const ToolRun run = runTavSend({ QStringLiteral("discover") });
    QVERIFY2(run.finished, qPrintable(run.describe()));
    QCOMPARE(run.exitCode, int(CannotBrowse));
    QCOMPARE(run.err,
             QStringLiteral("tavSend: cannot browse: no DNS-SD daemon is running on this machine "
                            "(avahi-daemon)\n"));
    QCOMPARE(run.out, QString());
}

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
        { m_instruments[0].hostName, m_instruments[0].localName(), m_instruments[0].address() },
        { m_instruments[1].hostName, m_instruments[1].localName(), m_instruments[1].address() },
    };
    QCOMPARE(listed(run.out), expected);
}

void tst_Discovery::pushReachesTheInstrumentByItsLocalName_data()
{
    QTest::addColumn<int>("instrument");
    QTest::addColumn<QString>("identity");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("finalStatus");

    // The identity shows which instrument the name reached: the other one refuses the package.
    QTest::newRow("tav-lab-2.local, its own identity")
            << 1 << QStringLiteral("LAB2") << int(Ok) << QString::fromLatin1(Tav::Status::Ok);
    QTest::newRow("tav-lab-1.local, the other's identity")
            << 0 << QStringLiteral("LAB2") << int(WrongInstrument)
            << QString::fromLatin1(Tav::Status::WrongInstrument);
}

void tst_Discovery::pushReachesTheInstrumentByItsLocalName()
{
    QFETCH(int, instrument);
    QFETCH(QString, identity);
    QFETCH(int, exitCode);
    QFETCH(QString, finalStatus);
    QVERIFY(startSender());
    const QString payload = senderFile(QStringLiteral("firmware.bin"));
    QVERIFY(writeFile(payload, QByteArray("firmware ").repeated(2000)));

    const ToolRun run
            = runTavSend({ QStringLiteral("push"), payload, m_instruments[instrument].localName(),
                           QStringLiteral("-i"), identity });
    QVERIFY2(run.finished, qPrintable(run.describe()));
    QVERIFY2(run.exitCode == exitCode, qPrintable(run.describe()));
    QVERIFY2(run.out.contains(finalStatus), qPrintable(run.describe()));
}

void tst_Discovery::browserFollowsAnAnnouncementThatChanges()
{
    QVERIFY(startSender());
    if (InstrumentBrowser::availability() == InstrumentBrowser::Availability::NotBuilt)
        QSKIP("this build has no discovery of its own");
    InstrumentBrowser browser;
    QSignalSpy changed(&browser, &InstrumentBrowser::instrumentChanged);
    QSignalSpy gone(&browser, &InstrumentBrowser::instrumentGone);
    browser.start();
    QVERIFY(QTest::qWaitFor([&] { return browser.instruments().size() == 2; }, BrowseTimeoutMs));

    // The service moves to another port: the daemons see their service file change and read it
    // again by themselves. Both instruments' daemons read the one installed file.
    const QString file = m_servicesFolder + QLatin1String("/tavserver.service");
    const QByteArray original = readFile(file);
    QVERIFY(original.contains("<port>24812</port>"));
    QVERIFY(writeFile(file,
                      QByteArray(original).replace("<port>24812</port>", "<port>24899</port>")));
    const auto allOnPort = [&](quint16 port) {
        const QList<FoundInstrument> found = browser.instruments();
        return found.size() == 2 && found.first().port == port && found.last().port == port;
    };
    QVERIFY2(
            QTest::qWaitFor([&] { return allOnPort(24899); }, BrowseTimeoutMs),
            qPrintable(QStringLiteral("%1 changed, %2 gone").arg(changed.size()).arg(gone.size())));
    QCOMPARE(changed.size(), 2);
    for (const Instrument &instrument : m_instruments) {
        FoundInstrument moved;
        moved.name = instrument.hostName;
        moved.hostName = instrument.localName();
        moved.addresses = { QHostAddress(instrument.address()) };
        moved.port = 24899;
        moved.txtVersion = 1;
        QVERIFY2(browser.instruments().contains(moved), qPrintable(moved.name));
    }

    QVERIFY(writeFile(file, original));
    QVERIFY(QTest::qWaitFor([&] { return allOnPort(Tav::UploadPort); }, BrowseTimeoutMs));
    QCOMPARE(changed.size(), 4);
    QCOMPARE(gone.size(), 0);
}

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
    QVERIFY(QDir(settings).removeRecursively() && QDir().mkpath(settings));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(settings));
    const Tav::Push::IdentityChoice lab1 { Tav::Push::IdentityChoice::Form::Line,
                                           QStringLiteral("LAB1") };
    {
        MainWindow window;
        window.instruments()->addInstrument(m_instruments[0].localName(), lab1);
    }

    MainWindow window;
    window.show();
    InstrumentModel *model = window.instruments();
    QCOMPARE(model->rowCount(), 1);
    window.startLookingOnTheNetwork();
    const auto hosts = [&] {
        QStringList all;
        for (int row = 0; row < model->rowCount(); ++row)
            all.append(model->instrument(row).host);
        return all;
    };
    const auto bothFound = [&] {
        return model->rowCount() == 2 && model->instrument(0).found && model->instrument(1).found;
    };
    QVERIFY2(QTest::qWaitFor(bothFound, BrowseTimeoutMs),
             qPrintable(hosts().join(QLatin1Char(' '))));
    // The remembered one and the found one are one row, still checked; the other found one is a
    // row of its own, by its host name, for the user to check.
    QCOMPARE(hosts(), QStringList({ m_instruments[0].localName(), m_instruments[1].localName() }));
    const auto checked = [&](int row) {
        return model->index(row, InstrumentModel::HostColumn).data(Qt::CheckStateRole).toInt();
    };
    QCOMPARE(checked(0), int(Qt::Checked));
    QCOMPARE(checked(1), int(Qt::Unchecked));
    // Marked as found by an icon and in words, with what it announced.
    for (int row = 0; row < 2; ++row) {
        const QModelIndex host = model->index(row, InstrumentModel::HostColumn);
        const Instrument &instrument = m_instruments[row];
        QCOMPARE(host.data().toString(), instrument.localName());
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
    window.packageChooser()->setPath(payload);
    QVERIFY(QTest::qWaitFor(
            [&] {
                return window.packageChooser()->kind() == TavPush::PackageChooser::Kind::Payload;
            },
            BrowseTimeoutMs));
    model->setChecked(0, false);
    model->setChecked(1, true);
    model->setIdentity(1, { Tav::Push::IdentityChoice::Form::Line, QStringLiteral("LAB2") });
    QVERIFY2(window.pushButton()->isEnabled(), qPrintable(window.summary()->text()));
    QTest::mouseClick(window.pushButton(), Qt::LeftButton);
    QVERIFY(QTest::qWaitFor([&] { return !window.isPushing(); }, BrowseTimeoutMs));
    QCOMPARE(model->index(1, InstrumentModel::OutcomeColumn).data().toString(),
             QStringLiteral("OK!: the instrument took the update"));
    QCOMPARE(model->index(0, InstrumentModel::OutcomeColumn).data().toString(), QString());
#else
    QSKIP("this build has no window (TAV_WINDOW=OFF)");
#endif
}

void tst_Discovery::browserReportsEachInstrumentOnceAndItsEnd()
{
    // Not before the bus runs: a process keeps the system bus connection it first made.
    QVERIFY(startSender());
    if (InstrumentBrowser::availability() == InstrumentBrowser::Availability::NotBuilt)
        QSKIP("this build has no discovery of its own");
    QCOMPARE(InstrumentBrowser::availability(), InstrumentBrowser::Availability::Available);

    InstrumentBrowser browser;
    QSignalSpy found(&browser, &InstrumentBrowser::instrumentFound);
    QSignalSpy changed(&browser, &InstrumentBrowser::instrumentChanged);
    QSignalSpy gone(&browser, &InstrumentBrowser::instrumentGone);
    browser.start();
    QVERIFY2(QTest::qWaitFor([&] { return browser.instruments().size() == 2; }, BrowseTimeoutMs),
             qPrintable(QStringLiteral("found %1").arg(found.size())));

    for (const Instrument &instrument : m_instruments) {
        FoundInstrument expected;
        expected.name = instrument.hostName;
        expected.hostName = instrument.localName();
        expected.addresses = { QHostAddress(instrument.address()) };
        expected.port = Tav::UploadPort;
        expected.txtVersion = 1;
        QVERIFY2(browser.instruments().contains(expected), qPrintable(expected.name));
    }

    // The second is stopped: it goes, once; the first stays as it was.
    Instrument &second = m_instruments[1];
    stopInstrument(second);
    QVERIFY2(QTest::qWaitFor([&] { return !gone.isEmpty(); }, BrowseTimeoutMs),
             "no instrument went");
    QCOMPARE(gone.size(), 1);
    QCOMPARE(gone.first().first().value<FoundInstrument>().name, second.hostName);
    QCOMPARE(browser.instruments().size(), 1);
    QCOMPARE(browser.instruments().first().name, m_instruments[0].hostName);
    // Seen on two protocols each, yet found once each and never changed.
    QCOMPARE(found.size(), 2);
    QCOMPARE(changed.size(), 0);
}

void tst_Discovery::stoppedInstrumentIsGoneFromTheList()
{
    QVERIFY(startSender());
    stopInstrument(m_instruments[1]);
    const ToolRun run = runTavSend(
            { QStringLiteral("discover"), QStringLiteral("--timeout"), DiscoverSeconds },
            BrowseTimeoutMs);
    QVERIFY2(run.finished && run.exitCode == Ok, qPrintable(run.describe()));
    const QList<QStringList> expected {
        { m_instruments[0].hostName, m_instruments[0].localName(), m_instruments[0].address() },
    };
    QCOMPARE(listed(run.out), expected);
}

void tst_Discovery::noInstrumentAnswers()
{
    QVERIFY(startSender());
    for (Instrument &instrument : m_instruments)
        stopInstrument(instrument);
    const ToolRun run = runTavSend(
            { QStringLiteral("discover"), QStringLiteral("--timeout"), QStringLiteral("1") },
            BrowseTimeoutMs);
    QVERIFY2(run.finished, qPrintable(run.describe()));
    QCOMPARE(run.exitCode, int(NoInstrumentFound));
    QCOMPARE(run.out, QString());
    QVERIFY2(
            run.err.startsWith(QLatin1String("tavSend: no instrument announced itself within 1 s")),
            qPrintable(run.err));
}

#if TAV_TEST_WINDOW
TAV_SANDBOXED_WIDGET_TEST_MAIN(tst_Discovery)
#else
TAV_SANDBOXED_TEST_MAIN(tst_Discovery)
#endif
#include "tst_discovery.moc"
