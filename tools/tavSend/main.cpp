// SPDX-FileCopyrightText: 2026 The tavServer developers
// SPDX-License-Identifier: Apache-2.0
// tavSend: builds update packages and pushes them to instruments running tavServer, and finds
// the instruments on the local link.
#include "push/fleetpush.h"
#include "push/levelcontroller.h"
#include "push/pushjob.h"
#include "push/pushreport.h"
#include "push/pushsession.h"
#include "push/rolloutrecord.h"
#include "tools/tavSend/commandline.h"
#include "tools/tavSend/discovercommand.h"
#include "tools/tavSend/exitcodes.h"
#include "tools/tavSend/helptext.h"
#include "tools/tavSend/hostsfile.h"
#include "tools/tavSend/hostwords.h"
#include "tools/tavSend/inspectcommand.h"
#include "tools/tavSend/interruptwatch.h"
#include "tools/tavSend/jsonreport.h"
#include "tools/tavSend/packcommand.h"
#include "tools/tavSend/printerror.h"
#include "tools/tavSend/progressdisplay.h"
#include "tools/tavSend/resumedrun.h"
#include "tools/tavSend/signcommand.h"
#include "tools/tavSend/signingkeys.h"
#include "tools/tavSend/summarytable.h"
#include "tools/tavSend/supportreport.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDateTime>
#include <QJsonObject>
#include <QVector>

#include <cstdio>
#include <memory>

using namespace TavSend;
using namespace Tav::Push;

namespace {

// The enumerator's numeric value becomes the process's exit status.
int exitWith(ExitCode code)
{
    return int(code);
}

void printJson(const QByteArray &line)
{
    // Flushed at once, so a reader of a pipe gets each record as the host finishes and not when
    // the buffer fills.
    std::fwrite(line.constData(), 1, size_t(line.size()), stdout);
    std::fflush(stdout);
}

// The instrument field each host's package names: its own identity from --hosts, else the
// instrument option's; null where neither names one. All null for a package made before.
QStringList identitiesOf(const Invocation &invocation, const QString &instrument)
{
    QStringList identities;
    for (const QString &own : invocation.hostIdentities) {
        if (!invocation.packagePath.isEmpty())
            identities.append(QString());
        else
            identities.append(own.isNull() ? instrument : identityLine(own));
    }
    return identities;
}

// The engine's refusal of the push as asked for, as one line for the user, with the options that
// ask for it all the same.
QString refusalWords(const Invocation &invocation, const PushJob::Refusal &refusal)
{
    // The caller turns only the first refusal into words.
    switch (refusal.kind) {
    case PushJob::Refusal::Kind::NoInstrument:
        // refusal.host is an index into invocation.hosts.
        return QLatin1String("no instrument named for ") + invocation.hosts.at(refusal.host)
                + QLatin1String(": a package that names none is taken only by an instrument "
                                "without an identity file, or a tool board; give --instrument "
                                "TEXT (or the identity after the host in --hosts), or "
                                "--no-instrument to send it so");
    case PushJob::Refusal::Kind::PackageAsPayload:
        return invocation.payloadPath
                + QLatin1String(" is an update package already: send it as it is with --package ")
                + invocation.payloadPath
                + QLatin1String(", or give --wrap-package to wrap it in another");
    case PushJob::Refusal::Kind::UnopenableKey:
    case PushJob::Refusal::Kind::SharedAddress:
        // The line names the key's file, or both hosts and their address.
        return refusal.detail;
    }
    // Reached only by a kind value that none of the cases names.
    return QString();
}

ExitCode runPush(Invocation &invocation)
{
    const bool json = invocation.format == Invocation::Format::Json;
    // Quiet text output prints no progress, table or verdict; errors still go to standard error.
    const bool text = !json && !invocation.quiet;
    // The push ends before any host: the line on standard error, and in JSON the summary too.
    auto stop = [json](ExitCode code, const QString &why) {
        printError(why);
        if (json)
            printJson(summaryRecord(nullptr, code, why));
        return code;
    };

    QString error;
    // The hosts file is read first, so that the identities and the engine's checks see every host.
    const ExitCode hostsRead = readHostsFile(invocation, &error);
    if (hostsRead != ExitCode::Ok)
        return stop(hostsRead, error);
    QString instrument;
    if (!resolveInstrument(invocation, &instrument, &error))
        return stop(ExitCode::LocalError, error);
    QStringList identities = identitiesOf(invocation, instrument);
    PushJob::Package package;
    package.payloadPath = invocation.payloadPath;
    package.packagePath = invocation.packagePath;
    package.autoLevel = invocation.autoLevel;
    package.level = invocation.level;
    package.jobs = invocation.jobs;
    package.wrapPackage = invocation.wrapPackage;
    // Checked before any key is opened, record touched or connection made, so a refused push
    // changes nothing.
    const QVector<PushJob::Refusal> refusals
            = PushJob::check(package, invocation.hosts, identities);
    if (!refusals.isEmpty())
        return stop(ExitCode::UsageError, refusalWords(invocation, refusals.first()));
    // Said before anything is sent, not after the push it was to report.
    if (!invocation.reportPath.isEmpty() && !canWriteReport(invocation.reportPath, &error))
        return stop(ExitCode::LocalError, error);

    Tav::Ed25519::PrivateKey key;
    if (!invocation.keyPath.isEmpty()) {
        ExitCode code = ExitCode::Ok;
        // openSigningKey sets code to the exit code of its failure, which stop then returns.
        key = openSigningKey(invocation.keyPath, invocation.passphraseFile, &code, &error);
        if (key.isNull())
            return stop(code, error);
    }

    RolloutRecord record;
    ResumedRun resumed;
    if (!invocation.statePath.isEmpty()) {
        if (!record.open(invocation.statePath, &error)
            || !resumeFrom(record, invocation, identities, &resumed, &error))
            return stop(ExitCode::LocalError, error);
        if (resumed.startedAnew)
            printError(QLatin1String("the record ") + invocation.statePath
                       + QLatin1String(" was of another package: it starts anew"));
        if (resumed.skipped > 0)
            printError(QStringLiteral("skipping %1 %2 that took this package already (record "
                                      "%3)")
                               .arg(resumed.skipped)
                               .arg(resumed.skipped == 1 ? QStringLiteral("host")
                                                         : QStringLiteral("hosts"))
                               .arg(invocation.statePath));
        // resumeFrom can take out hosts the record lists as having taken this package; when none
        // are left, the run ends Ok without starting a job, and JSON still gets a summary with the
        // skipped count.
        if (invocation.hosts.isEmpty()) {
            if (json)
                printJson(summaryRecord(nullptr, ExitCode::Ok, QString(), resumed.skipped));
            else if (text)
                std::printf("All %d hosts took this package already: nothing to push.\n",
                            resumed.skipped);
            return ExitCode::Ok;
        }
    }

    package.key = key.isNull() ? nullptr : &key;
    // Made before the job, whose fleet it follows: it outlives it.
    std::unique_ptr<ProgressDisplay> display;
    // The display is made only for text output; isTerminal tells it whether standard output is a
    // terminal.
    if (text)
        display = std::make_unique<ProgressDisplay>(invocation.hosts,
                                                    ProgressDisplay::isTerminal(stdout));
    // One package for each identity, built once for all of its hosts.
    PushJob job(package, invocation.timeout, invocation.parallel);
    for (int i = 0; i < invocation.hosts.size(); ++i)
        job.addHost(invocation.hosts.at(i), identities.at(i));
    FleetPush &fleet = job.fleet();
    // The rollout policy is set before start(), since the fleet consults it as hosts finish.
    fleet.setRollout(invocation.rollout);
    if (display)
        display->follow(fleet);
    // One time per host, null until hostStarted fires; a host never started keeps the null time,
    // which hostObject reports as a null "started".
    QVector<QDateTime> startedAt(invocation.hosts.size());
    QObject::connect(&fleet, &FleetPush::hostStarted, &fleet,
                     [&startedAt](int host) { startedAt[host] = QDateTime::currentDateTimeUtc(); });
    QObject::connect(&fleet, &FleetPush::hostRetrying, &fleet,
                     [&fleet, &invocation](int host, int attempt, std::chrono::milliseconds pause) {
                         // e.g. a pause of 1500 ms with retries 2 gives "trying again in 1.5 s
                         // (attempt 2 of 3)".
                         printError(QStringLiteral("%1: %2; trying again in %3 s (attempt %4 of "
                                                   "%5)")
                                            .arg(fleet.host(host).host(), causeOf(fleet.host(host)))
                                            .arg(double(pause.count()) / 1000.0)
                                            .arg(attempt)
                                            .arg(invocation.rollout.retries + 1));
                     });
    bool recordFailed = false;
    // Each finished host gets its JSON line first, then its entry in the record.
    QObject::connect(&fleet, &FleetPush::hostFinished, &fleet, [&](int host) {
        QJsonObject entry = hostObject(fleet, host, identities.at(host), startedAt.at(host));
        if (json)
            printJson(jsonLine(entry));
        // Hosts not started are left out of the record, so a repeated run pushes them again.
        if (invocation.statePath.isEmpty()
            || fleet.host(host).result().outcome == Tav::Push::Outcome::NotStarted)
            return;
        // The record entry carries the package's md5 as resumeFrom gave it, which ties the entry
        // to this package.
        entry.insert(QStringLiteral("md5"), resumed.md5);
        QString why;
        // Only the first failed append is reported; later ones stay silent, and recordFailed later
        // turns an Ok run into LocalError.
        if (!record.append(entry, &why) && !recordFailed) {
            recordFailed = true;
            printError(why
                       + QLatin1String(" (the hosts that end from now on may be pushed again "
                                       "when the run is repeated)"));
        }
    });
    // Lives until runPush returns, when its destructor restores the default action of both
    // signals.
    InterruptWatch interrupts;
    QObject::connect(&interrupts, &InterruptWatch::interrupted, &fleet, [&](int count) {
        // The first signal stops new hosts, the second cancels those under way; a third or later
        // one does nothing.
        if (count == 1) {
            printError(QStringLiteral("interrupted: no more hosts are started; those under way "
                                      "finish (Ctrl+C again cancels them)"));
            fleet.stopStarting();
        } else if (count == 2) {
            printError(QStringLiteral("interrupted again: cancelling the hosts under way"));
            job.cancel();
        }
    });
    // The report for support, once the push has ended; a report that cannot be written fails a
    // push that did its work, as a record that cannot be kept does.
    auto report = [&](ExitCode code, const QString &stopError) {
        // Without --report the code passes through unchanged.
        if (invocation.reportPath.isEmpty())
            return code;
        QString why;
        if (writeSupportReport(invocation, fleet, identities, startedAt, package.key, code,
                               stopError, resumed.skipped, &why))
            return code;
        printError(why);
        // A report that cannot be written turns Ok into LocalError and leaves any other code as it
        // is.
        return code == ExitCode::Ok ? ExitCode::LocalError : code;
    };
    // stop prints the error and, in JSON, a summary with a null fleet; the report is still
    // attempted with the same error.
    if (!job.start())
        return report(stop(exitCodeOf(job), job.errorString()), job.errorString());
    for (const QString &notice : fleet.notices())
        printError(notice);
    // The event loop runs until the fleet finishes, and quit() then makes exec() return.
    QObject::connect(&fleet, &FleetPush::finished, QCoreApplication::instance(),
                     &QCoreApplication::quit);
    QCoreApplication::exec();
    // The progress display is closed before anything else is printed, so its lines do not mix with
    // warnings or the table.
    if (display)
        display->finish();
    if (!job.levelSummary().isEmpty())
        qCInfo(lcLevel, "levels of the blocks: %s", qPrintable(job.levelSummary()));

    for (const QString &warning : job.warnings())
        printError(warning);
    // A fleet error ends the run after its summary and report; no table or verdict is printed.
    if (!fleet.errorString().isEmpty()) {
        printError(fleet.errorString());
        if (json)
            printJson(summaryRecord(&fleet, exitCodeOf(job), fleet.errorString(), resumed.skipped));
        return report(exitCodeOf(job), fleet.errorString());
    }
    // A run that did its work but could not keep its record, or its report, failed on this
    // machine.
    const ExitCode result
            = report(recordFailed && exitCodeOf(job) == ExitCode::Ok ? ExitCode::LocalError
                                                                     : exitCodeOf(job),
                     QString());
    if (json) {
        printJson(summaryRecord(&fleet, result, QString(), resumed.skipped));
    } else if (text) {
        // The table only appears for more than one host; the verdict is printed for any number.
        if (invocation.hosts.size() > 1)
            std::printf("\n%s", summaryTable(fleet).toLocal8Bit().constData());
        std::printf("%s\n", verdictOf(fleet).toLocal8Bit().constData());
    }
    return result;
}

} // namespace

int main(int argc, char *argv[])
{
    // Made before parsing, since QCoreApplication::arguments() reads the arguments through it.
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("tavSend"));
    QCoreApplication::setApplicationVersion(QStringLiteral(TAV_VERSION));

    QCommandLineParser parser;
    Invocation invocation;
    QString error;
    QString helpCommand;
    // Help and version go to standard output and end Ok; a parse error is a UsageError.
    switch (parseCommandLine(parser, QCoreApplication::arguments(), &invocation, &error,
                             &helpCommand)) {
    case CommandLineResult::Ok:
        break;
    case CommandLineResult::Error:
        printError(error);
        return exitWith(ExitCode::UsageError);
    case CommandLineResult::HelpRequested:
        std::fputs(helpText(helpCommand).toLocal8Bit().constData(), stdout);
        return exitWith(ExitCode::Ok);
    case CommandLineResult::VersionRequested:
        std::printf("tavSend %s\n", TAV_VERSION);
        return exitWith(ExitCode::Ok);
    }

    // Push, keygen and discover run here; pack, inspect and sign share the instrument and key
    // resolution below.
    switch (invocation.command) {
    case Invocation::Command::Push:
        return exitWith(runPush(invocation));
    case Invocation::Command::Keygen:
        return exitWith(runKeygen(invocation.keyName,
                                  { invocation.noPassphrase, invocation.passphraseFile,
                                    invocation.publicOnly, invocation.quiet }));
    case Invocation::Command::Discover:
        return exitWith(runDiscover(invocation.timeout, invocation.format));
    case Invocation::Command::Pack:
    case Invocation::Command::Inspect:
    case Invocation::Command::Sign:
        break;
    }

    QString instrument;
    if (!resolveInstrument(invocation, &instrument, &error)) {
        printError(error);
        return exitWith(ExitCode::LocalError);
    }
    Tav::Ed25519::PrivateKey key;
    if (!invocation.keyPath.isEmpty()) {
        ExitCode code = ExitCode::Ok;
        key = openSigningKey(invocation.keyPath, invocation.passphraseFile, &code, &error);
        // openSigningKey sets code to the exit code for its failure.
        if (key.isNull()) {
            printError(error);
            return exitWith(code);
        }
    }
    switch (invocation.command) {
    case Invocation::Command::Pack:
        // Without an instrument option the package names none: an empty field.
        return exitWith(runPack(instrument.isNull() ? QLatin1String("") : instrument,
                                invocation.payloadPath, invocation.outputPath, invocation.level,
                                invocation.jobs, key.isNull() ? nullptr : &key, invocation.quiet));
    case Invocation::Command::Inspect:
        return exitWith(runInspect(invocation.inspectPath, instrument, invocation.trustedPath,
                                   invocation.quiet));
    case Invocation::Command::Sign:
        return exitWith(runSign(invocation.inspectPath, key, invocation.quiet));
    case Invocation::Command::Push:
    case Invocation::Command::Keygen:
    case Invocation::Command::Discover:
        break;
    }
    // Reached only by a command value that neither switch names.
    return exitWith(ExitCode::LocalError);
}
