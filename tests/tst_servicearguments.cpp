// SPDX-FileCopyrightText: 2026 The tavServer developers
// SPDX-License-Identifier: Apache-2.0
// End to end: the service's command line. It takes no arguments; --help and --version answer and
// end, anything else is refused with a usage line and exit code 2, all before the service touches
// its port, its identity or its staging path. Started as its unit starts it, without arguments,
// it serves.
#include "lib/tavconstants.h"
#include "tests/support/qtpackage.h"
#include "tests/support/sandbox.h"
#include "tests/support/servicefixture.h"
#include "tests/support/testidentity.h"

#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTest>

class tst_ServiceArguments : public QObject
{
    Q_OBJECT

private slots:
    void init();

    void answeredOrRefusedWithoutServing_data();
    void answeredOrRefusedWithoutServing();
    void withoutArgumentsItServes();

private:
    ServiceFixture fixture;
};

void tst_ServiceArguments::init()
{
    TAV_REQUIRE_SANDBOX();
}

void tst_ServiceArguments::answeredOrRefusedWithoutServing_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("output");
    QTest::addColumn<QString>("errors");

    const QString usage = QStringLiteral("^tavServer: unexpected argument \"%1\"; usage: tavServer "
                                         "\\[--help \\| --version\\]\n$");
    QTest::newRow("--version prints the version")
            << QStringList { QStringLiteral("--version") } << 0
            << QStringLiteral("^tavServer \\d+\\.\\d+\\.\\d+\n$") << QStringLiteral("^$");
    // One paragraph: what it is, that it has no options, where its documents are.
    const QString help = QStringLiteral("^tavServer is the update service of the instrument\\. "
                                        "[^\n]* It has no options [^\n]*tavServer\\(8\\)[^\n]*"
                                        "documents are in /[^\n]+\\.\n$");
    QTest::newRow("--help prints one paragraph")
            << QStringList { QStringLiteral("--help") } << 0 << help << QStringLiteral("^$");
    QTest::newRow("-h is --help") << QStringList { QStringLiteral("-h") } << 0 << help
                                  << QStringLiteral("^$");
    QTest::newRow("an unknown option is refused")
            << QStringList { QStringLiteral("--bogus") } << 2 << QStringLiteral("^$")
            << usage.arg(QStringLiteral("--bogus"));
    QTest::newRow("a positional argument is refused")
            << QStringList { QStringLiteral("B22") } << 2 << QStringLiteral("^$")
            << usage.arg(QStringLiteral("B22"));
    QTest::newRow("an argument after --version is refused")
            << QStringList { QStringLiteral("--version"), QStringLiteral("--port=1") } << 2
            << QStringLiteral("^$") << usage.arg(QStringLiteral("--port=1"));
    QTest::newRow("an empty argument is refused")
            << QStringList { QString() } << 2 << QStringLiteral("^$") << usage.arg(QString());
}

void tst_ServiceArguments::answeredOrRefusedWithoutServing()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, exitCode);
    QFETCH(QString, output);
    QFETCH(QString, errors);

    // An instrument that the service would serve at once: the identity is there, the port free.
    ServiceFixture::Setup setup;
    QVERIFY2(fixture.prepare(setup), qPrintable(fixture.failure()));
    QStringList command = ServiceProcess::emulatorCommand()
            << ServiceProcess::serverCommand() << arguments;
    QProcess service;
    service.setWorkingDirectory(setup.options.workingDirectory);
    service.start(command.takeFirst(), command);
    QVERIFY2(service.waitForStarted(10000), qPrintable(service.errorString()));
    // A service that went on to serve would never end by itself.
    const bool ended = service.waitForFinished(20000);
    const bool listened = ServiceProcess::isUploadPortListening();
    if (!ended) {
        service.kill();
        service.waitForFinished(5000);
    }
    QVERIFY2(ended, "it went on running, as a service");
    QVERIFY2(!listened, "it listened on the upload port");
    QCOMPARE(service.exitStatus(), QProcess::NormalExit);
    const QString printed = QString::fromLocal8Bit(service.readAllStandardOutput());
    const QString said = QString::fromLocal8Bit(service.readAllStandardError());
    QCOMPARE(service.exitCode(), exitCode);
    QVERIFY2(QRegularExpression(output).match(printed).hasMatch(), qPrintable(printed));
    QVERIFY2(QRegularExpression(errors).match(said).hasMatch(), qPrintable(said));
    QVERIFY2(!QFileInfo::exists(QLatin1String(Tav::StagingFilePath)), Tav::StagingFilePath);
}

void tst_ServiceArguments::withoutArgumentsItServes()
{
    // As tavserver.service starts it: the same laid-out instrument is served, and an upload goes
    // through.
    QVERIFY2(fixture.start(), qPrintable(fixture.failure()));
    QCOMPARE(fixture.push(QtPackage::make(Identity, "firmware image")),
             QLatin1String(Tav::Status::Ok));
}

TAV_SANDBOXED_TEST_MAIN(tst_ServiceArguments)
#include "tst_servicearguments.moc"
