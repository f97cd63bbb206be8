// SPDX-FileCopyrightText: 2026 The tavServer developers
// SPDX-License-Identifier: Apache-2.0

#include "tools/tavSend/commandline.h"

#include "lib/tavconstants.h"
#include "push/hostaddress.h"
#include "tools/tavSend/exitcodes.h"

#include <QCommandLineParser>
#include <QHash>
#include <QSet>
#include <QThread>

#include <vector>

#include <unistd.h>

namespace TavSend {

using namespace Tav::Push;

namespace {

constexpr int MaxJobs = 256;
constexpr char AutoLevel[] = "auto";
constexpr char JsonFormat[] = "json";
constexpr char TextFormat[] = "text";
constexpr char HostsFormat[] = "hosts";

// This machine's count, for a person reading the help on a terminal; not where the help is read
// by a program (help2man writes the man page from it, which must not carry the build machine's).
QString coresHere()
{
    return isatty(STDOUT_FILENO)
            ? QStringLiteral(", here %1").arg(qMax(1, QThread::idealThreadCount()))
            : QString();
}

// The commands in the order the help lists them.
const QStringList &commandNames()
{
    static const QStringList names = {
        QStringLiteral("push"),   QStringLiteral("pack"), QStringLiteral("inspect"),
        QStringLiteral("keygen"), QStringLiteral("sign"), QStringLiteral("discover"),
        QStringLiteral("help"),
    };
    return names;
}

// What the help says, in pieces, so that a command's own help and the whole help say the same.
namespace Text {

constexpr char Summary[]
        = "Builds update packages and pushes them to instruments running tavServer.";

// The Commands: lines, one entry a command; the bash completion reads them (first column: the
// command and its arguments).
constexpr char PushUsage[]
        = "  push PAYLOAD HOST...         build the package while sending it to each HOST\n"
          "  push --package FILE HOST...  send a package made before with pack\n"
          "  push --hosts FILE PAYLOAD    push to the hosts of FILE, each with its own\n"
          "                               identity where FILE gives one\n";
constexpr char PackUsage[]
        = "  pack PAYLOAD OUTPUT          write the package to a file (\"-\": standard output)\n";
constexpr char InspectUsage[]
        = "  inspect FILE                 show what a package file (\"-\": standard input)\n"
          "                               holds; with an instrument option, also whether it\n"
          "                               names that instrument; with --trusted, whether\n"
          "                               its signature is trusted\n";
constexpr char KeygenUsage[]
        = "  keygen NAME                  make a signing key: the private key in NAME (mode\n"
          "                               0600, encrypted with a passphrase), its\n"
          "                               trusted-keys line in NAME.pub\n"
          "  keygen --public NAME         write NAME.pub again from the private key NAME\n";
constexpr char SignUsage[]
        = "  sign PACKAGE --key FILE      sign a package made before, in place: the file is\n"
          "                               replaced, its owner, group and mode kept; other hard\n"
          "                               links to it keep the old bytes\n";
constexpr char DiscoverUsage[]
        = "  discover                     list the instruments that announce themselves on\n"
          "                               the local link: name, host name, addresses, the\n"
          "                               identity and the keys each announces (needs\n"
          "                               avahi-daemon running on this machine);\n"
          "                               --format hosts prints a file for push --hosts\n";
constexpr char HelpUsage[]
        = "  help [COMMAND]               this help, or one command's own with its options\n"
          "                               only (also: COMMAND --help)\n";

constexpr char Signing[]
        = "Signing: pack and push sign the package with --key FILE. An instrument that has\n"
          "the file {trusted-keys} installs only packages signed by one of its\n"
          "keys (install NAME.pub there); others ignore the signature. keygen encrypts the\n"
          "private key with a passphrase it asks for twice on the terminal (--no-passphrase:\n"
          "none, for build machines); --key asks for it there, or reads it from the first\n"
          "line of --passphrase-file FILE or from the variable TAVSEND_PASSPHRASE. A key\n"
          "file that other users may read is used with a warning.\n";

constexpr char Hosts[]
        = "HOST is an IPv4 or IPv6 address (a link-local one with its zone, fe80::1%eth0)\n"
          "or a name, whose addresses are tried in turn; HOST:PORT ([IPv6]:PORT) sends to\n"
          "another port than {upload-port}, where a port forwarding in front of the instrument\n"
          "takes it. The status messages come back on UDP port {status-port} of this machine,\n"
          "each push trusting only the port its instrument's first status came from; only\n"
          "one tavSend at a time can listen there. Several hosts are pushed side by side,\n"
          "one sender per instrument. A name is resolved as the system resolves it: a name\n"
          "ending in .local, as discover lists them, through avahi-daemon with nss-mdns\n"
          "(Debian: libnss-mdns).\n"
          "\n"
          "--hosts FILE (\"-\": standard input) gives hosts one a line, each optionally\n"
          "followed by its instrument's identity, as --instrument takes it; blank lines and\n"
          "comments (from a # at the start or after a blank) are ignored. Hosts of several\n"
          "identities are pushed in one run, each identity's package built once, so that\n"
          "one tavSend serves a whole fleet.\n";

constexpr char Instrument[]
        = "The instrument: an instrument's identity is the first line of its identity\n"
          "file, line feed included. --instrument adds that line feed when TEXT lacks it;\n"
          "--instrument-exact sends TEXT as it is; --instrument-file reads the first line\n"
          "of a copy of the file as the service does. A package that names no instrument\n"
          "(an empty field) is accepted only by an instrument without an identity file, or\n"
          "a tool board: push refuses to build one (exit code 2) unless --no-instrument\n"
          "says so; pack and inspect take none as none. push also refuses a payload that\n"
          "is a package itself: send it with --package, or --wrap-package to wrap it.\n";

constexpr char Output[]
        = "Output: push prints each host's status messages and progress as they come, then,\n"
          "for several hosts, a table (HOST, EXIT, RESULT: the final status or the cause,\n"
          "BYTES, SECONDS), and a verdict. --format json prints JSON Lines instead, one\n"
          "object per host as it ends and a summary object last (tavSend(1), JSON OUTPUT);\n"
          "--quiet prints nothing but errors and warnings, which go to standard error.\n";

constexpr char MoreHelp[] = "Exit codes, and all commands: tavSend --help.\n";

} // namespace Text

// An option and the commands it applies to.
struct CommandOption
{
    QCommandLineOption option;
    QStringList commands;
};

QString joinedAsSentence(const QStringList &words)
{
    if (words.size() < 2)
        return words.join(QString());
    return QStringList(words.mid(0, words.size() - 1)).join(QLatin1String(", "))
            + QLatin1String(" and ") + words.last();
}

// Every option of tavSend, each once: the parser, the check of which command takes it, and the
// help of each command are made from this.
std::vector<CommandOption> commandOptions()
{
    const QStringList push { QStringLiteral("push") };
    const QStringList building { QStringLiteral("push"), QStringLiteral("pack") };
    const QStringList naming { QStringLiteral("push"), QStringLiteral("pack"),
                               QStringLiteral("inspect") };
    const QStringList signing { QStringLiteral("push"), QStringLiteral("pack"),
                                QStringLiteral("sign") };
    const QStringList keygen { QStringLiteral("keygen") };
    std::vector<CommandOption> entries;
    entries.push_back({ QCommandLineOption({ QStringLiteral("i"), QStringLiteral("instrument") },
                                           QStringLiteral("The instrument's identity; a line feed "
                                                          "is added unless TEXT ends with one."),
                                           QStringLiteral("TEXT")),
                        naming });
    entries.push_back({ QCommandLineOption(QStringLiteral("instrument-exact"),
                                           QStringLiteral("The instrument field exactly as given, "
                                                          "nothing added."),
                                           QStringLiteral("TEXT")),
                        naming });
    entries.push_back({ QCommandLineOption(QStringLiteral("instrument-file"),
                                           QStringLiteral("Take the identity from the first line "
                                                          "of this file, as the service reads it."),
                                           QStringLiteral("PATH")),
                        naming });
    entries.push_back({ QCommandLineOption(QStringLiteral("no-instrument"),
                                           QStringLiteral("push: build a package that names no "
                                                          "instrument, for instruments without an "
                                                          "identity file and tool boards.")),
                        push });
    entries.push_back(
            { QCommandLineOption(QStringLiteral("hosts"),
                                 QStringLiteral("push: the hosts, one a line, each optionally "
                                                "with its identity after it (\"-\": standard "
                                                "input)."),
                                 QStringLiteral("FILE")),
              push });
    entries.push_back({ QCommandLineOption(QStringLiteral("package"),
                                           QStringLiteral("push: send this package file, made "
                                                          "before with pack, instead of building "
                                                          "one."),
                                           QStringLiteral("FILE")),
                        push });
    entries.push_back({ QCommandLineOption(QStringLiteral("wrap-package"),
                                           QStringLiteral("push: wrap a payload that is a package "
                                                          "itself in another package all the "
                                                          "same.")),
                        push });
    entries.push_back(
            { QCommandLineOption(
                      { QStringLiteral("l"), QStringLiteral("level") },
                      QStringLiteral("Compression level: zlib's 0 (none) to 9 (smallest), or "
                                     "ISA-L's faster isal0 to isal3%1; push also takes auto, its "
                                     "default: each block's level follows what the link takes. "
                                     "pack's default: zlib's, as qCompress() uses.")
                              .arg(Tav::isalDeflateAvailable()
                                           ? QString()
                                           : QStringLiteral(" (this build has no ISA-L: zlib's "
                                                            "level 1 makes them)")),
                      QStringLiteral("LEVEL")),
              building });
    entries.push_back(
            { QCommandLineOption({ QStringLiteral("j"), QStringLiteral("jobs") },
                                 QStringLiteral("Compression threads (default: one per core%1); "
                                                "1 with one of zlib's levels makes the single "
                                                "stream that qCompress() makes.")
                                         .arg(coresHere()),
                                 QStringLiteral("N")),
              building });
    entries.push_back(
            { QCommandLineOption(
                      { QStringLiteral("t"), QStringLiteral("timeout") },
                      QStringLiteral("push: seconds to wait for a name's addresses, for a "
                                     "connection, for the instrument to take more of the "
                                     "package, and for the final status once it has taken it "
                                     "all (default %1, at most %2). discover: seconds to browse "
                                     "(default %3).")
                              .arg(Tav::SenderTiming::DefaultTimeout.count())
                              .arg(Tav::SenderTiming::MaxTimeout.count())
                              .arg(DefaultDiscoverTimeout.count()),
                      QStringLiteral("SECONDS"),
                      QString::number(Tav::SenderTiming::DefaultTimeout.count())),
              { QStringLiteral("push"), QStringLiteral("discover") } });
    entries.push_back({ QCommandLineOption({ QStringLiteral("p"), QStringLiteral("parallel") },
                                           QStringLiteral("push: hosts pushed at once (default %1; "
                                                          "fewer where the limit of open files "
                                                          "allows no more); the others wait their "
                                                          "turn.")
                                                   .arg(DefaultParallel),
                                           QStringLiteral("N"), QString::number(DefaultParallel)),
                        push });
    entries.push_back({ QCommandLineOption(QStringLiteral("canary"),
                                           QStringLiteral("push: push the first N hosts first; the "
                                                          "others start only once all N took the "
                                                          "update."),
                                           QStringLiteral("N")),
                        push });
    entries.push_back({ QCommandLineOption(QStringLiteral("max-failures"),
                                           QStringLiteral("push: start no more hosts once N did "
                                                          "not take the update, or P% of those "
                                                          "that ended (counted after %1 ended); "
                                                          "those under way finish.")
                                                   .arg(RolloutPolicy::MinimumSample),
                                           QStringLiteral("N|P%")),
                        push });
    entries.push_back({ QCommandLineOption(QStringLiteral("rate"),
                                           QStringLiteral("push: start at most N hosts a minute."),
                                           QStringLiteral("N/min")),
                        push });
    entries.push_back({ QCommandLineOption(QStringLiteral("retry"),
                                           QStringLiteral("push: try a host again up to N times "
                                                          "when the network failed (refused, "
                                                          "timed out, reset, name not found), "
                                                          "after pauses of 1, 2, 4... s; never "
                                                          "after the instrument's verdict."),
                                           QStringLiteral("N")),
                        push });
    entries.push_back({ QCommandLineOption(QStringLiteral("state"),
                                           QStringLiteral("push: record each host's outcome in "
                                                          "FILE as it ends (JSON Lines); run again "
                                                          "with it to skip the hosts that took "
                                                          "this package."),
                                           QStringLiteral("FILE")),
                        push });
    entries.push_back({ QCommandLineOption(QStringLiteral("report"),
                                           QStringLiteral("push: write a report for support once "
                                                          "the push ends: text in FILE, JSON "
                                                          "Lines beside it (FILE's .txt replaced "
                                                          "by .jsonl)."),
                                           QStringLiteral("FILE")),
                        push });
    entries.push_back(
            { QCommandLineOption(QStringLiteral("format"),
                                 QStringLiteral("text for people (the default), or "
                                                "json: JSON Lines (push: one object per "
                                                "host and a summary; discover: one per "
                                                "instrument). discover also takes "
                                                "hosts: a hosts file for push --hosts, "
                                                "each host with its announced "
                                                "identity."),
                                 QStringLiteral("text|json|hosts"), QLatin1String(TextFormat)),
              { QStringLiteral("push"), QStringLiteral("discover") } });
    entries.push_back({ QCommandLineOption({ QStringLiteral("q"), QStringLiteral("quiet") },
                                           QStringLiteral("Print nothing but errors and warnings "
                                                          "(and push's JSON); the exit code "
                                                          "says how it went.")),
                        { QStringLiteral("push"), QStringLiteral("pack"), QStringLiteral("inspect"),
                          QStringLiteral("keygen"), QStringLiteral("sign") } });
    entries.push_back(
            { QCommandLineOption({ QStringLiteral("k"), QStringLiteral("key") },
                                 QStringLiteral("pack, push, sign: sign the package with this "
                                                "private key (made by keygen, or openssl)."),
                                 QStringLiteral("FILE")),
              signing });
    entries.push_back({ QCommandLineOption(QStringLiteral("passphrase-file"),
                                           QStringLiteral("The private key's passphrase, in the "
                                                          "first line of this file, instead of "
                                                          "asking on the terminal."),
                                           QStringLiteral("FILE")),
                        signing + keygen });
    entries.push_back({ QCommandLineOption(QStringLiteral("no-passphrase"),
                                           QStringLiteral("keygen: write the private key "
                                                          "unencrypted, for build machines that "
                                                          "keep it safe otherwise.")),
                        keygen });
    entries.push_back({ QCommandLineOption(QStringLiteral("public"),
                                           QStringLiteral("keygen: write NAME.pub again from the "
                                                          "private key NAME.")),
                        keygen });
    entries.push_back({ QCommandLineOption(QStringLiteral("trusted"),
                                           QStringLiteral("inspect: judge the signature against "
                                                          "this trusted-keys file, as an "
                                                          "instrument holding it would."),
                                           QStringLiteral("FILE")),
                        { QStringLiteral("inspect") } });
    entries.push_back({ QCommandLineOption({ QStringLiteral("h"), QStringLiteral("help") },
                                           QStringLiteral("This help; after a command, that "
                                                          "command's own.")),
                        commandNames() });
    return entries;
}

QCommandLineOption versionOption()
{
    return QCommandLineOption({ QStringLiteral("v"), QStringLiteral("version") },
                              QStringLiteral("Displays version information."));
}

QString commandUsage(const QString &command)
{
    static const QHash<QString, const char *> usages = {
        { QStringLiteral("push"), Text::PushUsage },
        { QStringLiteral("pack"), Text::PackUsage },
        { QStringLiteral("inspect"), Text::InspectUsage },
        { QStringLiteral("keygen"), Text::KeygenUsage },
        { QStringLiteral("sign"), Text::SignUsage },
        { QStringLiteral("discover"), Text::DiscoverUsage },
        { QStringLiteral("help"), Text::HelpUsage },
    };
    return QString::fromUtf8(usages.value(command));
}

// The text with the service's ports and the trusted-keys path put in.
QString withFacts(const char *text)
{
    return QString::fromUtf8(text)
            .replace(QLatin1String("{upload-port}"), QString::number(Tav::UploadPort))
            .replace(QLatin1String("{status-port}"), QString::number(Tav::StatusPort))
            .replace(QLatin1String("{trusted-keys}"), QLatin1String(Tav::TrustedKeysPath));
}

// The paragraphs that concern the command, after its usage.
QString commandDetails(const QString &command)
{
    if (command == QLatin1String("push"))
        return withFacts(Text::Hosts) + QLatin1Char('\n') + withFacts(Text::Instrument)
                + QLatin1Char('\n') + withFacts(Text::Output) + QLatin1Char('\n') + exitCodeHelp();
    if (command == QLatin1String("pack") || command == QLatin1String("inspect"))
        return withFacts(Text::Instrument) + QLatin1Char('\n') + QLatin1String(Text::MoreHelp);
    if (command == QLatin1String("keygen") || command == QLatin1String("sign"))
        return withFacts(Text::Signing) + QLatin1Char('\n') + QLatin1String(Text::MoreHelp);
    return QLatin1String(Text::MoreHelp);
}

QString generalDescription()
{
    QString text = QLatin1String(Text::Summary) + QLatin1String("\n\nCommands:\n");
    for (const QString &command : commandNames())
        text += commandUsage(command);
    return text + QLatin1Char('\n') + withFacts(Text::Signing) + QLatin1Char('\n')
            + withFacts(Text::Hosts) + QLatin1Char('\n') + withFacts(Text::Instrument)
            + QLatin1Char('\n') + withFacts(Text::Output) + QLatin1Char('\n') + exitCodeHelp();
}

// The Usage: lines of one command, from its Commands: lines.
QString usageLines(const QString &command)
{
    QStringList lines;
    for (const QString &line : commandUsage(command).split(QLatin1Char('\n'))) {
        const QString usage = line.mid(2).section(QLatin1String("  "), 0, 0);
        if (!line.startsWith(QLatin1String("  ")) || line.at(2).isSpace() || usage.isEmpty())
            continue;
        const QString arguments = usage.section(QLatin1Char(' '), 1);
        lines.append(QLatin1String("tavSend ") + command + QLatin1String(" [options]")
                     + (arguments.isEmpty() ? QString() : QLatin1Char(' ') + arguments));
    }
    return QLatin1String("Usage: ") + lines.join(QLatin1String("\n       ")) + QLatin1Char('\n');
}

bool isCommand(const QString &word)
{
    return commandNames().contains(word);
}

// A whole number from 0 to max, or false with *error naming the option and the value.
bool wholeNumber(const QString &text, int max, const QString &option, const char *what, int *value,
                 QString *error)
{
    bool ok = false;
    *value = text.toInt(&ok);
    if (ok && *value >= 0 && *value <= max)
        return true;
    *error = QLatin1String("--") + option + QLatin1String(" must be ") + QLatin1String(what)
            + QLatin1String(", not \"") + text + QLatin1Char('"');
    return false;
}

// --canary, --max-failures, --rate and --retry.
bool parseRollout(const QCommandLineParser &parser, const QCommandLineOption &canary,
                  const QCommandLineOption &maxFailures, const QCommandLineOption &rate,
                  const QCommandLineOption &retry, RolloutOptions *rollout, QString *error)
{
    constexpr int Many = 1000000;
    if (parser.isSet(canary)
        && !wholeNumber(parser.value(canary), Many, QStringLiteral("canary"),
                        "a whole number of hosts", &rollout->canary, error))
        return false;
    if (parser.isSet(retry)
        && !wholeNumber(parser.value(retry), 100, QStringLiteral("retry"),
                        "a whole number of attempts from 0 to 100", &rollout->retries, error))
        return false;
    if (parser.isSet(rate)) {
        QString perMinute = parser.value(rate);
        if (!perMinute.endsWith(QLatin1String("/min")) || perMinute.size() == 4) {
            *error = QLatin1String("--rate must be hosts a minute, such as 30/min, not \"")
                    + perMinute + QLatin1Char('"');
            return false;
        }
        perMinute.chop(4);
        if (!wholeNumber(perMinute, Many, QStringLiteral("rate"), "at least 1 host a minute",
                         &rollout->perMinute, error))
            return false;
        if (rollout->perMinute == 0) {
            *error = QStringLiteral("--rate must be at least 1/min");
            return false;
        }
    }
    if (parser.isSet(maxFailures)) {
        const QString text = parser.value(maxFailures);
        if (text.endsWith(QLatin1Char('%'))) {
            bool ok = false;
            rollout->maxFailurePercent = text.chopped(1).toDouble(&ok);
            if (!ok || !(rollout->maxFailurePercent > 0.0) || rollout->maxFailurePercent > 100.0) {
                *error = QLatin1String("--max-failures must be a number of hosts or a share "
                                       "above 0% and at most 100%, not \"")
                        + text + QLatin1Char('"');
                return false;
            }
        } else {
            if (!wholeNumber(text, Many, QStringLiteral("max-failures"),
                             "a number of hosts (at least 1) or a share such as 5%",
                             &rollout->maxFailures, error))
                return false;
            if (rollout->maxFailures == 0) {
                *error = QStringLiteral("--max-failures must be at least 1 host, or a share "
                                        "such as 5%");
                return false;
            }
        }
    }
    return true;
}

} // namespace

QString helpText(const QString &command)
{
    QCommandLineParser parser;
    if (command.isEmpty()) {
        parser.setApplicationDescription(generalDescription());
        for (const CommandOption &entry : commandOptions())
            parser.addOption(entry.option);
        parser.addOption(versionOption());
        parser.addPositionalArgument(QStringLiteral("command"),
                                     QStringLiteral("push, pack, inspect, keygen, sign, discover "
                                                    "or help (see above)."));
        parser.addPositionalArgument(QStringLiteral("arguments"),
                                     QStringLiteral("The command's files and hosts."),
                                     QStringLiteral("[arguments...]"));
        return parser.helpText();
    }
    parser.setApplicationDescription(commandUsage(command) + QLatin1Char('\n')
                                     + commandDetails(command));
    for (const CommandOption &entry : commandOptions()) {
        if (entry.commands.contains(command))
            parser.addOption(entry.option);
    }
    // Qt's own first line names no command: the command's usage takes its place.
    const QString text = parser.helpText();
    return usageLines(command) + text.section(QLatin1Char('\n'), 1);
}

CommandLineResult parseCommandLine(QCommandLineParser &parser, const QStringList &arguments,
                                   Invocation *invocation, QString *error, QString *helpCommand)
{
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    const std::vector<CommandOption> entries = commandOptions();
    for (const CommandOption &entry : entries)
        parser.addOption(entry.option);
    const QCommandLineOption version = versionOption();
    parser.addOption(version);
    auto option = [&entries](const char *name) -> const QCommandLineOption & {
        for (const CommandOption &entry : entries) {
            if (entry.option.names().contains(QLatin1String(name)))
                return entry.option;
        }
        Q_UNREACHABLE();
    };
    const QCommandLineOption &instrument = option("instrument");
    const QCommandLineOption &instrumentExact = option("instrument-exact");
    const QCommandLineOption &instrumentFile = option("instrument-file");
    const QCommandLineOption &noInstrument = option("no-instrument");
    const QCommandLineOption &hosts = option("hosts");
    const QCommandLineOption &package = option("package");
    const QCommandLineOption &wrapPackage = option("wrap-package");
    const QCommandLineOption &level = option("level");
    const QCommandLineOption &jobs = option("jobs");
    const QCommandLineOption &timeout = option("timeout");
    const QCommandLineOption &parallel = option("parallel");
    const QCommandLineOption &format = option("format");
    const QCommandLineOption &canary = option("canary");
    const QCommandLineOption &maxFailures = option("max-failures");
    const QCommandLineOption &rate = option("rate");
    const QCommandLineOption &retry = option("retry");
    const QCommandLineOption &state = option("state");
    const QCommandLineOption &report = option("report");
    const QCommandLineOption &quiet = option("quiet");
    const QCommandLineOption &key = option("key");
    const QCommandLineOption &passphraseFile = option("passphrase-file");
    const QCommandLineOption &noPassphrase = option("no-passphrase");
    const QCommandLineOption &publicOnly = option("public");
    const QCommandLineOption &trusted = option("trusted");
    const QCommandLineOption &help = option("help");

    if (!parser.parse(arguments)) {
        *error = parser.errorText();
        return CommandLineResult::Error;
    }
    if (parser.isSet(version))
        return CommandLineResult::VersionRequested;

    QStringList positional = parser.positionalArguments();
    const QString command = positional.value(0);
    if (!command.isEmpty() && !isCommand(command)) {
        *error = QLatin1String("unknown command \"") + command
                + QLatin1String("\": use push, pack, inspect, keygen, sign, discover or help (see "
                                "--help)");
        return CommandLineResult::Error;
    }
    if (parser.isSet(help) || command.isEmpty() || command == QLatin1String("help")) {
        if (command.isEmpty() && !parser.isSet(help)) {
            *error = QStringLiteral("no command given: use push, pack, inspect, keygen, sign or "
                                    "discover (see --help)");
            return CommandLineResult::Error;
        }
        QString about = command == QLatin1String("help") ? positional.value(1) : command;
        if (command == QLatin1String("help") && positional.size() > 2) {
            *error = QStringLiteral("help takes at most one command");
            return CommandLineResult::Error;
        }
        if (!about.isEmpty() && !isCommand(about)) {
            *error = QLatin1String("unknown command \"") + about
                    + QLatin1String("\": use push, pack, inspect, keygen, sign, discover or help");
            return CommandLineResult::Error;
        }
        *helpCommand = about == QLatin1String("help") ? QString() : about;
        return CommandLineResult::HelpRequested;
    }
    positional.removeFirst();

    // Each option takes one value: a second one would silently win over the first. An option of
    // another command is a mistake worth saying, not one to ignore.
    for (const CommandOption &entry : entries) {
        if (!parser.isSet(entry.option))
            continue;
        const QString name = QLatin1String("--") + entry.option.names().last();
        if (!entry.option.valueName().isEmpty() && parser.values(entry.option).size() > 1) {
            *error = name + QLatin1String(" given more than once");
            return CommandLineResult::Error;
        }
        if (!entry.commands.contains(command)) {
            *error = name + QLatin1String(" applies only to ") + joinedAsSentence(entry.commands);
            return CommandLineResult::Error;
        }
    }

    int instrumentOptions = 0;
    for (const QCommandLineOption *given :
         { &instrument, &instrumentExact, &instrumentFile, &noInstrument }) {
        if (parser.isSet(*given))
            ++instrumentOptions;
    }
    if (instrumentOptions > 1) {
        *error = QStringLiteral("give only one of --instrument, --instrument-exact, "
                                "--instrument-file and --no-instrument");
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
    invocation->noInstrument = parser.isSet(noInstrument);
    invocation->wrapPackage = parser.isSet(wrapPackage);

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
    if (!parseRollout(parser, canary, maxFailures, rate, retry, &invocation->rollout, error))
        return CommandLineResult::Error;
    invocation->statePath = parser.value(state);
    if (parser.isSet(state) && invocation->statePath.isEmpty()) {
        *error = QStringLiteral("--state needs a file name");
        return CommandLineResult::Error;
    }
    invocation->reportPath = parser.value(report);
    if (parser.isSet(report) && invocation->reportPath.isEmpty()) {
        *error = QStringLiteral("--report needs a file name");
        return CommandLineResult::Error;
    }
    const QString formatName = parser.value(format);
    if (formatName == QLatin1String(JsonFormat)) {
        invocation->format = Invocation::Format::Json;
    } else if (formatName == QLatin1String(HostsFormat) && command == QLatin1String("discover")) {
        invocation->format = Invocation::Format::Hosts;
    } else if (formatName != QLatin1String(TextFormat)) {
        *error = (command == QLatin1String("discover")
                          ? QLatin1String("--format must be text, json or hosts, not \"")
                          : QLatin1String("--format must be text or json, not \""))
                + formatName + QLatin1Char('"');
        return CommandLineResult::Error;
    }
    invocation->quiet = parser.isSet(quiet);

    const bool buildsPackage = !parser.isSet(package);
    invocation->keyPath = parser.value(key);
    invocation->passphraseFile = parser.value(passphraseFile);
    invocation->noPassphrase = parser.isSet(noPassphrase);
    invocation->publicOnly = parser.isSet(publicOnly);
    invocation->trustedPath = parser.value(trusted);
    if (command == QLatin1String("push") && !buildsPackage) {
        const QCommandLineOption *building[] = { &instrument,   &instrumentExact, &instrumentFile,
                                                 &noInstrument, &wrapPackage,     &level,
                                                 &jobs };
        for (const QCommandLineOption *given : building) {
            if (parser.isSet(*given)) {
                *error = QLatin1String("--package sends a finished package as it is: --")
                        + given->names().last() + QLatin1String(" does not apply");
                return CommandLineResult::Error;
            }
        }
        if (parser.isSet(key)) {
            *error = QStringLiteral("--key does not apply to --package, which is sent as it is: "
                                    "sign the file first with \"tavSend sign FILE --key KEY\"");
            return CommandLineResult::Error;
        }
    }
    if (parser.isSet(passphraseFile) && command != QLatin1String("keygen") && !parser.isSet(key)) {
        *error = QStringLiteral("--passphrase-file is the passphrase of the key: give --key FILE "
                                "too");
        return CommandLineResult::Error;
    }
    if (parser.isSet(noPassphrase) && (parser.isSet(passphraseFile) || parser.isSet(publicOnly))) {
        *error = parser.isSet(publicOnly)
                ? QStringLiteral("--no-passphrase applies to a new key, not to --public")
                : QStringLiteral("give only one of --no-passphrase and --passphrase-file");
        return CommandLineResult::Error;
    }

    if (command == QLatin1String("push")) {
        invocation->command = Invocation::Command::Push;
        invocation->hostsFile = parser.value(hosts);
        if (buildsPackage) {
            if (positional.isEmpty()) {
                *error = QStringLiteral("push needs a payload file and at least one host");
                return CommandLineResult::Error;
            }
            invocation->payloadPath = positional.takeFirst();
        } else {
            invocation->packagePath = parser.value(package);
        }
        if (positional.isEmpty() && invocation->hostsFile.isEmpty()) {
            *error = QStringLiteral("push needs at least one host, or --hosts FILE");
            return CommandLineResult::Error;
        }
        for (const QString &host : qAsConst(positional)) {
            const QString problem = hostProblem(host);
            if (!problem.isEmpty()) {
                *error = problem;
                return CommandLineResult::Error;
            }
            if (invocation->hosts.contains(host)) {
                *error = QLatin1String("host ") + host
                        + QLatin1String(" is given twice; an instrument takes one sender at a "
                                        "time");
                return CommandLineResult::Error;
            }
            invocation->hosts.append(host);
            invocation->hostIdentities.append(QString());
        }
    } else if (command == QLatin1String("pack")) {
        invocation->command = Invocation::Command::Pack;
        if (positional.size() != 2) {
            *error = QStringLiteral("pack needs a payload file and an output file");
            return CommandLineResult::Error;
        }
        invocation->payloadPath = positional.at(0);
        invocation->outputPath = positional.at(1);
    } else if (command == QLatin1String("inspect")) {
        invocation->command = Invocation::Command::Inspect;
        if (positional.size() != 1) {
            *error = QStringLiteral("inspect needs one package file (and at most an instrument "
                                    "option, to check the package against)");
            return CommandLineResult::Error;
        }
        invocation->inspectPath = positional.at(0);
    } else if (command == QLatin1String("keygen") || command == QLatin1String("sign")) {
        const bool keygen = command == QLatin1String("keygen");
        invocation->command = keygen ? Invocation::Command::Keygen : Invocation::Command::Sign;
        if (positional.size() != 1) {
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
        if (!positional.isEmpty()) {
            *error = QStringLiteral("discover takes no arguments");
            return CommandLineResult::Error;
        }
        if (!parser.isSet(timeout))
            invocation->timeout = DefaultDiscoverTimeout;
    }
    return CommandLineResult::Ok;
}

QString identityLine(const QString &text)
{
    QString field;
    QString unused;
    IdentityChoice { IdentityChoice::Form::Line, text }.resolve(&field, &unused);
    return field;
}

bool resolveInstrument(const Invocation &invocation, QString *instrument, QString *error)
{
    if (invocation.instrumentSource == Invocation::InstrumentSource::None) {
        *instrument = invocation.noInstrument ? QLatin1String("") : QString();
        return true;
    }
    return IdentityChoice { invocation.instrumentSource, invocation.instrumentArgument }.resolve(
            instrument, error);
}

} // namespace TavSend
