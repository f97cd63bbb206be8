// SPDX-FileCopyrightText: 2026 The tavServer developers
// SPDX-License-Identifier: Apache-2.0
// tavSend: builds update packages and pushes them to instruments running tavServer, and finds
// the instruments on the local link.
#include "commandline.h"
#include "discovercommand.h"
#include "exitcodes.h"
#include "fleetpush.h"
#include "inspectcommand.h"
#include "levelcontroller.h"
#include "packagesource.h"
#include "packcommand.h"
#include "printerror.h"
#include "progressdisplay.h"
#include "signcommand.h"
#include "signingkeys.h"
#include "signingsource.h"
#include "spool.h"

#include <QCommandLineParser>
#include <QCoreApplication>

#include <cstdio>
#include <memory>

using namespace TavSend;
using namespace Tav::Push;

namespace {

int exitWith(ExitCode code)
{
    return int(code);
}

ExitCode runPush(const Invocation &invocation, const QString &instrument,
                 const Tav::Ed25519::PrivateKey *key)
{
    // Declared before the spool, whose thread reads them until the spool is gone.
    std::unique_ptr<PackageSource> source;
    std::unique_ptr<LevelController> levels;
    const BuildingSource *building = nullptr;
    Spool spool;
    QString error;
    if (invocation.packagePath.isEmpty()) {
        auto built = std::make_unique<BuildingSource>(invocation.level, invocation.jobs);
        if (invocation.autoLevel) {
            levels = std::make_unique<LevelController>([&spool] { return spool.available(); });
            built->setLevelChooser([controller = levels.get()] { return controller->next(); });
        }
        if (!built->open(instrument, invocation.payloadPath)) {
            printError(built->errorString());
            return ExitCode::LocalError;
        }
        building = built.get();
        source = std::move(built);
        if (key)
            source = std::make_unique<SigningSource>(std::move(source), *key);
    }
    // A package file, sent as it is, needs no spool of its own: every host reads it where it lies.
    if (source ? !spool.fill(*source, &error) : !spool.adopt(invocation.packagePath, &error)) {
        printError(error);
        return ExitCode::LocalError;
    }

    ProgressDisplay display(invocation.hosts, ProgressDisplay::isTerminal(stdout));
    FleetPush fleet(spool, invocation.hosts, invocation.timeout, invocation.parallel);
    fleet.setLevelController(levels.get());
    QObject::connect(&fleet, &FleetPush::hostStarted,
                     [&display](int host) { display.started(host); });
    QObject::connect(&fleet, &FleetPush::hostMessage,
                     [&display](int host, const QString &text) { display.message(host, text); });
    QObject::connect(
            &fleet, &FleetPush::hostProgress,
            [&display](int host, const HostProgress &progress) { display.update(host, progress); });
    const ExitCode result = fleet.run(&error);
    display.finish();
    if (levels && spool.isComplete())
        qCInfo(lcLevel, "levels of the blocks: %s", qPrintable(levels->summary()));
    // The writer is the spool's thread's until the spool is complete.
    if (building && spool.isComplete() && !building->warning().isEmpty())
        printError(building->warning());
    if (!error.isEmpty()) {
        printError(error);
        return result;
    }
    if (invocation.hosts.size() > 1)
        std::printf("\n%s", fleet.summaryTable().toLocal8Bit().constData());
    std::printf("%s\n", fleet.verdict().toLocal8Bit().constData());
    return result;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("tavSend"));
    QCoreApplication::setApplicationVersion(QStringLiteral(TAV_VERSION));

    QCommandLineParser parser;
    Invocation invocation;
    QString error;
    switch (parseCommandLine(parser, QCoreApplication::arguments(), &invocation, &error)) {
    case CommandLineResult::Ok:
        break;
    case CommandLineResult::Error:
        printError(error);
        return exitWith(ExitCode::UsageError);
    case CommandLineResult::HelpRequested:
        std::fputs(parser.helpText().toLocal8Bit().constData(), stdout);
        return exitWith(ExitCode::Ok);
    case CommandLineResult::VersionRequested:
        std::printf("tavSend %s\n", TAV_VERSION);
        return exitWith(ExitCode::Ok);
    }

    const bool buildsPackage = invocation.command == Invocation::Command::Pack
            || (invocation.command == Invocation::Command::Push
                && invocation.packagePath.isEmpty());
    if (buildsPackage && !invocation.autoLevel && invocation.level.available() != invocation.level)
        printError(QStringLiteral("this build has no ISA-L: zlib's level %1 makes level %2")
                           .arg(invocation.level.available().name(), invocation.level.name()));

    QString instrument;
    if (!resolveInstrument(invocation, &instrument, &error)) {
        printError(error);
        return exitWith(ExitCode::LocalError);
    }

    Tav::Ed25519::PrivateKey key;
    const bool signs = !invocation.keyPath.isEmpty()
            && (invocation.command == Invocation::Command::Push
                || invocation.command == Invocation::Command::Pack);
    if (signs) {
        key = readSigningKey(invocation.keyPath, &error);
        if (key.isNull()) {
            printError(error);
            return exitWith(ExitCode::LocalError);
        }
    }

    switch (invocation.command) {
    case Invocation::Command::Push:
        return exitWith(runPush(invocation, instrument, signs ? &key : nullptr));
    case Invocation::Command::Pack:
        return exitWith(runPack(instrument, invocation.payloadPath, invocation.outputPath,
                                invocation.level, invocation.jobs, signs ? &key : nullptr));
    case Invocation::Command::Inspect:
        return exitWith(runInspect(invocation.inspectPath,
                                   invocation.instrumentSource == Invocation::InstrumentSource::None
                                           ? QString()
                                           : instrument,
                                   invocation.trustedPath));
    case Invocation::Command::Keygen:
        return exitWith(runKeygen(invocation.keyName));
    case Invocation::Command::Sign:
        return exitWith(runSign(invocation.inspectPath, invocation.keyPath));
    case Invocation::Command::Discover:
        return exitWith(runDiscover(invocation.timeout));
    }
    return exitWith(ExitCode::LocalError);
}
