// SPDX-FileCopyrightText: 2026 The tavServer developers
// SPDX-License-Identifier: Apache-2.0

#include "commandline.h"

#include "exitcodes.h"
#include "hostaddress.h"
#include "tavconstants.h"

#include <QCommandLineParser>
#include <QSet>
#include <QThread>

namespace TavSend {

using namespace Tav::Push;

namespace {

constexpr int MaxJobs = 256;
constexpr char AutoLevel[] = "auto";

QString description()
{
    static const char text[]
            = R"(Builds update packages and pushes them to instruments running tavServer.

Commands:
  push PAYLOAD HOST...         build the package while sending it to each HOST
  push --package FILE HOST...  send a package made before with pack
  pack PAYLOAD OUTPUT          write the package to a file ("-": standard output)
  inspect FILE                 show what a package file holds; with an instrument
                               option, also whether it names that instrument;
                               with --trusted, whether its signature is trusted
  keygen NAME                  make a signing key: the private key in NAME (mode
                               0600), its trusted-keys line in NAME.pub
  sign PACKAGE --key FILE      sign a package made before, in place: the file is
                               replaced, its owner, group and mode kept; other hard
                               links to it keep the old bytes
  discover                     list the instruments that announce themselves on
                               the local link: name, host name, addresses (needs
                               avahi-daemon running on this machine)

Signing: pack and push sign the package with --key FILE. An instrument that has
the file %3 installs only packages signed by one of its
keys (install NAME.pub there); others ignore the signature.

HOST is an IPv4 or IPv6 address (a link-local one with its zone, fe80::1%eth0)
or a name, whose addresses are tried in turn. The package goes to TCP port
%1; the status messages come back on UDP port %2 of this machine, each
push trusting only the port its instrument's first status came from. Several
hosts are pushed side by side, one sender per instrument. A name is resolved as
the system resolves it: a name ending in .local, as discover lists them, through
avahi-daemon with nss-mdns (Debian: libnss-mdns).

The instrument: an instrument's identity is the first line of its identity
file, line feed included. --instrument adds that line feed when TEXT lacks it;
--instrument-exact sends TEXT as it is; --instrument-file reads the first line
of a copy of the file as the service does. Without any of them the package
names no instrument (an empty field): only an instrument without an identity
file, or a tool board, accepts it.

)";
    return QString::fromUtf8(text)
                   .arg(Tav::UploadPort)
                   .arg(Tav::StatusPort)
                   .arg(QLatin1String(Tav::TrustedKeysPath))
            + exitCodeHelp();
}

} // namespace

CommandLineResult parseCommandLine(QCommandLineParser &parser, const QStringList &arguments,
                                   Invocation *invocation, QString *error)
{
    parser.setApplicationDescription(description());
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    const QCommandLineOption instrument(
            { QStringLiteral("i"), QStringLiteral("instrument") },
            QStringLiteral("The instrument's identity; a line feed is added unless TEXT ends "
                           "with one."),
            QStringLiteral("TEXT"));
    const QCommandLineOption instrumentExact(
            QStringLiteral("instrument-exact"),
            QStringLiteral("The instrument field exactly as given, nothing added."),
            QStringLiteral("TEXT"));
    const QCommandLineOption instrumentFile(
            QStringLiteral("instrument-file"),
            QStringLiteral("Take the identity from the first line of this file, as the service "
                           "reads it."),
            QStringLiteral("PATH"));
    const QCommandLineOption level(
            { QStringLiteral("l"), QStringLiteral("level") },
            QStringLiteral("Compression level: zlib's 0 (none) to 9 (smallest), or ISA-L's faster "
                           "isal0 to isal3%1; push also takes auto, its default: each block's "
                           "level follows what the link takes. pack's default: zlib's, as "
                           "qCompress() uses.")
                    .arg(Tav::isalDeflateAvailable()
                                 ? QString()
                                 : QStringLiteral(" (this build has no ISA-L: zlib's level 1 "
                                                  "makes them)")),
            QStringLiteral("LEVEL"));
    const QCommandLineOption jobs(
            { QStringLiteral("j"), QStringLiteral("jobs") },
            QStringLiteral("Compression threads (default: one per core, here %1); 1 with one of "
                           "zlib's levels makes the single stream that qCompress() makes.")
                    .arg(qMax(1, QThread::idealThreadCount())),
            QStringLiteral("N"));
    const QCommandLineOption package(
            QStringLiteral("package"),
            QStringLiteral("push: send this package file, made before with pack, instead of "
                           "building one."),
            QStringLiteral("FILE"));
    const QCommandLineOption timeout(
            { QStringLiteral("t"), QStringLiteral("timeout") },
            QStringLiteral("push: seconds to wait for a name's addresses, for a connection, for "
                           "the instrument to take more of the package, and for the final status "
                           "once it has taken it all (default %1, at most %2). discover: seconds "
                           "to browse (default %3).")
                    .arg(Tav::SenderTiming::DefaultTimeout.count())
                    .arg(Tav::SenderTiming::MaxTimeout.count())
                    .arg(DefaultDiscoverTimeout.count()),
            QStringLiteral("SECONDS"), QString::number(Tav::SenderTiming::DefaultTimeout.count()));
    const QCommandLineOption parallel(
            { QStringLiteral("p"), QStringLiteral("parallel") },
            QStringLiteral("push: hosts pushed at once (default %1; fewer where the limit of "
                           "open files allows no more); the others wait their turn.")
                    .arg(DefaultParallel),
            QStringLiteral("N"), QString::number(DefaultParallel));
    const QCommandLineOption key(
            { QStringLiteral("k"), QStringLiteral("key") },
            QStringLiteral("pack, push, sign: sign the package with this private key (made by "
                           "keygen)."),
            QStringLiteral("FILE"));
    const QCommandLineOption trusted(
            QStringLiteral("trusted"),
            QStringLiteral("inspect: judge the signature against this trusted-keys file, as an "
                           "instrument holding it would."),
            QStringLiteral("FILE"));
    parser.addOptions({ instrument, instrumentExact, instrumentFile, level, jobs, package, timeout,
                        parallel, key, trusted });
    parser.addPositionalArgument(QStringLiteral("command"),
                                 QStringLiteral("push, pack, inspect, keygen, sign or discover "
                                                "(see above)."));
    parser.addPositionalArgument(QStringLiteral("arguments"),
                                 QStringLiteral("The command's files and hosts."),
                                 QStringLiteral("[arguments...]"));
    const QCommandLineOption help = parser.addHelpOption();
    const QCommandLineOption version = parser.addVersionOption();

    if (!parser.parse(arguments)) {
        *error = parser.errorText();
        return CommandLineResult::Error;
    }
    if (parser.isSet(help))
        return CommandLineResult::HelpRequested;
    if (parser.isSet(version))
        return CommandLineResult::VersionRequested;

    QStringList positional = parser.positionalArguments();
    if (positional.isEmpty()) {
        *error = QStringLiteral("no command given: use push, pack, inspect, keygen, sign or "
                                "discover (see --help)");
        return CommandLineResult::Error;
    }
    const QString command = positional.takeFirst();

    // Each option takes one value: a second one would silently win over the first.
    for (const QCommandLineOption *option :
         { &instrument, &instrumentExact, &instrumentFile, &level, &jobs, &package, &timeout,
           &parallel, &key, &trusted }) {
        if (parser.values(*option).size() > 1) {
            *error = QLatin1String("--") + option->names().last()
                    + QLatin1String(" given more than once");
            return CommandLineResult::Error;
        }
    }
    int instrumentOptions = 0;
    for (const QCommandLineOption *option : { &instrument, &instrumentExact, &instrumentFile }) {
        if (parser.isSet(*option))
            ++instrumentOptions;
    }
    if (instrumentOptions > 1) {
        *error = QStringLiteral(
                "give only one of --instrument, --instrument-exact and --instrument-file");
        return CommandLineResult::Error;
    }
    if (parser.isSet(instrument)) {
        invocation->instrumentSource = Invocation::InstrumentSource::Line;
        invocation->instrumentArgument = parser.value(instrument);
        if (hasLineFeedBeforeEnd(invocation->instrumentArgument)) {
            *error = QStringLiteral("--instrument text has a line feed before its end: the "
                                    "service reads one line, so it can never match (use "
                                    "--instrument-exact to send it as it is)");
            return CommandLineResult::Error;
        }
    } else if (parser.isSet(instrumentExact)) {
        invocation->instrumentSource = Invocation::InstrumentSource::Exact;
        invocation->instrumentArgument = parser.value(instrumentExact);
    } else if (parser.isSet(instrumentFile)) {
        invocation->instrumentSource = Invocation::InstrumentSource::File;
        invocation->instrumentArgument = parser.value(instrumentFile);
    }

    invocation->autoLevel = command == QLatin1String("push");
    if (parser.isSet(level)) {
        const QString value = parser.value(level);
        invocation->autoLevel = value == QLatin1String(AutoLevel);
        if (invocation->autoLevel && command != QLatin1String("push")) {
            *error = QStringLiteral("--level auto follows the link: it applies only to push");
            return CommandLineResult::Error;
        }
        if (!invocation->autoLevel && !Tav::CompressionLevel::fromName(value, &invocation->level)) {
            *error = QLatin1String("--level must be auto, 0 to 9 or isal0 to isal3, not \"") + value
                    + QLatin1Char('"');
            return CommandLineResult::Error;
        }
    }
    invocation->jobs = qMax(1, QThread::idealThreadCount());
    if (parser.isSet(jobs)) {
        bool ok = false;
        invocation->jobs = parser.value(jobs).toInt(&ok);
        if (!ok || invocation->jobs < 1 || invocation->jobs > MaxJobs) {
            *error = QStringLiteral("--jobs must be a whole number from 1 to %1, not \"")
                             .arg(MaxJobs)
                    + parser.value(jobs) + QLatin1Char('"');
            return CommandLineResult::Error;
        }
    }
    {
        bool ok = false;
        invocation->timeout = std::chrono::seconds(parser.value(timeout).toInt(&ok));
        if (!ok || invocation->timeout < std::chrono::seconds(1)
            || invocation->timeout > Tav::SenderTiming::MaxTimeout) {
            *error = QStringLiteral("--timeout must be a whole number of seconds from 1 to %1, "
                                    "not \"")
                             .arg(Tav::SenderTiming::MaxTimeout.count())
                    + parser.value(timeout) + QLatin1Char('"');
            return CommandLineResult::Error;
        }
    }

    {
        bool ok = false;
        invocation->parallel = parser.value(parallel).toInt(&ok);
        if (!ok || invocation->parallel < 1) {
            *error = QLatin1String("--parallel must be a whole number of hosts, at least 1, not \"")
                    + parser.value(parallel) + QLatin1Char('"');
            return CommandLineResult::Error;
        }
    }

    const bool buildsPackage = !parser.isSet(package);
    const bool givesPackageContent
            = instrumentOptions > 0 || parser.isSet(level) || parser.isSet(jobs);
    invocation->keyPath = parser.value(key);
    invocation->trustedPath = parser.value(trusted);
    const bool signs = command == QLatin1String("pack") || command == QLatin1String("sign")
            || (command == QLatin1String("push") && buildsPackage);
    if (parser.isSet(key) && !signs) {
        *error = command == QLatin1String("push")
                ? QStringLiteral("--key does not apply to --package, which is sent as it is: sign "
                                 "the file first with \"tavSend sign FILE --key KEY\"")
                : QStringLiteral("--key applies only to pack, push and sign");
        return CommandLineResult::Error;
    }
    if (parser.isSet(trusted) && command != QLatin1String("inspect")) {
        *error = QStringLiteral("--trusted applies only to inspect");
        return CommandLineResult::Error;
    }
    if (command == QLatin1String("push")) {
        invocation->command = Invocation::Command::Push;
        if (buildsPackage) {
            if (positional.isEmpty()) {
                *error = QStringLiteral("push needs a payload file and at least one host");
                return CommandLineResult::Error;
            }
            invocation->payloadPath = positional.takeFirst();
        } else {
            invocation->packagePath = parser.value(package);
            if (givesPackageContent) {
                *error = QStringLiteral("--package sends a finished package: --instrument..., "
                                        "--level and --jobs do not apply");
                return CommandLineResult::Error;
            }
        }
        if (positional.isEmpty()) {
            *error = QStringLiteral("push needs at least one host");
            return CommandLineResult::Error;
        }
        QSet<QString> seen;
        for (const QString &host : qAsConst(positional)) {
            const QString problem = hostProblem(host);
            if (!problem.isEmpty()) {
                *error = problem;
                return CommandLineResult::Error;
            }
            if (seen.contains(host)) {
                *error = QLatin1String("host ") + host
                        + QLatin1String(" is given twice; an instrument takes one sender at a "
                                        "time");
                return CommandLineResult::Error;
            }
            seen.insert(host);
        }
        invocation->hosts = positional;
    } else if (command == QLatin1String("pack")) {
        invocation->command = Invocation::Command::Pack;
        if (positional.size() != 2 || !buildsPackage) {
            *error = QStringLiteral("pack needs a payload file and an output file");
            return CommandLineResult::Error;
        }
        invocation->payloadPath = positional.at(0);
        invocation->outputPath = positional.at(1);
    } else if (command == QLatin1String("inspect")) {
        invocation->command = Invocation::Command::Inspect;
        if (positional.size() != 1 || !buildsPackage || parser.isSet(level) || parser.isSet(jobs)) {
            *error = QStringLiteral("inspect needs one package file (and at most an instrument "
                                    "option, to check the package against)");
            return CommandLineResult::Error;
        }
        invocation->inspectPath = positional.at(0);
    } else if (command == QLatin1String("keygen") || command == QLatin1String("sign")) {
        const bool keygen = command == QLatin1String("keygen");
        invocation->command = keygen ? Invocation::Command::Keygen : Invocation::Command::Sign;
        if (positional.size() != 1 || !buildsPackage || givesPackageContent) {
            *error = keygen ? QStringLiteral("keygen needs one file name for the new key")
                            : QStringLiteral("sign needs one package file and --key FILE");
            return CommandLineResult::Error;
        }
        if (!keygen && invocation->keyPath.isEmpty()) {
            *error = QStringLiteral("sign needs the private key: --key FILE");
            return CommandLineResult::Error;
        }
        (keygen ? invocation->keyName : invocation->inspectPath) = positional.at(0);
    } else if (command == QLatin1String("discover")) {
        invocation->command = Invocation::Command::Discover;
        const bool otherOptions = !buildsPackage || givesPackageContent || parser.isSet(key)
                || parser.isSet(parallel);
        if (!positional.isEmpty() || otherOptions) {
            *error = QStringLiteral("discover takes no arguments and no option but --timeout");
            return CommandLineResult::Error;
        }
        if (!parser.isSet(timeout))
            invocation->timeout = DefaultDiscoverTimeout;
    } else {
        *error = QLatin1String("unknown command \"") + command
                + QLatin1String("\": use push, pack, inspect, keygen, sign or discover (see "
                                "--help)");
        return CommandLineResult::Error;
    }
    return CommandLineResult::Ok;
}

bool resolveInstrument(const Invocation &invocation, QString *instrument, QString *error)
{
    return IdentityChoice { invocation.instrumentSource, invocation.instrumentArgument }.resolve(
            instrument, error);
}

} // namespace TavSend
