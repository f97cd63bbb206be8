// SPDX-FileCopyrightText: 2026 The tavServer developers
// SPDX-License-Identifier: Apache-2.0
// The build scripts and the configure step on a machine that is not quite as they expect: each
// runs in a scratch copy of the sources, with stand-ins first on PATH only for what would change
// this machine (dpkg's answers about installed packages, apt-get) or take minutes (the compile);
// CMake, pkg-config, dpkg-deb and objdump are the real ones.
#include "tests/support/testfiles.h"
#include "tests/support/toolrun.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

namespace {

// Every copy and every run starts from this path, the checked-out sources themselves; tests only
// read it, and whatever the scripts write lands in the scratch copy instead.
const QString SourceDir = QStringLiteral(TAV_PROJECT_SOURCE_DIR);
const QString CMake = QStringLiteral(TAV_CMAKE_COMMAND);
// The architecture the fake dpkg reports as this machine's, whatever the real one is; packages,
// data rows and expected complaints are all spelled with it.
const QString Native = QStringLiteral("amd64");
// Five minutes, for a configure or a script that configures and probes with real tools; the
// plainer scripts get 60000 ms where they are run.
const int ConfigureTimeoutMs = 300000;

const QFileDevice::Permissions Executable = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner;

// The sources as a fresh clone has them: no build trees, packages or unpacked libraries.
bool copySources(const QString &to)
{
    // Hidden entries are included so dot-files reach the copy. Symbolic links are not followed
    // into, so a linked folder is handed to QFile::copy like a file.
    QDirIterator entries(SourceDir, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden,
                         QDirIterator::Subdirectories);
    while (entries.hasNext()) {
        const QString path = entries.next();
        const QString relative = QDir(SourceDir).relativeFilePath(path);
        // The first path component decides what is skipped, so anything under a top-level name
        // beginning with "build" (build trees, build-packages, build-ci) or under .git stays out,
        // however deep.
        const QString top = relative.section(QLatin1Char('/'), 0, 0);
        if (top.startsWith(QLatin1String("build")) || top == QLatin1String(".git"))
            continue;
        const QFileInfo info = entries.fileInfo();
        // Real folders are recreated rather than copied. A symbolic link to a folder falls to
        // QFile::copy, and a failed copy stops the whole copy with false.
        if (info.isDir() && !info.isSymLink()) {
            QDir().mkpath(to + QLatin1Char('/') + relative);
        } else if (!QFile::copy(path, to + QLatin1Char('/') + relative)) {
            return false;
        }
    }
    return true;
}

// pkg-config's view of this machine without ISA-L, in this folder: every .pc file of its search
// path but libisal's, linked. Empty where pkg-config cannot say where it looks.
QString pkgConfigWithoutIsal(const QString &folder)
{
    // The pc_path variable of the pkg-config package is the default search path, colon-separated,
    // e.g. "/usr/local/lib/x86_64-linux-gnu/pkgconfig:/usr/lib/pkgconfig".
    const ToolRun searched = runTool(QStringLiteral("pkg-config"),
                                     { QStringLiteral("--variable"), QStringLiteral("pc_path"),
                                       QStringLiteral("pkg-config") });
    // Both a failed query and a folder that cannot be made give the empty result that callers
    // check with QVERIFY.
    if (searched.exitCode != 0 || !QDir().mkpath(folder))
        return QString();
    for (const QString &path : searched.out.trimmed().split(QLatin1Char(':'))) {
        const QDir directory(path);
        for (const QString &name : directory.entryList({ QStringLiteral("*.pc") }, QDir::Files)) {
            // Only the first file of a name is linked, as pkg-config takes the first match along
            // its path. The existence check also makes a second call on the same folder, from
            // another test, leave it unchanged.
            if (name != QLatin1String("libisal.pc")
                && !QFileInfo::exists(folder + QLatin1Char('/') + name))
                QFile::link(directory.filePath(name), folder + QLatin1Char('/') + name);
        }
    }
    return folder;
}

// The arguments apt-get was asked to install, from the stand-in's log; empty when it never was.
QStringList installedByAptGet(const QString &log)
{
    QStringList packages;
    // Each log line reads "apt-get <arguments>". For "apt-get install -y libisal-dev:amd64" the
    // words after "install" are taken and "-y" dropped, giving [libisal-dev:amd64].
    for (const QString &line : QString::fromUtf8(readFile(log)).split(QLatin1Char('\n'))) {
        const QStringList words = line.split(QLatin1Char(' '), Qt::SkipEmptyParts);
        const int install = words.indexOf(QStringLiteral("install"));
        // With no "install" on the line, indexOf gives -1 and the loop ends at once, so update or
        // other calls add nothing.
        for (int i = install + 1; install >= 0 && i < words.size(); ++i) {
            if (!words.at(i).startsWith(QLatin1Char('-')))
                packages.append(words.at(i));
        }
    }
    return packages;
}

// A .deb of this machine's architecture holding a copy of a real program, under these Depends:.
bool makeDeb(const QString &folder, const QString &program, const QString &depends, QString *deb,
             QString *failure)
{
    const QString root = folder + QLatin1String("/root");
    // A minimal control file. The package's own name and version do not matter to the checks; what
    // they read is Depends: and the amd64 architecture.
    const QByteArray control = "Package: tavcheck\nVersion: 1.0\nArchitecture: "
            + QFile::encodeName(Native) + "\nMaintainer: Test <test@example.org>\nDepends: "
            + depends.toUtf8() + "\nDescription: a program and its Depends:\n";
    // The program goes into usr/bin under its own file name, so the package holds a real ELF
    // binary whose linked libraries can be inspected.
    if (!writeFile(root + QLatin1String("/DEBIAN/control"), control)
        || !writeFile(root + QLatin1String("/usr/bin/") + QFileInfo(program).fileName(),
                      readFile(program), Executable)) {
        *failure = QLatin1String("cannot lay out ") + root;
        return false;
    }
    *deb = folder + QLatin1String("/tavcheck.deb");
    // --root-owner-group records root as owner in the archive, so the build does not depend on
    // this user's ids.
    const ToolRun built = runTool(
            QStringLiteral("dpkg-deb"),
            { QStringLiteral("--root-owner-group"), QStringLiteral("--build"), root, *deb });
    // On failure the caller gets dpkg-deb's full report through failure. On success deb already
    // names the archive.
    if (built.exitCode != 0)
        *failure = built.describe();
    return built.exitCode == 0;
}

} // namespace

// Drives each script or configure in the scratch copy made once in initTestCase. The fake tools in
// scratch/bin share one call log and one file of installed packages, so each test rewrites or
// clears these before its run.
class tst_BuildScripts : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();

    void installDepsAsksForThisMachinesArchitecture_data();
    void installDepsAsksForThisMachinesArchitecture();

    void packageDependsCoverEveryLinkedLibrary_data();
    void packageDependsCoverEveryLinkedLibrary();

    void buildPackagesKeepsTheInflaterItIsMeantToHave_data();
    void buildPackagesKeepsTheInflaterItIsMeantToHave();

    void configureWithoutIsalSaysSoInOneLine();
    void staleTreeSaysWhatToRun();

private:
    // Where a fake tool named name lives: the scratch bin folder that environment() puts first on
    // PATH.
    QString fakeBin(const QString &name) const;
    // This machine's environment with the stand-ins first on PATH.
    QProcessEnvironment environment() const;
    // The real ISA-L's library, for a pkg-config file of the test's own; empty where it is missing.
    QString realIsalLibrary() const;
    // A tree of the scratch sources configured with this inflater and nothing more than it needs.
    ToolRun configure(const QString &tree, const QString &inflate,
                      const QProcessEnvironment &environment) const;

    // Removed with everything in it when the test object goes, QTemporaryDir's default, so the
    // copied sources, fake tools and trees do not outlive the run.
    QTemporaryDir m_scratch { QStringLiteral(TAV_BUILDSCRIPTS_SCRATCH "/buildscripts-XXXXXX") };
    // The scratch copy of the sources; set in initTestCase, which must run before any test.
    QString m_sources;
    // Appended to by the fake apt-get and by the fake cmake's --build; tests delete it before a
    // run so only that run's calls are read.
    QString m_log;
};

void tst_BuildScripts::initTestCase()
{
    // Every later step writes under the scratch folder, so nothing can go on without it.
    QVERIFY2(m_scratch.isValid(), qPrintable(m_scratch.errorString()));
    m_sources = m_scratch.path() + QLatin1String("/sources");
    QVERIFY2(copySources(m_sources), "cannot copy the sources");
    m_log = m_scratch.path() + QLatin1String("/calls.log");

    // What the scripts ask dpkg about this machine: its architecture (amd64, whatever it is), and
    // which packages are installed for which one, from the file `installed` ("name:arch" lines;
    // "name:" for one installed for none). A name it lists not is installed for this machine.
    // A name asked without an architecture matches whichever is installed, as dpkg's does.
    const QString installed = m_scratch.path() + QLatin1String("/installed");
    // An empty installed file means every package counts as installed for amd64, until a test
    // writes its own.
    QVERIFY(writeFile(installed, QByteArray()));
    // Only the two architecture questions are answered here, amd64 as this machine and arm64 and
    // armhf as foreign ones. Every other dpkg call goes to the real /usr/bin/dpkg.
    QVERIFY(writeFile(fakeBin(QStringLiteral("dpkg")),
                      "#!/bin/sh\n"
                      "case \"$1\" in\n"
                      "--print-architecture) echo amd64 ;;\n"
                      "--print-foreign-architectures) echo arm64; echo armhf ;;\n"
                      "*) exec /usr/bin/dpkg \"$@\" ;;\n"
                      "esac\n",
                      Executable));
    // For -S (which package owns a path), a path whose file name equals TAV_DISOWNED gets
    // dpkg-query's own no-match message and the rest go to the real dpkg-query, exiting 1 when
    // none remain. Any other call is a status query on its last argument. Its architecture must
    // appear among the name's lines in installed, or amd64 when the name is absent there. With no
    // architecture, any non-empty one counts. E.g. "libisal-dev:armhf" listed and
    // "libisal-dev:amd64" asked: armhf does not match, so it exits 1.
    QVERIFY(writeFile(
            fakeBin(QStringLiteral("dpkg-query")),
            "#!/bin/bash\n"
            "if [ \"$1\" = -S ]; then\n"
            "    owned=()\n"
            "    for path in \"${@:2}\"; do\n"
            "        if [ -n \"$TAV_DISOWNED\" ] && [ \"${path##*/}\" = \"$TAV_DISOWNED\" ]; then\n"
            "            echo \"dpkg-query: no path found matching pattern $path\" >&2\n"
            "        else\n"
            "            owned+=(\"$path\")\n"
            "        fi\n"
            "    done\n"
            "    [ ${#owned[@]} -gt 0 ] && exec /usr/bin/dpkg-query -S \"${owned[@]}\"\n"
            "    exit 1\n"
            "fi\n"
            "query=${!#}; name=${query%%:*}; arch=\n"
            "[[ $query == *:* ]] && arch=${query#*:}\n"
            "listed=$(grep \"^$name:\" '"
                    + QFile::encodeName(installed)
                    + "' | cut -d: -f2)\n"
                      "grep -q \"^$name:\" '"
                    + QFile::encodeName(installed)
                    + "' || listed=amd64\n"
                      "if [ -n \"$arch\" ]; then grep -qx \"$arch\" <<<\"$listed\"; else "
                      "grep -q . <<<\"$listed\"; fi || {\n"
                      "    echo \"dpkg-query: no packages found matching $query\" >&2; exit 1; }\n"
                      "printf 'install ok installed'\n",
            Executable));
    // Nothing is installed. The arguments are only logged, for installedByAptGet to read back.
    QVERIFY(writeFile(fakeBin(QStringLiteral("apt-get")),
                      "#!/bin/sh\necho \"apt-get $*\" >> '" + QFile::encodeName(m_log) + "'\n",
                      Executable));
    // Runs its arguments directly, so scripts that call sudo reach the fake apt-get without a
    // password or privileges.
    QVERIFY(writeFile(fakeBin(QStringLiteral("sudo")), "#!/bin/sh\nexec \"$@\"\n", Executable));
    // The compile is left out: a build stops where it would start.
    QVERIFY(writeFile(fakeBin(QStringLiteral("cmake")),
                      "#!/bin/sh\n"
                      "if [ \"$1\" = --build ]; then\n"
                      "    echo \"cmake $*\" >> '"
                              + QFile::encodeName(m_log)
                              + "'\n"
                                "    echo 'stand-in: the compile would start here' >&2; exit 97\n"
                                "fi\n"
                                "exec '"
                              + QFile::encodeName(CMake) + "' \"$@\"\n",
                      Executable));
}

QString tst_BuildScripts::fakeBin(const QString &name) const
{
    return m_scratch.path() + QLatin1String("/bin/") + name;
}

QProcessEnvironment tst_BuildScripts::environment() const
{
    // PATH is prefixed rather than replaced, so everything without a fake (pkg-config, objdump,
    // dpkg-deb, the shell tools) is still found.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("PATH"),
                       m_scratch.path() + QLatin1String("/bin:")
                               + environment.value(QStringLiteral("PATH")));
    // A developer's TAV_INFLATE or PKG_CONFIG_PATH would change which inflater is chosen and where
    // pkg-config looks. Removing them lets each row set only what it means to.
    environment.remove(QStringLiteral("TAV_INFLATE"));
    environment.remove(QStringLiteral("PKG_CONFIG_PATH"));
    return environment;
}

QString tst_BuildScripts::realIsalLibrary() const
{
    // pkg-config's libdir for libisal, e.g. /usr/lib/x86_64-linux-gnu, with the unversioned
    // libisal.so, a file only a development install puts there. A failed query leaves out empty
    // and yields "/libisal.so", which the exit-code check rejects.
    const ToolRun libdir
            = runTool(QStringLiteral("pkg-config"),
                      { QStringLiteral("--variable=libdir"), QStringLiteral("libisal") });
    const QString library = libdir.out.trimmed() + QLatin1String("/libisal.so");
    return libdir.exitCode == 0 && QFileInfo::exists(library) ? library : QString();
}

ToolRun tst_BuildScripts::configure(const QString &tree, const QString &inflate,
                                    const QProcessEnvironment &environment) const
{
    // The real CMake is called by path, not through PATH, and PATH in environment only affects the
    // tools that configure runs. Tests and man pages are off, leaving the inflater as the only
    // thing the row chooses.
    return runTool(CMake,
                   { QStringLiteral("-S"), m_sources, QStringLiteral("-B"), tree,
                     QStringLiteral("-G"), QStringLiteral("Ninja"),
                     QStringLiteral("-DBUILD_TESTING=OFF"), QStringLiteral("-DTAV_MAN_PAGES=OFF"),
                     QLatin1String("-DTAV_INFLATE=") + inflate },
                   ConfigureTimeoutMs, environment);
}

void tst_BuildScripts::installDepsAsksForThisMachinesArchitecture_data()
{
    // What is installed besides this machine's own (see the dpkg-query stand-in), the extra names
    // given, and what must be installed.
    QTest::addColumn<QByteArray>("installed");
    QTest::addColumn<QStringList>("extra");
    QTest::addColumn<QStringList>("expected");

    // Empty installed: the fake reports everything as installed for amd64, so apt-get must not be
    // asked at all.
    QTest::newRow("all there: nothing to do") << QByteArray() << QStringList() << QStringList();
    QTest::newRow("only armhf's ISA-L: this machine's is installed")
            << QByteArray("libisal-dev:armhf\n") << QStringList()
            << QStringList { QStringLiteral("libisal-dev:amd64") };
    // "lintian:" lists no architecture, so a query for lintian:amd64 finds nothing and the script
    // must name this machine's architecture.
    QTest::newRow("missing for every architecture: this machine's is installed")
            << QByteArray("lintian:\n") << QStringList { QStringLiteral("lintian") }
            << QStringList { QStringLiteral("lintian:amd64") };
    // Asked without an architecture, "all" is a non-empty listing, so the fake reports reuse as
    // installed.
    QTest::newRow("a package for every architecture, installed as all, is there")
            << QByteArray("reuse:all\n") << QStringList { QStringLiteral("reuse") }
            << QStringList();
    QTest::newRow("a foreign package asked for by its architecture")
            << QByteArray("libc6:amd64\n") << QStringList { QStringLiteral("libc6:arm64") }
            << QStringList { QStringLiteral("libc6:arm64") };
}

void tst_BuildScripts::installDepsAsksForThisMachinesArchitecture()
{
    QFETCH(QByteArray, installed);
    QFETCH(QStringList, extra);
    QFETCH(QStringList, expected);
    // The row's listing replaces the one left by the previous row or by initTestCase.
    QVERIFY(writeFile(m_scratch.path() + QLatin1String("/installed"), installed));
    // Without this, an earlier row's apt-get call would count against this one.
    QFile::remove(m_log);

    // The extra names go to install-deps.sh as its arguments.
    const ToolRun run = runTool(m_sources + QLatin1String("/scripts/install-deps.sh"), extra, 60000,
                                environment());
    QVERIFY2(run.finished && run.exitCode == 0, qPrintable(run.describe()));
    // Order matters: QCOMPARE on lists needs the packages in the order apt-get was given them.
    QCOMPARE(installedByAptGet(m_log), expected);
}

void tst_BuildScripts::packageDependsCoverEveryLinkedLibrary_data()
{
    // A package holding a copy of openssl (it links libssl.so.3 and libcrypto.so.3, both of
    // libssl3, and libc.so.6), its Depends:, a library no installed package owns, whether a
    // private folder's DEBIAN/shlibs names its package, and what the check must say.
    QTest::addColumn<QString>("depends");
    // A file name the fake dpkg-query -S pretends no package owns, passed on as TAV_DISOWNED;
    // empty disowns nothing.
    QTest::addColumn<QString>("disowned");
    QTest::addColumn<bool>("privateShlibs");
    QTest::addColumn<QString>("complaint");

    QTest::newRow("every linked library's package in Depends:")
            << "libc6 (>= 2.34), libssl3 (>= 3.0.0)" << QString() << false << QString();
    // Only libssl3 matters here: libnothing1 stands alone in its alternative group, and the group
    // is satisfied by libssl3.
    QTest::newRow("one alternative of several is enough")
            << "libc6, libnothing1 | libssl3" << QString() << false << QString();
    QTest::newRow("a linked library's package missing")
            << "libc6 (>= 2.34)" << QString() << false
            << "links libssl.so.3, from libssl3, but Depends: lacks libssl3";
    QTest::newRow("a library no installed package owns")
            << "libc6, libssl3"
            << "libssl.so.3" << false << "links libssl.so.3, which no installed amd64 package owns";
    // Although no installed package owns libssl.so.3, a library file of that name in the private
    // folder, with its shlibs line, still ties it to libssl3, which Depends: lists.
    QTest::newRow("its package named by a private folder's DEBIAN/shlibs")
            << "libc6, libssl3"
            << "libssl.so.3" << true << QString();
    QTest::newRow("named by a private folder, missing from Depends:")
            << "libc6"
            << "libssl.so.3" << true
            << "links libssl.so.3, from libssl3, but Depends: lacks libssl3";
}

void tst_BuildScripts::packageDependsCoverEveryLinkedLibrary()
{
    QFETCH(QString, depends);
    QFETCH(QString, disowned);
    QFETCH(bool, privateShlibs);
    QFETCH(QString, complaint);
    // The package needs a real program with known links; the system's openssl is used because of
    // what it links.
    const QString openssl = QStandardPaths::findExecutable(QStringLiteral("openssl"));
    if (openssl.isEmpty())
        QSKIP("openssl is not installed (Debian package openssl)");
    // makeDeb stamps the package amd64 and the private folder is x86_64-linux-gnu, so only that
    // machine's openssl fits.
    if (QSysInfo::currentCpuArchitecture() != QLatin1String("x86_64"))
        QSKIP("the package is made for amd64");

    // Each row gets its own folder so one row's package or private folder cannot reach the next.
    QTemporaryDir folder(m_scratch.path() + QLatin1String("/deb-XXXXXX"));
    QString deb;
    QString failure;
    QVERIFY2(makeDeb(folder.path(), openssl, depends, &deb, &failure), qPrintable(failure));
    QStringList arguments;
    if (privateShlibs) {
        // As scripts/fetch-target-isal.sh and build-packages.sh lay out a target's library.
        const QString libraries
                = folder.path() + QLatin1String("/private/usr/lib/x86_64-linux-gnu");
        // The file's contents are not a real library. Only its name in the folder and the shlibs
        // line below are given to the check.
        QVERIFY(writeFile(libraries + QLatin1String("/libssl.so.3"), "a library"));
        // shlibs lines read library name, version, then dependency, so libssl.so.3 maps to
        // "libssl3 (>= 3.0.0)".
        QVERIFY(writeFile(folder.path() + QLatin1String("/private/DEBIAN/shlibs"),
                          "libssl 3 libssl3 (>= 3.0.0)\n"));
        arguments << QStringLiteral("--private") << libraries;
    }
    arguments << deb;
    QProcessEnvironment environment = this->environment();
    // An empty value still sets the variable, but the fake only acts on a non-empty one.
    environment.insert(QStringLiteral("TAV_DISOWNED"), disowned);

    const ToolRun run = runTool(m_sources + QLatin1String("/scripts/check-package-depends.sh"),
                                arguments, 60000, environment);
    QVERIFY2(run.finished, qPrintable(run.describe()));
    // A pass must be exit 0. A complaint must be exit 1, to tell it from the script failing some
    // other way, and must carry the row's exact wording on stderr.
    if (complaint.isEmpty()) {
        QVERIFY2(run.exitCode == 0, qPrintable(run.describe()));
    } else {
        QVERIFY2(run.exitCode == 1, qPrintable(run.describe()));
        QVERIFY2(run.err.contains(complaint), qPrintable(run.describe()));
    }
}

void tst_BuildScripts::buildPackagesKeepsTheInflaterItIsMeantToHave_data()
{
    // Whether pkg-config finds ISA-L, TAV_INFLATE in the environment (empty: unset), and the
    // inflater the service is configured with, or empty where the script must refuse.
    QTest::addColumn<bool>("isalFound");
    // Set as TAV_INFLATE only when non-empty.
    QTest::addColumn<QString>("choice");
    QTest::addColumn<QString>("inflater");

    QTest::newRow("ISA-L missing, nothing chosen: refused before building")
            << false << QString() << QString();
    QTest::newRow("ISA-L missing, TAV_INFLATE=zlib: built with zlib")
            << false << QStringLiteral("zlib") << QStringLiteral("zlib");
    // No TAV_INFLATE here: the script must pick ISA-L by itself once pkg-config finds it.
    QTest::newRow("ISA-L found: built with it") << true << QString() << QStringLiteral("isal");
}

void tst_BuildScripts::buildPackagesKeepsTheInflaterItIsMeantToHave()
{
    QFETCH(bool, isalFound);
    QFETCH(QString, choice);
    QFETCH(QString, inflater);
    // Checked before anything is written, so a skipped row leaves the scratch copy alone.
    if (QSysInfo::currentCpuArchitecture() != QLatin1String("x86_64"))
        QSKIP("ISA-L is the service's default inflater on x86_64 only");
    // The ISA-L row needs the real library. The rows without it hide it, so they run anywhere.
    if (isalFound && realIsalLibrary().isEmpty())
        QSKIP("pkg-config finds no libisal here (Debian package libisal-dev)");

    // Packages made before for another architecture stay whatever this run does.
    const QString packages = m_sources + QLatin1String("/build-packages");
    const QString other = packages + QLatin1String("/tavserver_1.0.0_arm64.deb");
    // An arm64 package of the same name prefix lies beside where the amd64 one would go; the last
    // line checks it is byte for byte unchanged.
    QVERIFY(writeFile(other, "made before"));
    // All packages count as installed, so any install step does nothing and cannot add apt-get
    // lines to the log.
    QVERIFY(writeFile(m_scratch.path() + QLatin1String("/installed"), QByteArray()));
    QFile::remove(m_log);
    // Each row configures afresh: a tree that found ISA-L before would keep it.
    QVERIFY(QDir(m_sources + QLatin1String("/build-ci")).removeRecursively());
    QProcessEnvironment environment = this->environment();
    if (!isalFound) {
        const QString withoutIsal
                = pkgConfigWithoutIsal(m_scratch.path() + QLatin1String("/without-isal"));
        QVERIFY(!withoutIsal.isEmpty());
        // PKG_CONFIG_LIBDIR replaces pkg-config's default search path, so only the linked copies
        // without libisal.pc are seen.
        environment.insert(QStringLiteral("PKG_CONFIG_LIBDIR"), withoutIsal);
    }
    if (!choice.isEmpty())
        environment.insert(QStringLiteral("TAV_INFLATE"), choice);

    // The script is asked for this machine's architecture only.
    const ToolRun run = runTool(m_sources + QLatin1String("/scripts/build-packages.sh"), { Native },
                                ConfigureTimeoutMs, environment);
    QVERIFY2(run.finished, qPrintable(run.describe()));
    // The fake cmake logs "--build" only when a compile was about to start, so this tells a
    // refusal from a build that got through configure.
    const bool compiled = QString::fromUtf8(readFile(m_log)).contains(QLatin1String("--build"));
    if (inflater.isEmpty()) {
        // A refusal must come before any compile and exit 1. It must also say what would happen
        // and give the exact command for choosing zlib on purpose.
        QVERIFY2(run.exitCode == 1 && !compiled, qPrintable(run.describe()));
        QVERIFY2(run.err.contains(QLatin1String(
                         "the amd64 service would inflate with zlib, not with isal, its default")),
                 qPrintable(run.err));
        QVERIFY2(
                run.err.contains(QLatin1String("TAV_INFLATE=zlib scripts/build-packages.sh amd64")),
                qPrintable(run.err));
    } else {
        // 97 is the fake cmake's exit at the compile, so configure passed. The cache then records
        // which inflater the configure actually settled on.
        QVERIFY2(run.exitCode == 97 && compiled, qPrintable(run.describe()));
        const QByteArray cache = readFile(m_sources + QLatin1String("/build-ci/CMakeCache.txt"));
        // The trailing newline keeps "isal" from matching a longer value.
        QVERIFY2(cache.contains("TAV_BUILT_INFLATE_BACKEND:INTERNAL=" + inflater.toLatin1() + '\n'),
                 qPrintable(run.describe()));
    }
    QCOMPARE(readFile(other), QByteArray("made before"));
}

void tst_BuildScripts::configureWithoutIsalSaysSoInOneLine()
{
    const QString withoutIsal
            = pkgConfigWithoutIsal(m_scratch.path() + QLatin1String("/without-isal"));
    QVERIFY(!withoutIsal.isEmpty());
    QProcessEnvironment environment = this->environment();
    environment.insert(QStringLiteral("PKG_CONFIG_LIBDIR"), withoutIsal);
    const ToolRun run = configure(m_scratch.path() + QLatin1String("/tree-auto"),
                                  QStringLiteral("auto"), environment);
    QVERIFY2(run.finished && run.exitCode == 0, qPrintable(run.describe()));
    // stdout and stderr are joined, as CMake's messages may go to either.
    const QStringList lines = QString(run.out + run.err).split(QLatin1Char('\n'));
    QStringList said;
    for (const QString &line : lines) {
        // "-- " is CMake's prefix for status messages; only lines without it count. Exactly one
        // must mention ISA-L, so a missing ISA-L is reported once, not in several places.
        if (line.contains(QLatin1String("ISA-L")) && !line.startsWith(QLatin1String("-- ")))
            said.append(line);
    }
    QCOMPARE(said.size(), 1);
    QVERIFY2(said.first().startsWith(QLatin1String("No ISA-L: pkg-config finds no libisal, so the "
                                                   "service inflates")),
             qPrintable(said.first()));
    QVERIFY2(said.first().contains(QLatin1String("scripts/install-deps.sh installs it")),
             qPrintable(said.first()));
}

void tst_BuildScripts::staleTreeSaysWhatToRun()
{
    // The copied libisal.so link has to point at a real library for the first configure to
    // succeed.
    const QString real = realIsalLibrary();
    if (real.isEmpty())
        QSKIP("pkg-config finds no libisal here (Debian package libisal-dev)");

    // ISA-L as pkg-config finds it through a folder of the test's own, which then goes away, as
    // when a foreign architecture's libisal-dev replaces this machine's.
    const QString pkgConfig = pkgConfigWithoutIsal(m_scratch.path() + QLatin1String("/isal-pc"));
    QVERIFY(!pkgConfig.isEmpty());
    const QString libraries = m_scratch.path() + QLatin1String("/isal-lib");
    QVERIFY(QDir().mkpath(libraries));
    // A link to the real library, so configure with isal finds and accepts it.
    QVERIFY(QFile::link(real, libraries + QLatin1String("/libisal.so")));
    QVERIFY(writeFile(pkgConfig + QLatin1String("/libisal.pc"),
                      "libdir=" + QFile::encodeName(libraries)
                              + "\nincludedir=/usr/include\nName: libisal\nDescription: ISA-L\n"
                                "Version: 2.30.0\nLibs: -L${libdir} -lisal\n"
                                "Cflags: -I${includedir}\n"));
    QProcessEnvironment environment = this->environment();
    environment.insert(QStringLiteral("PKG_CONFIG_LIBDIR"), pkgConfig);
    const QString tree = m_scratch.path() + QLatin1String("/tree-stale");
    // isal rather than auto: the tree is bound to ISA-L and must not quietly change inflater
    // later.
    const ToolRun configured = configure(tree, QStringLiteral("isal"), environment);
    QVERIFY2(configured.finished && configured.exitCode == 0, qPrintable(configured.describe()));

    // Both the library and its .pc file go, so neither the tree's recorded path nor a fresh
    // pkg-config query can find ISA-L.
    QVERIFY(QFile::remove(libraries + QLatin1String("/libisal.so")));
    QVERIFY(QFile::remove(pkgConfig + QLatin1String("/libisal.pc")));
    // The real CMake builds one target. The build must stop, and its message is what is checked.
    const ToolRun built = runTool(CMake,
                                  { QStringLiteral("--build"), tree, QStringLiteral("--target"),
                                    QStringLiteral("tavServer") },
                                  ConfigureTimeoutMs, environment);
    // Any non-zero exit is accepted; the wording below decides whether the right check stopped it.
    QVERIFY2(built.finished && built.exitCode != 0, qPrintable(built.describe()));
    // CMake wraps its errors at about 80 columns.
    const QString said = QString(built.out + built.err).simplified();
    // The message must name the exact path found at configure time and say it is gone.
    QVERIFY2(said.contains(libraries
                           + QLatin1String("/libisal.so, found when this tree was "
                                           "configured, is gone")),
             qPrintable(said));
    QVERIFY2(said.contains(QLatin1String("scripts/install-deps.sh installs it")), qPrintable(said));
    // The failure must come from the tree's own check, not from a later step's "cannot find" error
    // about the missing library.
    QVERIFY2(!said.contains(QLatin1String("cannot find")), qPrintable(said));
}

// No QApplication is needed: the tests only run processes and read files.
QTEST_GUILESS_MAIN(tst_BuildScripts)
#include "tst_buildscripts.moc"
