// SPDX-FileCopyrightText: 2026 The tavServer developers
// SPDX-License-Identifier: Apache-2.0
// `cmake --install` as an integrator runs it: into a staging root (DESTDIR), then the tree laid
// over its real prefix in this test's own mount namespace, where the unit is verified by systemd
// and the installed service is run as the unit says.
#include "lib/tavconstants.h"
#include "tests/support/nameddocuments.h"
#include "tests/support/qtpackage.h"
#include "tests/support/sandbox.h"
#include "tests/support/servicefixture.h"
#include "tests/support/testfiles.h"
#include "tests/support/undertest.h"
#include "tests/support/updaterrecord.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <cerrno>
#include <sys/mount.h>

namespace {

// The install prefix as a real absolute path; staged() maps such paths into the DESTDIR copy, and
// the overlay makes them real for this process.
const QString Prefix = UnderTest::installPrefix();
const QString UnitPath = UnderTest::unitDir() + QStringLiteral("/tavserver.service");

// A unit file's settings as "Section/Key" -> values, in the order they appear.
QMap<QString, QStringList> readUnit(const QString &path)
{
    // On a file that cannot be opened the map stays empty, so every later unitValue() is an empty
    // string and the checks that use it fail rather than crash.
    QMap<QString, QStringList> settings;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return settings;
    QString section;
    while (!file.atEnd()) {
        // Lines are trimmed before they are classified, so indented comments and headers are
        // recognised too; both '#' and ';' lines are skipped.
        const QString line = QString::fromUtf8(file.readLine()).trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char('#'))
            || line.startsWith(QLatin1Char(';')))
            continue;
        if (line.startsWith(QLatin1Char('['))) {
            // Drops the first and last character: "[Service]" becomes "Service", which prefixes
            // every following key.
            section = line.mid(1, line.size() - 2);
            continue;
        }
        const int equals = line.indexOf(QLatin1Char('='));
        // A key that appears again appends another value rather than replacing it: two
        // "ExecStart=" lines in [Service] give "Service/ExecStart" -> two entries.
        settings[section + QLatin1Char('/') + line.left(equals).trimmed()].append(
                line.mid(equals + 1).trimmed());
    }
    return settings;
}

} // namespace

class tst_Install : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();

    void installedTree_data();
    void installedTree();
    void unitSettings_data();
    void unitSettings();
    void unitHasNoSandboxing();
    void workingDirectoryIsInstalled();
    void namedDocumentsAreInstalled_data();
    void namedDocumentsAreInstalled();

    void unitPassesSystemdVerify();
    void installedServiceRunsAsTheUnitSays();

private:
    // Plain concatenation, so path must start with '/': "/usr/bin/tavServer" becomes
    // "<root>/usr/bin/tavServer".
    QString staged(const QString &path) const { return m_root.path() + path; }
    // Repeated values are joined with one space; a key the unit lacks gives an empty string.
    QString unitValue(const QString &key) const { return m_unit.value(key).join(QLatin1Char(' ')); }
    void requireOverlay();
    QString layInstalledTree();

    // The DESTDIR that cmake --install writes into; QTemporaryDir removes it when the test object
    // is destroyed.
    QTemporaryDir m_root { QStringLiteral(TAV_INSTALL_SCRATCH "/installed-XXXXXX") };
    // Holds each overlay's upper and work folders, kept apart from the staged tree that serves as
    // a lower layer.
    QTemporaryDir m_layers { QStringLiteral(TAV_INSTALL_SCRATCH "/layers-XXXXXX") };
    QMap<QString, QStringList> m_unit;
    // Empty once the overlay is laid; otherwise the reason, which requireOverlay() turns into a
    // skip.
    QString m_overlayFailure;
};

void tst_Install::initTestCase()
{
    QVERIFY2(m_root.isValid(), qPrintable(m_root.errorString()));
    QProcess install;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // With DESTDIR set, every file lands under m_root followed by its real absolute path, and
    // nothing is written to the prefix itself.
    environment.insert(QStringLiteral("DESTDIR"), m_root.path());
    install.setProcessEnvironment(environment);
    install.setProcessChannelMode(QProcess::MergedChannels);
    install.start(QStringLiteral(TAV_CMAKE_COMMAND),
                  { QStringLiteral("--install"), UnderTest::binaryDir() });
    QVERIFY2(install.waitForFinished(60000), qPrintable(install.errorString()));
    // Because the channels are merged, a failed install reports its whole output as the message.
    QVERIFY2(install.exitStatus() == QProcess::NormalExit && install.exitCode() == 0,
             install.readAll().constData());
    // Parsed once here; every unit check reads this map, not the file.
    m_unit = readUnit(staged(UnitPath));

    // The installed tree at its real paths, as on the instrument; only this test process sees it.
    if (!Sandbox::isActive()) {
        // Without namespaces only the tests that need the overlay are skipped; the staged-tree and
        // unit checks still run.
        m_overlayFailure
                = QLatin1String("needs its own namespaces: ") + Sandbox::unavailableReason();
    } else {
        m_overlayFailure = layInstalledTree();
    }
}

// Each top folder of the installed tree (usr, etc, var) laid over the system's own with a writable
// overlay: a prefix of /usr, as the packages have, keeps this system's libraries in sight, and
// what the service writes goes to the scratch folder. A folder that is a link here (/lib on a
// merged /usr) is laid over where it leads, once that is laid.
QString tst_Install::layInstalledTree()
{
    // Returns an empty string on success, otherwise the first reason it stopped; folders already
    // laid stay mounted.
    if (!m_layers.isValid())
        return m_layers.errorString();
    QFileInfoList tops = QDir(m_root.path()).entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot);
    // Tops whose system counterpart is a real folder go first, keeping their order; links such as
    // /lib come after, so the folder they lead into is already overlaid.
    std::stable_partition(tops.begin(), tops.end(), [](const QFileInfo &top) {
        return !QFileInfo(QLatin1Char('/') + top.fileName()).isSymLink();
    });
    int layer = 0;
    for (const QFileInfo &top : qAsConst(tops)) {
        // Resolves links, e.g. /lib to /usr/lib; it is empty when the path does not exist on this
        // system.
        const QString target = QFileInfo(QLatin1Char('/') + top.fileName()).canonicalFilePath();
        if (target.isEmpty() || !QFileInfo(target).isDir())
            return QLatin1String("cannot lay the installed ") + top.fileName()
                    + QLatin1String(" over this system without creating folders on it");
        // Each mount gets its own upper and work pair, numbered by layer, since overlayfs does not
        // let two mounts share a work folder.
        const QString upper = m_layers.filePath(QStringLiteral("upper%1").arg(layer));
        const QString work = m_layers.filePath(QStringLiteral("work%1").arg(layer));
        ++layer;
        if (!QDir().mkpath(upper) || !QDir().mkpath(work))
            return QLatin1String("cannot make the overlay's folders in ") + m_layers.path();
        // In lowerdir the leftmost layer is topmost, so installed files hide the system's at the
        // same path: "lowerdir=<root>/usr:/usr,upperdir=…/upper0,workdir=…/work0".
        const QByteArray options = "lowerdir=" + QFile::encodeName(top.filePath()) + ':'
                + QFile::encodeName(target) + ",upperdir=" + QFile::encodeName(upper)
                + ",workdir=" + QFile::encodeName(work);
        // Mounted over the target itself; writes go to the upper folder, never to the system or
        // the staged tree.
        if (::mount("overlay", QFile::encodeName(target).constData(), "overlay", 0,
                    options.constData())
            != 0)
            return QLatin1String("overlay over ") + target + QLatin1String(": ")
                    + qt_error_string(errno);
    }
    return QString();
}

void tst_Install::requireOverlay()
{
    // Every test that touches real paths calls this first and is skipped with the recorded reason.
    if (!m_overlayFailure.isEmpty())
        QSKIP(qPrintable(m_overlayFailure));
}

void tst_Install::installedTree_data()
{
    // Paths are real absolute paths; installedTree() looks them up in the staged copy.
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("executable");

    QTest::newRow("the service in bin/") << Prefix + QStringLiteral("/bin/tavServer") << true;
    QTest::newRow("the sender tool in bin/") << Prefix + QStringLiteral("/bin/tavSend") << true;
    QTest::newRow("the instrument's benchmark in bin/")
            << Prefix + QStringLiteral("/bin/tavServerBench") << true;
    QTest::newRow("the unit in the systemd unit folder") << UnitPath << false;
    QTest::newRow("the announcement in avahi-daemon's services folder")
            << UnderTest::avahiServiceDir() + QStringLiteral("/tavserver.service") << false;
    QTest::newRow("the completion, where bash-completion looks below the prefix")
            << Prefix + QStringLiteral("/share/bash-completion/completions/tavSend") << false;
    // The service's documents: in its package's folder where the tree is built as the packages
    // are, in the one folder of a plain install otherwise.
    for (const char *document : { "README.md", "docs/package-format.md", "docs/deploying.md",
                                  "docs/instrument.md", "docs/pushing.md" })
        QTest::newRow(document) << UnderTest::serverDocDir() + QLatin1Char('/')
                        + QLatin1String(document)
                                << false;
}

void tst_Install::installedTree()
{
    QFETCH(QString, path);
    QFETCH(bool, executable);
    const QFileInfo file(staged(path));
    QVERIFY2(file.isFile(), qPrintable(path + QLatin1String(" is not installed")));
    // Compared both ways: a document or unit installed as executable fails as surely as a binary
    // that is not.
    QCOMPARE(file.isExecutable(), executable);
}

void tst_Install::unitSettings_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("expected");

    // The expected value follows the build: "notify" only when the service was built to notify
    // systemd.
    QTest::newRow("readiness as built")
            << "Service/Type"
            << QString::fromLatin1(UnderTest::notifiesSystemd() ? "notify" : "simple");
    QTest::newRow("starts the installed binary")
            << "Service/ExecStart" << Prefix + QStringLiteral("/bin/tavServer");
    // With KillMode=process systemd stops only the main process, so an updater it started survives
    // the stop.
    QTest::newRow("stopping it never kills a running updater") << "Service/KillMode"
                                                               << "process";
}

void tst_Install::unitSettings()
{
    QFETCH(QString, key);
    QFETCH(QString, expected);
    // A setting absent from the unit compares as an empty string and so fails.
    QCOMPARE(unitValue(key), expected);
}

void tst_Install::unitHasNoSandboxing()
{
    // The updater inherits all of these from the service and has to replace the system.
    const QStringList forbidden = {
        QStringLiteral("User"),
        QStringLiteral("DynamicUser"),
        QStringLiteral("PrivateTmp"),
        QStringLiteral("PrivateDevices"),
        QStringLiteral("PrivateMounts"),
        QStringLiteral("ProtectSystem"),
        QStringLiteral("ProtectHome"),
        QStringLiteral("ReadOnlyPaths"),
        QStringLiteral("NoNewPrivileges"),
        QStringLiteral("CapabilityBoundingSet"),
        QStringLiteral("SystemCallFilter"),
        QStringLiteral("MemoryMax"),
        QStringLiteral("TasksMax"),
        QStringLiteral("RootDirectory"),
    };
    // Only the [Service] section is checked, and only that each key is absent; any value for it
    // counts.
    for (const QString &key : forbidden)
        QVERIFY2(!m_unit.contains(QLatin1String("Service/") + key),
                 qPrintable(key + QLatin1String("= would restrict the updater")));
}

void tst_Install::workingDirectoryIsInstalled()
{
    const QString directory = unitValue(QStringLiteral("Service/WorkingDirectory"));
    // An empty or relative value fails here, before it would be joined onto the staged root.
    QVERIFY2(QDir::isAbsolutePath(directory), qPrintable(directory));
    QVERIFY2(QFileInfo(staged(directory)).isDir(),
             qPrintable(directory + QLatin1String(" is not installed")));
}

void tst_Install::namedDocumentsAreInstalled_data()
{
    QTest::addColumn<QString>("manPage");
    // An empty path stands for the unit's own Documentation= setting rather than a man page.
    QTest::newRow("the unit's Documentation=") << QString();
    QTest::newRow("tavSend(1)") << Prefix + QStringLiteral("/share/man/man1/tavSend.1.gz");
    QTest::newRow("tavServer(8)") << Prefix + QStringLiteral("/share/man/man8/tavServer.8.gz");
    QTest::newRow("tavServerBench(1)")
            << Prefix + QStringLiteral("/share/man/man1/tavServerBench.1.gz");
    QTest::newRow("tavAnnounce(8)") << Prefix + QStringLiteral("/share/man/man8/tavAnnounce.8.gz");
}

void tst_Install::namedDocumentsAreInstalled()
{
    QFETCH(QString, manPage);
    QStringList documents;
    if (manPage.isEmpty()) {
        documents = documentsNamedInUnit(unitValue(QStringLiteral("Unit/Documentation")));
    } else {
        // A missing man page means it was not built; the test is skipped rather than failed.
        if (!QFileInfo::exists(staged(manPage)))
            QSKIP("built without man pages (TAV_MAN_PAGES=OFF, or a cross build given none)");
        QString failure;
        documents = documentsNamedInManPage(staged(manPage), &failure);
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
    }
    // A source that names nothing fails, so the loop below cannot pass vacuously.
    QVERIFY2(!documents.isEmpty(), "names no document");
    for (const QString &document : documents)
        QVERIFY2(QFileInfo(staged(document)).isFile(),
                 qPrintable(document + QLatin1String(" is named but not installed")));
}

// systemd-analyze reads the unit at its real path, which exists only through the overlay.
void tst_Install::unitPassesSystemdVerify()
{
    requireOverlay();
    const QString analyze = QStandardPaths::findExecutable(QStringLiteral("systemd-analyze"));
    if (analyze.isEmpty())
        QSKIP("systemd-analyze is not installed (Debian package systemd)");

    QProcess verify;
    verify.setProcessChannelMode(QProcess::MergedChannels);
    verify.start(analyze, { QStringLiteral("verify"), UnitPath });
    QVERIFY2(verify.waitForFinished(60000), qPrintable(verify.errorString()));
    const QByteArray output = verify.readAll();
    // verify exits 0 on settings it ignores, and only says so.
    QVERIFY2(verify.exitCode() == 0 && output.trimmed().isEmpty(), output.constData());
}

// Starts the installed binary from the unit's ExecStart in the unit's WorkingDirectory, as systemd
// would, inside the overlay.
void tst_Install::installedServiceRunsAsTheUnitSays()
{
    requireOverlay();
    ServiceFixture fixture;
    ServiceFixture::Setup setup;
    setup.options.program = unitValue(QStringLiteral("Service/ExecStart"));
    setup.options.workingDirectory = unitValue(QStringLiteral("Service/WorkingDirectory"));
    // The fixture's failure text explains a service that did not come up.
    QVERIFY2(fixture.start(setup), qPrintable(fixture.failure()));

    // The marker in the unit's working directory is what switches the identity check off.
    QFile marker(toolBoardMarkerIn(setup.options.workingDirectory));
    QVERIFY2(marker.open(QIODevice::WriteOnly), qPrintable(marker.errorString()));
    marker.close();
    // The push must be accepted before an updater can be started, so Ok is checked first.
    QCOMPARE(fixture.push(QtPackage::make(QStringLiteral("B22\n"), "payload")),
             QLatin1String(Tav::Status::Ok));
    QVERIFY2(UpdaterRecords::waitFor(1), "the updater was not started");
    // The updater must inherit the unit's working directory; the first record is the one the push
    // started.
    QCOMPARE(UpdaterRecords::read().first().workingDirectory, setup.options.workingDirectory);
    // Removing the marker leaves the working directory as it was for later tests in this process.
    QVERIFY(marker.remove());
}

TAV_SANDBOXED_TEST_MAIN(tst_Install)
#include "tst_install.moc"
