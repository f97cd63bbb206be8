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
#include "packcommand.h"
#include "printerror.h"
#include "progressdisplay.h"
#include "pushjob.h"
#include "signcommand.h"
#include "signingkey.h"
#include "signingkeys.h"
#include "summarytable.h"

#include <QCommandLineParser>
#include <QCoreApplication>

#include <cstdio>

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
    PushJob::Package package;
    package.payloadPath = invocation.payloadPath;
    package.packagePath = invocation.packagePath;
    package.autoLevel = invocation.autoLevel;
    package.level = invocation.level;
    package.jobs = invocation.jobs;
    package.key = key;
    // Made before the job, whose fleet it follows: it outlives it.
    ProgressDisplay display(invocation.hosts, ProgressDisplay::isTerminal(stdout));
    PushJob job(package, invocation.timeout, invocation.parallel);
    for (const QString &host : invocation.hosts)
        job.addHost(host, instrument);
    FleetPush &fleet = job.fleet();
    display.follow(fleet);
    if (!job.start()) {
        printError(job.errorString());
        return job.result();
    }
    for (const QString &notice : fleet.notices())
        printError(notice);
    QObject::connect(&fleet, &FleetPush::finished, QCoreApplication::instance(),
                     &QCoreApplication::quit);
    QCoreApplication::exec();
    display.finish();
    if (!job.levelSummary().isEmpty())
        qCInfo(lcLevel, "levels of the blocks: %s", qPrintable(job.levelSummary()));

    for (const QString &warning : job.warnings())
        printError(warning);
    if (!fleet.errorString().isEmpty()) {
        printError(fleet.errorString());
        return fleet.result();
    }
    if (invocation.hosts.size() > 1)
        std::printf("\n%s", summaryTable(fleet).toLocal8Bit().constData());
    std::printf("%s\n", fleet.verdict().toLocal8Bit().constData());
    return fleet.result();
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
