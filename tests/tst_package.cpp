// SPDX-FileCopyrightText: 2026 The tavServer developers
// SPDX-License-Identifier: Apache-2.0
// The Debian packages as an integrator meets them: installed with dpkg onto this very system, whose
// /usr, /etc, /var and /run this test process sees through overlays of its own (writable, gone
// with the test), then removed and purged; the installed service takes an update from the installed
// tool, natively and, for the instrument's architectures, under emulation. Also what the packages
// ship for people: the man pages and the bash completion, unpacked with dpkg-deb -x.
#include "lib/tavconstants.h"
#include "tests/support/nameddocuments.h"
#include "tests/support/sandbox.h"
#include "tests/support/servicefixture.h"
#include "tests/support/testfiles.h"
#include "tests/support/updaterrecord.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <cerrno>
#include <sys/mount.h>

namespace {

const QString PackageDir = QStringLiteral(TAV_PACKAGE_DIR);
const QString TargetDepsDir = QStringLiteral(TAV_TARGET_DEPS_DIR "/");
const QString UnitPath = QStringLiteral("/lib/systemd/system/tavserver.service");
const QString WantsLink
        = QStringLiteral("/etc/systemd/system/multi-user.target.wants/tavserver.service");
// The program's name, for systemctl, beside the package's, which the journal knows the unit by.
const QString AliasLink = QStringLiteral("/etc/systemd/system/tavServer.service");
// The announcement of the upload service for avahi-daemon, a conffile of tavserver.
const QString AvahiServiceFile = QStringLiteral("/etc/avahi/services/tavserver.service");
const QString SystemPath
        = QStringLiteral("/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin");

struct Architecture
{
    QString name;
    // ELF e_machine of its binaries.
    int machine;
    // Runs its binaries here when this machine is another architecture.
    QStringList emulator;
    // The service's inflater by default: ISA-L, whose package tavserver then depends on, or zlib.
    QString inflater;
};

const QList<Architecture> &architectures()
{
    static const QList<Architecture> all {
        { QStringLiteral("amd64"), 62, {}, QStringLiteral("ISA-L") },
        { QStringLiteral("arm64"),
          183,
          { QStringLiteral("qemu-aarch64-static"), QStringLiteral("-L"), QStringLiteral("/") },
          QStringLiteral("zlib") },
    };
    return all;
}

struct Run
{
    int exitCode = -1;
    QByteArray output;
    QByteArray errors;
};

Run run(const QString &program, const QStringList &arguments,
        const QProcessEnvironment &environment = QProcessEnvironment::systemEnvironment(),
        const QString &directory = QString())
{
    QProcess process;
    process.setProcessEnvironment(environment);
    if (!directory.isEmpty())
        process.setWorkingDirectory(directory);
    process.start(program, arguments);
    Run result;
    if (!process.waitForFinished(180000)) {
        result.errors = process.errorString().toLocal8Bit();
        process.kill();
        process.waitForFinished(5000);
        return result;
    }
    result.output = process.readAllStandardOutput();
    result.errors = process.readAllStandardError();
    if (process.exitStatus() == QProcess::NormalExit)
        result.exitCode = process.exitCode();
    return result;
}

// A man page as man shows it, each paragraph on one line, so that a text is found unbroken.
Run renderedManPage(const QString &path)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("MANWIDTH"), QStringLiteral("1000"));
    return run(QStringLiteral("man"), { QStringLiteral("-l"), path }, environment);
}

QString nativeArchitecture()
{
    return QString::fromLatin1(
            run(QStringLiteral("dpkg"), { QStringLiteral("--print-architecture") })
                    .output.trimmed());
}

// The architecture's packages: the service, the tool and the window (built for the architectures
// here), or an empty list, with the reason, if one is missing.
QStringList packagesFor(const QString &architecture, QString *missing)
{
    QStringList files;
    for (const char *package : { "tavserver", "tavsend", "tavpush" }) {
        const QStringList found = QDir(PackageDir)
                                          .entryList({ QLatin1String(package) + QLatin1String("_*_")
                                                       + architecture + QLatin1String(".deb") },
                                                     QDir::Files);
        if (found.size() != 1) {
            *missing = QLatin1String("no single ") + QLatin1String(package) + QLatin1String("_*_")
                    + architecture + QLatin1String(".deb in ") + PackageDir
                    + QLatin1String(" (scripts/build-packages.sh ") + architecture
                    + QLatin1String(" builds it)");
            return {};
        }
        files.append(PackageDir + QLatin1Char('/') + found.first());
    }
    return files;
}

QString unitValue(const QString &key, const QString &unitPath = UnitPath)
{
    QFile unit(unitPath);
    if (!unit.open(QIODevice::ReadOnly | QIODevice::Text))
        return QString();
    while (!unit.atEnd()) {
        const QString line = QString::fromUtf8(unit.readLine()).trimmed();
        if (line.startsWith(key + QLatin1Char('=')))
            return line.mid(key.size() + 1);
    }
    return QString();
}

// This system's folders, private to the test process and writable: an overlay over each, its
// changes kept in a tmpfs of the test's own, all gone with the object. The changes lie in the
// sandbox's /tmp, never below a folder they overlay (a build tree may lie below /var), which the
// kernel refuses; once a test resets /tmp they live on out of sight, as the sandbox's own do.
class PrivateSystem
{
public:
    explicit PrivateSystem(const QStringList &folders)
    {
        if (!m_changes.isValid()) {
            m_failure = m_changes.errorString();
            return;
        }
        const QString changesPath = QDir(m_changes.path()).canonicalPath();
        for (const QString &folder : folders) {
            if (changesPath.startsWith(QDir(folder).canonicalPath() + QLatin1Char('/'))) {
                m_failure = QLatin1String("the overlays' changes would lie in ") + changesPath
                        + QLatin1String(", inside ") + folder
                        + QLatin1String(", which they overlay");
                return;
            }
        }
        const QByteArray changes = QFile::encodeName(m_changes.path());
        if (::mount("tmpfs", changes.constData(), "tmpfs", 0, "mode=0755") != 0) {
            m_failure = QLatin1String("mount tmpfs: ") + qt_error_string(errno);
            return;
        }
        m_mounted.append(m_changes.path());
        for (const QString &folder : folders) {
            const QString name = QString(folder).replace(QLatin1Char('/'), QLatin1Char('_'));
            const QString upper = m_changes.path() + QLatin1String("/upper") + name;
            const QString work = m_changes.path() + QLatin1String("/work") + name;
            QDir().mkpath(upper);
            QDir().mkpath(work);
            const QByteArray options = "lowerdir=" + QFile::encodeName(folder) + ",upperdir="
                    + QFile::encodeName(upper) + ",workdir=" + QFile::encodeName(work);
            if (::mount("overlay", QFile::encodeName(folder).constData(), "overlay", 0,
                        options.constData())
                != 0) {
                m_failure = QLatin1String("overlay over ") + folder + QLatin1String(": ")
                        + qt_error_string(errno);
                return;
            }
            m_mounted.append(folder);
        }
    }
    ~PrivateSystem()
    {
        for (int i = m_mounted.size() - 1; i >= 0; --i)
            ::umount2(QFile::encodeName(m_mounted.at(i)).constData(), MNT_DETACH);
    }
    QString failure() const { return m_failure; }
    // A folder for the test's own files, inside the private tmpfs.
    QString scratch() const { return m_changes.path(); }

private:
    QTemporaryDir m_changes { QStringLiteral("/tmp/system-XXXXXX") };
    QStringList m_mounted;
    QString m_failure;
};

// The package's files, unpacked into a folder of their own; empty, or why they could not be.
QString unpackAlone(const QString &package, const QTemporaryDir &into)
{
    if (!into.isValid())
        return into.errorString();
    const Run unpack
            = run(QStringLiteral("dpkg-deb"), { QStringLiteral("-x"), package, into.path() });
    return unpack.exitCode == 0 ? QString()
                                : QLatin1String("dpkg-deb -x ") + package + QLatin1String(": ")
                    + QString::fromLocal8Bit(unpack.errors);
}

// A relative link or picture of a Markdown page: its file (empty: the page itself) and heading.
struct MarkdownLink
{
    QString text;
    QString file;
    QString anchor;
};

QList<MarkdownLink> markdownLinks(const QString &page)
{
    static const QRegularExpression link(QStringLiteral(R"(!?\[[^\]]*\]\(([^)]*)\))"));
    static const QRegularExpression address(QStringLiteral("^[a-zA-Z][a-zA-Z0-9+.-]*:"));
    QList<MarkdownLink> links;
    QRegularExpressionMatchIterator found = link.globalMatch(page);
    while (found.hasNext()) {
        const QRegularExpressionMatch match = found.next();
        const QString target = match.captured(1);
        if (address.match(target).hasMatch())
            continue;
        links.append({ match.captured(0).simplified(), target.section(QLatin1Char('#'), 0, 0),
                       target.section(QLatin1Char('#'), 1) });
    }
    return links;
}

// The anchors a Markdown renderer gives a page's headings: lower case, punctuation dropped but
// hyphens and underscores, spaces made hyphens.
QSet<QString> headingAnchors(const QString &page)
{
    QSet<QString> anchors;
    bool inCode = false;
    for (const QString &line : page.split(QLatin1Char('\n'))) {
        if (line.startsWith(QLatin1String("```")))
            inCode = !inCode;
        if (inCode || !line.startsWith(QLatin1Char('#')))
            continue;
        QString anchor;
        for (const QChar c : line.section(QLatin1Char(' '), 1).trimmed().toLower()) {
            if (c.isLetterOrNumber() || c == QLatin1Char('-') || c == QLatin1Char('_'))
                anchor.append(c);
            else if (c == QLatin1Char(' '))
                anchor.append(QLatin1Char('-'));
        }
        anchors.insert(anchor);
    }
    return anchors;
}

// Every path of the system a package may leave something in, but for dpkg's own records and
// logs, the caches its triggers refresh and the scratch space others write to meanwhile.
QSet<QString> systemFiles()
{
    static const QStringList skipped { QStringLiteral("/var/lib/dpkg"), QStringLiteral("/var/log"),
                                       QStringLiteral("/var/cache"), QStringLiteral("/var/tmp") };
    QSet<QString> paths;
    for (const char *root : { "/etc", "/usr", "/var" }) {
        QDirIterator walk(QLatin1String(root),
                          QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot,
                          QDirIterator::Subdirectories);
        while (walk.hasNext()) {
            const QString path = walk.next();
            const bool skip = std::any_of(skipped.begin(), skipped.end(), [&](const QString &s) {
                return path == s || path.startsWith(s + QLatin1Char('/'));
            });
            if (!skip)
                paths.insert(path);
        }
    }
    return paths;
}

} // namespace

class tst_Package : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();

    void packagesAreBuiltForTheirArchitecture_data();
    void packagesAreBuiltForTheirArchitecture();
    void installRemovePurge_data();
    void installRemovePurge();
    void purgeOfAnUntouchedInstallLeavesNothing();
    void installedServiceTakesAnUpdate_data();
    void installedServiceTakesAnUpdate();
    void announcementSwitchedOffStaysOff();
    void installedWindowStarts();

    void eachPackageHoldsTheDocumentsItNames_data();
    void eachPackageHoldsTheDocumentsItNames();
    void installedDocumentsLinkWithinTheirPackage_data();
    void installedDocumentsLinkWithinTheirPackage();
    void manPagesRenderWithoutWarnings_data();
    void manPagesRenderWithoutWarnings();
    void serverPageNamesEveryStatus();
    void sendPageDescribesEveryJsonField();
    void completion_data();
    void completion();

private:
    // Why the architecture's packages cannot be installed and run here; empty: they can.
    QString cannotInstall(const Architecture &architecture) const;
    // Its packages, dpkg -i'd into a private system, with a systemctl that only records what it
    // is asked.
    void install(PrivateSystem &system, const Architecture &architecture);
    Run dpkg(const QStringList &arguments);
    QString systemctlLog() const;

    QString m_native;
    QString m_fakeBin;
    QTemporaryDir m_unpacked { QStringLiteral(TAV_PACKAGE_SCRATCH "/unpacked-XXXXXX") };
    QString m_unpackFailure;
};

void tst_Package::initTestCase()
{
    m_native = nativeArchitecture();
    QVERIFY(!m_native.isEmpty());
    QVERIFY2(m_unpacked.isValid(), qPrintable(m_unpacked.errorString()));
    // The native packages, as the files they ship, for the pages and the completion.
    const QStringList packages = packagesFor(m_native, &m_unpackFailure);
    for (const QString &package : packages) {
        const Run unpack = run(QStringLiteral("dpkg-deb"),
                               { QStringLiteral("-x"), package, m_unpacked.path() });
        QVERIFY2(unpack.exitCode == 0, unpack.errors.constData());
    }
}

void tst_Package::packagesAreBuiltForTheirArchitecture_data()
{
    QTest::addColumn<int>("architecture");
    for (int i = 0; i < architectures().size(); ++i)
        QTest::newRow(qPrintable(architectures().at(i).name)) << i;
}

void tst_Package::packagesAreBuiltForTheirArchitecture()
{
    QFETCH(int, architecture);
    const Architecture &arch = architectures().at(architecture);
    QString missing;
    const QStringList packages = packagesFor(arch.name, &missing);
    if (packages.isEmpty())
        QSKIP(qPrintable(missing));

    QTemporaryDir tree(QStringLiteral(TAV_PACKAGE_SCRATCH "/tree-XXXXXX"));
    const QList<QStringList> binaries { { QStringLiteral("/usr/bin/tavServer"),
                                          QStringLiteral("/usr/bin/tavServerBench") },
                                        { QStringLiteral("/usr/bin/tavSend") },
                                        { QStringLiteral("/usr/bin/tavPush") } };
    // A cross build has its man pages only from a native one.
    const QStringList pages { QStringLiteral("/usr/share/man/man8/tavServer.8.gz"),
                              QStringLiteral("/usr/share/man/man1/tavSend.1.gz"),
                              QStringLiteral("/usr/share/man/man1/tavPush.1.gz") };
    for (int i = 0; i < packages.size(); ++i) {
        const Run fields
                = run(QStringLiteral("dpkg-deb"),
                      { QStringLiteral("--field"), packages.at(i), QStringLiteral("Architecture"),
                        QStringLiteral("Depends"), QStringLiteral("Suggests") });
        QVERIFY2(fields.exitCode == 0, fields.errors.constData());
        QVERIFY2(fields.output.startsWith("Architecture: " + arch.name.toLatin1() + '\n'),
                 fields.output.constData());
        // From dpkg-shlibdeps: the libraries the binary links, with their versions.
        for (const char *library : { "libc6 (>= ", "libqt5core5a (>= ", "libqt5network5 (>= " })
            QVERIFY2(fields.output.contains(library), fields.output.constData());
        // The service, and its benchmark beside it, link ISA-L only where the service inflates with
        // it; tavSend's compressor is another matter.
        // Where it inflates with zlib, the benchmark still measures ISA-L once it is installed.
        const QStringList lines = QString::fromLatin1(fields.output).split(QLatin1Char('\n'));
        const QString depends = lines.value(1);
        const QString suggests = lines.value(2);
        if (i == 0) {
            QVERIFY2(depends.contains(QLatin1String("libisal2"))
                             == (arch.inflater == QLatin1String("ISA-L")),
                     fields.output.constData());
            const QString expected = arch.inflater == QLatin1String("zlib")
                    ? QStringLiteral("Suggests: avahi-daemon, libisal2")
                    : QStringLiteral("Suggests: avahi-daemon");
            QCOMPARE(suggests, expected);
        }
        // Only the window needs the widgets; the command line stays free of them.
        QVERIFY2(fields.output.contains("libqt5widgets5") == (i == 2), fields.output.constData());

        QVERIFY(run(QStringLiteral("dpkg-deb"),
                    { QStringLiteral("-x"), packages.at(i), tree.path() })
                        .exitCode
                == 0);
        QVERIFY2(QFileInfo(tree.path() + pages.at(i)).isFile(), qPrintable(pages.at(i)));
        for (const QString &path : binaries.at(i)) {
            QFile binary(tree.path() + path);
            QVERIFY2(binary.open(QIODevice::ReadOnly), qPrintable(path));
            const QByteArray header = binary.read(20);
            QVERIFY(header.startsWith("\x7f"
                                      "ELF"));
            const int machine = quint8(header.at(18)) | quint8(header.at(19)) << 8;
            QCOMPARE(machine, arch.machine);
        }
    }
}

Run tst_Package::dpkg(const QStringList &arguments)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("PATH"), m_fakeBin + QLatin1Char(':') + SystemPath);
    environment.insert(QStringLiteral("DEBIAN_FRONTEND"), QStringLiteral("noninteractive"));
    return run(QStringLiteral("dpkg"), arguments, environment);
}

QString tst_Package::systemctlLog() const
{
    QFile log(m_fakeBin + QLatin1String("/systemctl.log"));
    return log.open(QIODevice::ReadOnly) ? QString::fromUtf8(log.readAll()) : QString();
}

QString tst_Package::cannotInstall(const Architecture &architecture) const
{
    if (!Sandbox::isActive())
        return QLatin1String("needs its own namespaces: ") + Sandbox::unavailableReason();
    QString missing;
    if (packagesFor(architecture.name, &missing).isEmpty())
        return missing;
    if (architecture.name != m_native
        && QStandardPaths::findExecutable(architecture.emulator.value(0)).isEmpty())
        return architecture.emulator.value(0)
                + QLatin1String(" is not installed (Debian package qemu-user-static)");
    return QString();
}

void tst_Package::install(PrivateSystem &system, const Architecture &architecture)
{
    QString missing;
    const QStringList packages = packagesFor(architecture.name, &missing);
    QVERIFY2(system.failure().isEmpty(), qPrintable(system.failure()));

    // As under a running systemd: the maintainer scripts then reload, start and stop the unit
    // through systemctl, which here records each call and knows the unit as running never and as
    // enabled exactly when its wants link exists; what changes only files (enable, preset, ...)
    // it leaves to the real one. No policy-rc.d of a build container stops the start.
    QVERIFY(QDir().mkpath(QStringLiteral("/run/systemd/system")));
    const QString policy = QStringLiteral("/usr/sbin/policy-rc.d");
    QVERIFY(!QFileInfo::exists(policy) || QFile::remove(policy));
    const QString realSystemctl = QStandardPaths::findExecutable(QStringLiteral("systemctl"));
    m_fakeBin = system.scratch() + QLatin1String("/bin");
    QVERIFY(QDir().mkpath(m_fakeBin));
    const QByteArray systemctl = "#!/bin/sh\n"
                                 "echo \"$*\" >> '"
            + QFile::encodeName(m_fakeBin)
            + "/systemctl.log'\n"
              "case \" $* \" in\n"
              "*' is-enabled '*) if [ -L '"
            + QFile::encodeName(WantsLink)
            + "' ]; then echo enabled; else echo disabled; exit 1; fi ;;\n"
              "*' is-active '*) exit 3 ;;\n"
              "*' start '* | *' stop '* | *' restart '* | *' daemon-reload '*) exit 0 ;;\n"
              "esac\n"
              "exec '"
            + QFile::encodeName(realSystemctl) + "' \"$@\"\n";
    QVERIFY2(!realSystemctl.isEmpty(), "systemctl is not installed (Debian package systemd)");
    QVERIFY(writeFile(m_fakeBin + QLatin1String("/systemctl"), systemctl,
                      QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));

    // A target library that cannot be installed beside this machine's own (ISA-L; the package
    // scripts/fetch-target-isal.sh keeps) replaces it in this private system, as on the
    // instrument; the native development files that need the native one are deconfigured.
    // The native test programs (the test updater) may link the native library: its files stay.
    if (architecture.name != m_native) {
        const QDir targetPackages(TargetDepsDir + architecture.name + QLatin1String("/packages"));
        for (const QString &library : targetPackages.entryList({ QStringLiteral("*.deb") })) {
            const QString name = library.section(QLatin1Char('_'), 0, 0);
            const Run nativeFiles
                    = run(QStringLiteral("dpkg-query"),
                          { QStringLiteral("--listfiles"), name + QLatin1Char(':') + m_native });
            QList<QPair<QString, QByteArray>> kept;
            for (const QByteArray &path : nativeFiles.output.split('\n')) {
                QFile file(QString::fromLocal8Bit(path));
                if (path.contains(".so") && file.open(QIODevice::ReadOnly))
                    kept.append({ file.fileName(), file.readAll() });
            }
            const Run replaced
                    = dpkg({ QStringLiteral("--auto-deconfigure"), QStringLiteral("--install"),
                             targetPackages.filePath(library) });
            QVERIFY2(replaced.exitCode == 0, replaced.errors.constData());
            for (const auto &file : kept)
                QVERIFY(writeFile(file.first, file.second));
        }
    }
    const Run installed = dpkg(QStringList { QStringLiteral("--install") } + packages);
    QVERIFY2(installed.exitCode == 0, installed.errors.constData());
}

void tst_Package::installRemovePurge_data()
{
    packagesAreBuiltForTheirArchitecture_data();
}

void tst_Package::installRemovePurge()
{
    QFETCH(int, architecture);
    const QString reason = cannotInstall(architectures().at(architecture));
    if (!reason.isEmpty())
        QSKIP(qPrintable(reason));
    PrivateSystem system({ QStringLiteral("/usr"), QStringLiteral("/etc"), QStringLiteral("/var"),
                           QStringLiteral("/run") });
    install(system, architectures().at(architecture));
    if (QTest::currentTestFailed())
        return;

    // Installed: enabled for the normal boot and started; the integrator's folder is there.
    QVERIFY2(QFileInfo(WantsLink).isSymLink(), "the unit was not enabled");
    QCOMPARE(QFileInfo(WantsLink).symLinkTarget(), UnitPath);
    QVERIFY2(QFileInfo(AliasLink).isSymLink(), "the unit's alias was not made");
    QCOMPARE(QFileInfo(AliasLink).symLinkTarget(), UnitPath);
    QVERIFY2(systemctlLog().contains(QLatin1String("start tavserver.service")),
             qPrintable(systemctlLog()));
    QVERIFY(QFileInfo(QStringLiteral("/usr/bin/tavServer")).isExecutable());
    QVERIFY(QFileInfo(QStringLiteral("/usr/bin/tavSend")).isExecutable());
    const QString keysFolder = QFileInfo(QLatin1String(Tav::TrustedKeysPath)).path();
    QVERIFY2(QFileInfo(keysFolder).isDir(), qPrintable(keysFolder));
    // The announcement is a conffile: dpkg keeps an administrator's change or removal of it.
    QVERIFY(QFileInfo(AvahiServiceFile).isFile());
    const Run conffiles = run(QStringLiteral("dpkg-query"),
                              { QStringLiteral("--showformat=${Conffiles}\n"),
                                QStringLiteral("--show"), QStringLiteral("tavserver") });
    QVERIFY2(conffiles.output.contains(" " + AvahiServiceFile.toLatin1() + " "),
             conffiles.output.constData());

    // What an integrator puts there, and the tool-board marker, outlive removal and purge.
    const QString key = keysFolder + QLatin1String("/trusted.pem");
    const QString marker = toolBoardMarkerIn(unitValue(QStringLiteral("WorkingDirectory")));
    QVERIFY(writeFile(key, "integrator's key\n"));
    QVERIFY(writeFile(marker, QByteArray()));

    const Run removed = dpkg({ QStringLiteral("--remove"), QStringLiteral("tavserver") });
    QVERIFY2(removed.exitCode == 0, removed.errors.constData());
    QVERIFY2(systemctlLog().contains(QLatin1String("stop tavserver.service")),
             qPrintable(systemctlLog()));
    QVERIFY(!QFileInfo::exists(QStringLiteral("/usr/bin/tavServer")));
    QVERIFY(!QFileInfo::exists(UnitPath));
    QVERIFY2(QFileInfo(AvahiServiceFile).isFile(), "removal took the conffile");
    QVERIFY(QFileInfo(QStringLiteral("/usr/bin/tavSend")).isExecutable());

    const Run purged = dpkg({ QStringLiteral("--purge"), QStringLiteral("tavserver") });
    QVERIFY2(purged.exitCode == 0, purged.errors.constData());
    QVERIFY2(!QFileInfo(WantsLink).isSymLink(), "the purge left the unit enabled");
    QVERIFY2(!QFileInfo(AliasLink).isSymLink(), "the purge left the unit's alias");
    QVERIFY2(!QFileInfo::exists(AvahiServiceFile), "the purge left the conffile");
    QFile kept(key);
    QVERIFY2(kept.open(QIODevice::ReadOnly), "the purge removed the integrator's file");
    QCOMPARE(kept.readAll(), QByteArray("integrator's key\n"));
    QVERIFY2(purged.errors.contains(keysFolder.toLatin1() + " is kept"), purged.errors.constData());
    QVERIFY2(QFileInfo::exists(marker), "the purge removed the tool-board marker");
    // Purged: dpkg knows the package no more.
    const Run status = run(QStringLiteral("dpkg-query"),
                           { QStringLiteral("--status"), QStringLiteral("tavserver") });
    QVERIFY2(status.exitCode == 1, status.output.constData());
}

void tst_Package::purgeOfAnUntouchedInstallLeavesNothing()
{
    const Architecture &native = architectures().first();
    const QString reason = cannotInstall(native);
    if (!reason.isEmpty())
        QSKIP(qPrintable(reason));
    PrivateSystem system({ QStringLiteral("/usr"), QStringLiteral("/etc"), QStringLiteral("/var"),
                           QStringLiteral("/run") });
    QVERIFY2(system.failure().isEmpty(), qPrintable(system.failure()));
    const QSet<QString> before = systemFiles();
    install(system, native);
    if (QTest::currentTestFailed())
        return;
    QVERIFY2(QFileInfo(QStringLiteral("/etc/tavServer")).isDir(),
             "postinst made no /etc/tavServer");

    const Run purged = dpkg({ QStringLiteral("--purge"), QStringLiteral("tavpush"),
                              QStringLiteral("tavsend"), QStringLiteral("tavserver") });
    QVERIFY2(purged.exitCode == 0, purged.errors.constData());
    QVERIFY2(!purged.errors.contains("is kept"), purged.errors.constData());
    QStringList left = (systemFiles() - before).values();
    left.sort();
    QVERIFY2(left.isEmpty(),
             qPrintable(QLatin1String("left after the purge: ") + left.join(QLatin1String(", "))));
}

void tst_Package::installedServiceTakesAnUpdate_data()
{
    packagesAreBuiltForTheirArchitecture_data();
}

void tst_Package::installedServiceTakesAnUpdate()
{
    QFETCH(int, architecture);
    const Architecture &arch = architectures().at(architecture);
    const QString reason = cannotInstall(arch);
    if (!reason.isEmpty())
        QSKIP(qPrintable(reason));
    PrivateSystem system({ QStringLiteral("/usr"), QStringLiteral("/etc"), QStringLiteral("/var"),
                           QStringLiteral("/run") });
    install(system, arch);
    if (QTest::currentTestFailed())
        return;

    // Started as the installed unit says, the installed binaries through the emulator where they
    // are foreign.
    QStringList emulator;
    if (arch.name != m_native) {
        emulator = arch.emulator;
        emulator[0] = QStandardPaths::findExecutable(emulator.first());
    }
    const QString execStart = unitValue(QStringLiteral("ExecStart"));
    const QString workingDirectory = unitValue(QStringLiteral("WorkingDirectory"));
    QCOMPARE(execStart, QStringLiteral("/usr/bin/tavServer"));
    QVERIFY2(QFileInfo(workingDirectory).isDir(), qPrintable(workingDirectory));

    ServiceFixture fixture;
    ServiceFixture::Setup setup;
    setup.options.workingDirectory = workingDirectory;
    setup.options.program = emulator.isEmpty() ? execStart : emulator.first();
    setup.options.arguments = emulator.mid(1);
    if (!emulator.isEmpty())
        setup.options.arguments.append(execStart);
    QVERIFY2(fixture.prepare(setup), qPrintable(fixture.failure()));
    setup.options.extraEnvironment.insert(QStringLiteral("TAV_TEST_RUN"),
                                          UpdaterRecords::currentRun());
    QVERIFY2(fixture.service().startAndWaitListening(setup.options, 30000),
             qPrintable(fixture.service().failure()));

    // The marker in the unit's working directory lets a package for another instrument in.
    QVERIFY(writeFile(toolBoardMarkerIn(workingDirectory), QByteArray()));
    const QByteArray payload = QByteArray("firmware ").repeated(5000);
    QVERIFY(writeFile(QStringLiteral("/tmp/firmware.bin"), payload));
    QStringList push = emulator;
    push << QStringLiteral("/usr/bin/tavSend") << QStringLiteral("push")
         << QStringLiteral("/tmp/firmware.bin") << QStringLiteral("127.0.0.1")
         << QStringLiteral("--instrument") << QStringLiteral("B22");
    const QString program = push.takeFirst();
    const Run pushed = run(program, push);
    QVERIFY2(pushed.exitCode == 0, QByteArray(pushed.output + pushed.errors).constData());
    QVERIFY(pushed.output.contains(Tav::Status::Ok));

    QVERIFY2(UpdaterRecords::waitFor(1, 30000), "the updater was not started");
    const UpdaterRecord record = UpdaterRecords::read().first();
    QCOMPARE(record.workingDirectory, workingDirectory);
    QCOMPARE(record.stagedBytes, payload);

    // The installed benchmark, beside the running service: its rows marked * are the default
    // inflater's, and it measures ISA-L too, which the installed system has.
    QStringList bench = emulator;
    bench << QStringLiteral("/usr/bin/tavServerBench") << QStringLiteral("--size")
          << QStringLiteral("1") << QStringLiteral("--runs") << QStringLiteral("1");
    const QString benchProgram = bench.takeFirst();
    const Run measured = run(benchProgram, bench);
    QVERIFY2(measured.exitCode == 0, QByteArray(measured.output + measured.errors).constData());
    const QString table = QString::fromLocal8Bit(measured.output);
    for (const char *backend : { "zlib", "ISA-L" })
        QVERIFY2(table.contains(QRegularExpression(
                         QStringLiteral(" MiB +%1 +2 ").arg(QLatin1String(backend)))),
                 qPrintable(table));
    QVERIFY2(table.contains(QLatin1String("tavServer does: it inflates with ") + arch.inflater),
             qPrintable(table));
}

void tst_Package::announcementSwitchedOffStaysOff()
{
    const Architecture &native = architectures().first();
    const QString reason = cannotInstall(native);
    if (!reason.isEmpty())
        QSKIP(qPrintable(reason));
    PrivateSystem system({ QStringLiteral("/usr"), QStringLiteral("/etc"), QStringLiteral("/var"),
                           QStringLiteral("/run") });
    install(system, native);
    if (QTest::currentTestFailed())
        return;
    QString missing;
    const QString server = packagesFor(native.name, &missing).first();
    const Run suggests = run(QStringLiteral("dpkg-deb"),
                             { QStringLiteral("--field"), server, QStringLiteral("Suggests") });
    QCOMPARE(suggests.output, QByteArray("avahi-daemon\n"));

    // As the README says to switch it off; the same package installed again, as an upgrade
    // would, leaves it off.
    QVERIFY(QFile::remove(AvahiServiceFile));
    const Run again = dpkg({ QStringLiteral("--install"), server });
    QVERIFY2(again.exitCode == 0, again.errors.constData());
    QVERIFY2(!QFileInfo::exists(AvahiServiceFile), "reinstalling brought the announcement back");
}

void tst_Package::installedWindowStarts()
{
    const Architecture &native = architectures().first();
    const QString reason = cannotInstall(native);
    if (!reason.isEmpty())
        QSKIP(qPrintable(reason));
    PrivateSystem system({ QStringLiteral("/usr"), QStringLiteral("/etc"), QStringLiteral("/var"),
                           QStringLiteral("/run") });
    install(system, native);
    if (QTest::currentTestFailed())
        return;

    // What a desktop lists it by: the launcher and the metainfo pass their validators, the icon
    // is where the launcher's Icon= finds it.
    const QString desktop = QStringLiteral("/usr/share/applications/org.example.tavpush.desktop");
    const QString metainfo = QStringLiteral("/usr/share/metainfo/org.example.tavpush.metainfo.xml");
    const Run launcher = run(QStringLiteral("desktop-file-validate"), { desktop });
    QVERIFY2(launcher.exitCode == 0 && launcher.output.isEmpty() && launcher.errors.isEmpty(),
             QByteArray("desktop-file-validate (Debian package desktop-file-utils): "
                        + launcher.output + launcher.errors)
                     .constData());
    const Run appstream = run(QStringLiteral("appstreamcli"),
                              { QStringLiteral("validate"), QStringLiteral("--no-net"),
                                QStringLiteral("--pedantic"), metainfo });
    QVERIFY2(appstream.exitCode == 0,
             QByteArray("appstreamcli validate (Debian package appstream): " + appstream.output
                        + appstream.errors)
                     .constData());
    QVERIFY(QFileInfo(QStringLiteral("/usr/share/icons/hicolor/scalable/apps/"
                                     "org.example.tavpush.svg"))
                    .isFile());

    // Started as the launcher starts it, on the offscreen platform: it stays up and paints its
    // window (Qt says so when it draws the texts), then is ended.
    QProcess window;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("PATH"), SystemPath);
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    environment.insert(QStringLiteral("QT_LOGGING_RULES"),
                       QStringLiteral("qt.text.drawing.debug=true"));
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), system.scratch());
    window.setProcessEnvironment(environment);
    QByteArray errors;
    QObject::connect(&window, &QProcess::readyReadStandardError,
                     [&] { errors += window.readAllStandardError(); });
    window.start(QStringLiteral("tavPush"), {});
    QVERIFY2(window.waitForStarted(10000), qPrintable(window.errorString()));
    const bool painted = QTest::qWaitFor(
            [&] {
                return window.state() != QProcess::Running || errors.contains("qt.text.drawing");
            },
            60000);
    const bool running = window.state() == QProcess::Running;
    window.kill();
    window.waitForFinished(10000);
    QVERIFY2(painted && running, errors.left(2000).constData());
}

void tst_Package::eachPackageHoldsTheDocumentsItNames_data()
{
    // The package, and its files that send a reader to documents: man pages and the unit.
    QTest::addColumn<int>("package");
    QTest::addColumn<QStringList>("referrers");
    QTest::newRow("tavserver: its unit and tavServer(8)")
            << 0 << QStringList { UnitPath, QStringLiteral("/usr/share/man/man8/tavServer.8.gz") };
    QTest::newRow("tavsend: tavSend(1)")
            << 1 << QStringList { QStringLiteral("/usr/share/man/man1/tavSend.1.gz") };
    QTest::newRow("tavpush: tavPush(1)")
            << 2 << QStringList { QStringLiteral("/usr/share/man/man1/tavPush.1.gz") };
}

void tst_Package::eachPackageHoldsTheDocumentsItNames()
{
    QFETCH(int, package);
    QFETCH(QStringList, referrers);
    QString missing;
    const QStringList packages = packagesFor(m_native, &missing);
    if (packages.isEmpty())
        QSKIP(qPrintable(missing));

    // Unpacked alone: a machine that pushes updates has tavsend without tavserver.
    QTemporaryDir alone(QStringLiteral(TAV_PACKAGE_SCRATCH "/alone-XXXXXX"));
    const QString unpacked = unpackAlone(packages.at(package), alone);
    QVERIFY2(unpacked.isEmpty(), qPrintable(unpacked));
    for (const QString &referrer : referrers) {
        QStringList documents;
        if (referrer.endsWith(QLatin1String(".gz"))) {
            QString failure;
            documents = documentsNamedInManPage(alone.path() + referrer, &failure);
            QVERIFY2(failure.isEmpty(), qPrintable(failure));
        } else {
            documents = documentsNamedInUnit(
                    unitValue(QStringLiteral("Documentation"), alone.path() + referrer));
        }
        QVERIFY2(!documents.isEmpty(), qPrintable(referrer + QLatin1String(" names no document")));
        for (const QString &document : documents)
            QVERIFY2(QFileInfo(alone.path() + document).isFile(),
                     qPrintable(referrer + QLatin1String(" names ") + document
                                + QLatin1String(", which its package does not hold")));
    }
}

void tst_Package::installedDocumentsLinkWithinTheirPackage_data()
{
    QTest::addColumn<int>("package");
    QTest::addColumn<QString>("name");
    QTest::newRow("tavserver") << 0 << QStringLiteral("tavserver");
    QTest::newRow("tavsend") << 1 << QStringLiteral("tavsend");
    QTest::newRow("tavpush") << 2 << QStringLiteral("tavpush");
}

void tst_Package::installedDocumentsLinkWithinTheirPackage()
{
    QFETCH(int, package);
    QFETCH(QString, name);
    QString missing;
    const QStringList packages = packagesFor(m_native, &missing);
    if (packages.isEmpty())
        QSKIP(qPrintable(missing));

    // Unpacked alone, as on an instrument that has tavserver only: every relative link and
    // picture of every page it installs names a file it installs, and a heading there.
    QTemporaryDir alone(QStringLiteral(TAV_PACKAGE_SCRATCH "/alone-XXXXXX"));
    const QString unpacked = unpackAlone(packages.at(package), alone);
    QVERIFY2(unpacked.isEmpty(), qPrintable(unpacked));
    const QDir docs(alone.path() + QLatin1String("/usr/share/doc/") + name);
    QDirIterator pages(docs.path(), { QStringLiteral("*.md") }, QDir::Files,
                       QDirIterator::Subdirectories);
    QStringList broken;
    int links = 0;
    while (pages.hasNext()) {
        const QString page = pages.next();
        const QString text = QString::fromUtf8(readFile(page));
        const QString pageName = docs.relativeFilePath(page);
        for (const MarkdownLink &link : markdownLinks(text)) {
            if (link.file.isEmpty() && link.anchor.isEmpty())
                continue;
            ++links;
            const QString target = link.file.isEmpty()
                    ? page
                    : QDir::cleanPath(QFileInfo(page).path() + QLatin1Char('/') + link.file);
            QString fault;
            if (!target.startsWith(docs.path() + QLatin1Char('/')))
                fault = QStringLiteral("leads out of the package's documents");
            else if (!QFileInfo(target).isFile())
                fault = QStringLiteral("names a file the package does not install");
            else if (!link.anchor.isEmpty()
                     && !headingAnchors(QString::fromUtf8(readFile(target))).contains(link.anchor))
                fault = QStringLiteral("names a heading its page does not have");
            if (!fault.isEmpty())
                broken.append(pageName + QLatin1String(": ") + link.text + QLatin1String(" ")
                              + fault);
        }
    }
    QVERIFY2(links > 0, "the installed documents hold no links to check");
    QVERIFY2(broken.isEmpty(), qPrintable(broken.join(QLatin1Char('\n'))));
}

void tst_Package::manPagesRenderWithoutWarnings_data()
{
    QTest::addColumn<QString>("page");
    QTest::addColumn<QString>("heading");
    QTest::newRow("tavSend(1)") << QStringLiteral("/usr/share/man/man1/tavSend.1.gz")
                                << QStringLiteral("TAVSEND(1)");
    QTest::newRow("tavServer(8)") << QStringLiteral("/usr/share/man/man8/tavServer.8.gz")
                                  << QStringLiteral("tavServer(8)");
    QTest::newRow("tavServerBench(1)") << QStringLiteral("/usr/share/man/man1/tavServerBench.1.gz")
                                       << QStringLiteral("TAVSERVERBENCH(1)");
    QTest::newRow("tavPush(1)") << QStringLiteral("/usr/share/man/man1/tavPush.1.gz")
                                << QStringLiteral("TAVPUSH(1)");
}

void tst_Package::manPagesRenderWithoutWarnings()
{
    // QSKIP ends only the function it stands in, so it stands here, not in a helper.
    if (!m_unpackFailure.isEmpty())
        QSKIP(qPrintable(m_unpackFailure));
    QFETCH(QString, page);
    QFETCH(QString, heading);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("MANWIDTH"), QStringLiteral("80"));
    const Run man
            = run(QStringLiteral("man"),
                  { QStringLiteral("--warnings"), QStringLiteral("-l"), m_unpacked.path() + page },
                  environment);
    QVERIFY2(man.exitCode == 0, man.errors.constData());
    QVERIFY2(man.errors.isEmpty(), man.errors.constData());
    QVERIFY2(man.output.startsWith(heading.toLatin1()), man.output.left(200).constData());
}

void tst_Package::serverPageNamesEveryStatus()
{
    // QSKIP ends only the function it stands in, so it stands here, not in a helper.
    if (!m_unpackFailure.isEmpty())
        QSKIP(qPrintable(m_unpackFailure));
    const Run man = renderedManPage(m_unpacked.path()
                                    + QLatin1String("/usr/share/man/man8/tavServer.8.gz"));
    QCOMPARE(man.exitCode, 0);
    const QString text = QString::fromUtf8(man.output);
    for (const char *status :
         { Tav::Status::Connected, Tav::Status::Updating, Tav::Status::CorruptedData,
           Tav::Status::WrongSignature, Tav::Status::WrongInstrument, Tav::Status::WrongHash,
           Tav::Status::Ok })
        QVERIFY2(text.contains(QLatin1String(status)), status);
    for (const char *path : { Tav::IdentityFilePath, Tav::StagingFilePath, Tav::TrustedKeysPath,
                              "/var/lib/tavServer" })
        QVERIFY2(text.contains(QLatin1String(path)), path);
}

void tst_Package::sendPageDescribesEveryJsonField()
{
    // QSKIP ends only the function it stands in, so it stands here, not in a helper.
    if (!m_unpackFailure.isEmpty())
        QSKIP(qPrintable(m_unpackFailure));
    const Run man = renderedManPage(m_unpacked.path()
                                    + QLatin1String("/usr/share/man/man1/tavSend.1.gz"));
    QCOMPARE(man.exitCode, 0);
    const QString page = QString::fromUtf8(man.output);
    // --help sends the reader to this section for the schema.
    const QRegularExpression section(QStringLiteral("^JSON OUTPUT\\n(.*?)^[A-Z]"),
                                     QRegularExpression::MultilineOption
                                             | QRegularExpression::DotMatchesEverythingOption);
    const QString json = section.match(page).captured(1);
    QVERIFY2(!json.isEmpty(), "tavSend(1) has no JSON OUTPUT section");
    for (const char *heading : { "ENVIRONMENT", "FILES" })
        QVERIFY2(page.contains(QRegularExpression(QLatin1Char('^') + QLatin1String(heading)
                                                          + QLatin1Char('$'),
                                                  QRegularExpression::MultilineOption)),
                 heading);
    QVERIFY(page.contains(QLatin1String("TAVSEND_PASSPHRASE")));

    // The fields the page describes: each entry's first line, "name, name (type)".
    QSet<QString> described;
    const QRegularExpression entry(QStringLiteral("^\\s+([a-z_]+(?:, [a-z_]+)*) \\("),
                                   QRegularExpression::MultilineOption);
    for (auto match = entry.globalMatch(json); match.hasNext();) {
        for (const QString &name : match.next().captured(1).split(QLatin1String(", ")))
            described.insert(name);
    }
    // Every field the packaged tavSend prints, for a host and for the summary: a push to a name
    // that no resolver in the test's own network namespace knows.
    QTemporaryDir work(QStringLiteral(TAV_PACKAGE_SCRATCH "/json-XXXXXX"));
    QVERIFY(work.isValid());
    QVERIFY(writeFile(work.path() + QLatin1String("/fw.bin"), "firmware"));
    const Run push
            = run(m_unpacked.path() + QLatin1String("/usr/bin/tavSend"),
                  { QStringLiteral("push"), work.path() + QLatin1String("/fw.bin"),
                    QStringLiteral("tavsend-json.invalid"), QStringLiteral("-i"),
                    QStringLiteral("A17"), QStringLiteral("--format"), QStringLiteral("json"),
                    QStringLiteral("--timeout"), QStringLiteral("20") });
    QVERIFY2(push.exitCode == 5, push.output.constData());
    const QList<QByteArray> lines = push.output.trimmed().split('\n');
    QCOMPARE(lines.size(), 2);
    for (const QByteArray &line : lines) {
        QJsonParseError error;
        const QJsonObject object = QJsonDocument::fromJson(line, &error).object();
        QVERIFY2(error.error == QJsonParseError::NoError, line.constData());
        for (const QString &field : object.keys())
            QVERIFY2(described.contains(field),
                     qPrintable(field + QLatin1String(" is not described in tavSend(1)")));
    }
}

void tst_Package::completion_data()
{
    // The words before the cursor, the word being completed, and what must be offered exactly
    // (files: firmware-4.2.bin, firmware-4.2.tav and the folder keys/; hosts: lab-3, lab-4).
    QTest::addColumn<QStringList>("words");
    QTest::addColumn<QStringList>("expected");
    const QStringList files { QStringLiteral("firmware-4.2.bin"),
                              QStringLiteral("firmware-4.2.tav") };
    const QStringList hosts { QStringLiteral("lab-3"), QStringLiteral("lab-4") };

    QTest::newRow("a command") << QStringList { QStringLiteral("pu") }
                               << QStringList { QStringLiteral("push") };
    QTest::newRow("discover") << QStringList { QStringLiteral("di") }
                              << QStringList { QStringLiteral("discover") };
    QTest::newRow("commands of one prefix")
            << QStringList { QStringLiteral("p") }
            << QStringList { QStringLiteral("pack"), QStringLiteral("push") };
    QTest::newRow("a long option") << QStringList { QStringLiteral("push"), QStringLiteral("--ti") }
                                   << QStringList { QStringLiteral("--timeout") };
    QTest::newRow("options of one prefix")
            << QStringList { QStringLiteral("--instrument") }
            << QStringList { QStringLiteral("--instrument"), QStringLiteral("--instrument-exact"),
                             QStringLiteral("--instrument-file") };
    QTest::newRow("push: the payload file")
            << QStringList { QStringLiteral("push"), QStringLiteral("fi") } << files;
    QTest::newRow("push: hosts after the payload")
            << QStringList { QStringLiteral("push"), QStringLiteral("firmware-4.2.bin"),
                             QStringLiteral("la") }
            << hosts;
    QTest::newRow("push: more hosts")
            << QStringList { QStringLiteral("push"), QStringLiteral("firmware-4.2.bin"),
                             QStringLiteral("lab-3"), QStringLiteral("la") }
            << hosts;
    QTest::newRow("push --package: its file")
            << QStringList { QStringLiteral("push"), QStringLiteral("--package"),
                             QStringLiteral("fi") }
            << files;
    QTest::newRow("push --package FILE: then hosts at once")
            << QStringList { QStringLiteral("push"), QStringLiteral("--package"),
                             QStringLiteral("firmware-4.2.tav"), QStringLiteral("la") }
            << hosts;
    QTest::newRow("--package=FILE")
            << QStringList { QStringLiteral("push"), QStringLiteral("--package"),
                             QStringLiteral("="), QStringLiteral("fi") }
            << files;
    QTest::newRow("pack: the output file")
            << QStringList { QStringLiteral("pack"), QStringLiteral("firmware-4.2.bin"),
                             QStringLiteral("fi") }
            << files;
    QTest::newRow("pack: nothing after the output")
            << QStringList { QStringLiteral("pack"), QStringLiteral("firmware-4.2.bin"),
                             QStringLiteral("out.tav"), QStringLiteral("fi") }
            << QStringList {};
    QTest::newRow("inspect: one file")
            << QStringList { QStringLiteral("inspect"), QStringLiteral("fi") } << files;
    QTest::newRow("--instrument-file: a file")
            << QStringList { QStringLiteral("inspect"), QStringLiteral("--instrument-file"),
                             QStringLiteral("fi") }
            << files;
    QTest::newRow("an option's value is not positional")
            << QStringList { QStringLiteral("pack"), QStringLiteral("-l"), QStringLiteral("9"),
                             QStringLiteral("firmware-4.2.bin"), QStringLiteral("fi") }
            << files;
    QTest::newRow("--timeout: a number, nothing offered")
            << QStringList { QStringLiteral("push"), QStringLiteral("--timeout"), QString() }
            << QStringList {};
    QTest::newRow("-i: a text, nothing offered")
            << QStringList { QStringLiteral("push"), QStringLiteral("-i"), QString() }
            << QStringList {};
    // After a command only its own options: tavSend would refuse any other.
    QTest::newRow("push: its own options, no inspect's --trusted")
            << QStringList { QStringLiteral("push"), QStringLiteral("--t") }
            << QStringList { QStringLiteral("--timeout") };
    QTest::newRow("push: no keygen's --public")
            << QStringList { QStringLiteral("push"), QStringLiteral("firmware-4.2.bin"),
                             QStringLiteral("--p") }
            << QStringList { QStringLiteral("--package"), QStringLiteral("--parallel"),
                             QStringLiteral("--passphrase-file") };
    QTest::newRow("inspect: its own options")
            << QStringList { QStringLiteral("inspect"), QStringLiteral("--") }
            << QStringList { QStringLiteral("--help"),
                             QStringLiteral("--instrument"),
                             QStringLiteral("--instrument-exact"),
                             QStringLiteral("--instrument-file"),
                             QStringLiteral("--quiet"),
                             QStringLiteral("--trusted") };
    QTest::newRow("keygen: its own options")
            << QStringList { QStringLiteral("keygen"), QStringLiteral("--") }
            << QStringList { QStringLiteral("--help"), QStringLiteral("--no-passphrase"),
                             QStringLiteral("--passphrase-file"), QStringLiteral("--public"),
                             QStringLiteral("--quiet") };
    QTest::newRow("before a command: every option")
            << QStringList { QStringLiteral("--p") }
            << QStringList { QStringLiteral("--package"), QStringLiteral("--parallel"),
                             QStringLiteral("--passphrase-file"), QStringLiteral("--public") };
    // Each command's own: push's help lists no hosts, discover's does.
    QTest::newRow("push --format: the values push's help lists")
            << QStringList { QStringLiteral("push"), QStringLiteral("--format"), QString() }
            << QStringList { QStringLiteral("json"), QStringLiteral("text") };
    QTest::newRow("discover --format: the values discover's help lists")
            << QStringList { QStringLiteral("discover"), QStringLiteral("--format"), QString() }
            << QStringList { QStringLiteral("hosts"), QStringLiteral("json"),
                             QStringLiteral("text") };
    QTest::newRow("--format=: the command's values too")
            << QStringList { QStringLiteral("push"), QStringLiteral("--format"),
                             QStringLiteral("="), QString() }
            << QStringList { QStringLiteral("json"), QStringLiteral("text") };
    QTest::newRow("--hosts: a file")
            << QStringList { QStringLiteral("push"), QStringLiteral("--hosts"),
                             QStringLiteral("fi") }
            << files;
    QTest::newRow("help: a command")
            << QStringList { QStringLiteral("help"), QStringLiteral("p") }
            << QStringList { QStringLiteral("pack"), QStringLiteral("push") };
    QTest::newRow("folders are offered for files")
            << QStringList { QStringLiteral("inspect"), QStringLiteral("ke") }
            << QStringList { QStringLiteral("keys") };
}

void tst_Package::completion()
{
    // QSKIP ends only the function it stands in, so it stands here, not in a helper.
    if (!m_unpackFailure.isEmpty())
        QSKIP(qPrintable(m_unpackFailure));
    QFETCH(QStringList, words);
    QFETCH(QStringList, expected);
    const QString bashCompletion = QStringLiteral("/usr/share/bash-completion/bash_completion");
    if (!QFileInfo::exists(bashCompletion))
        QSKIP("bash-completion is not installed (Debian package bash-completion)");

    QTemporaryDir home(QStringLiteral(TAV_PACKAGE_SCRATCH "/home-XXXXXX"));
    QVERIFY(home.isValid());
    for (const char *file : { "firmware-4.2.bin", "firmware-4.2.tav" })
        QVERIFY(writeFile(home.path() + QLatin1Char('/') + QLatin1String(file), "x"));
    QVERIFY(QDir(home.path()).mkdir(QStringLiteral("keys")));
    QVERIFY(writeFile(home.path() + QLatin1String("/hosts"),
                      "10.0.0.17 lab-3\n10.0.0.18 lab-4\n10.0.0.19 office\n"));

    // As bash fills them in for a completion at the end of the line: tavSend comes from the
    // package, found on PATH as the completion runs it.
    const QString script = QStringLiteral(
            "source \"$1\"; source \"$2\"; shift 2\n"
            "COMP_WORDS=(tavSend \"$@\"); COMP_CWORD=$#\n"
            "COMP_LINE=\"${COMP_WORDS[*]}\"; COMP_LINE=${COMP_LINE// = /=}; "
            "COMP_POINT=${#COMP_LINE}\n"
            "_tavSend tavSend \"${COMP_WORDS[COMP_CWORD]}\" \"${COMP_WORDS[COMP_CWORD-1]}\"\n"
            "printf '%s\\n' \"${COMPREPLY[@]}\" | sed 's,/$,,' | sort\n");
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("PATH"),
                       m_unpacked.path() + QLatin1String("/usr/bin:") + SystemPath);
    environment.insert(QStringLiteral("HOME"), home.path());
    environment.insert(QStringLiteral("HOSTFILE"), home.path() + QLatin1String("/hosts"));
    const Run completed = run(
            QStringLiteral("bash"),
            QStringList {
                    QStringLiteral("-c"), script, QStringLiteral("bash"), bashCompletion,
                    m_unpacked.path()
                            + QLatin1String("/usr/share/bash-completion/completions/tavSend") }
                    + words,
            environment, home.path());
    QVERIFY2(completed.exitCode == 0, completed.errors.constData());
    QStringList offered = QString::fromUtf8(completed.output).split(QLatin1Char('\n'));
    offered.removeAll(QString());
    QCOMPARE(offered, expected);
}

TAV_SANDBOXED_TEST_MAIN(tst_Package)
#include "tst_package.moc"
