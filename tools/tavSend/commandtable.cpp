// SPDX-FileCopyrightText: 2026 The tavServer developers
// SPDX-License-Identifier: Apache-2.0

#include "tools/tavSend/commandtable.h"

#include "push/rolloutpolicy.h"

#include <QThread>

#include <limits>

#include <unistd.h>

namespace TavSend {

using Tav::Push::RolloutPolicy;

namespace {

// The top of --jobs: its NumberRange below takes 1 to this, and any larger value is refused with
// "a whole number from 1 to 256".
constexpr int MaxJobs = 256;
// As many hosts as any fleet has.
constexpr int Many = 1000000;

// This machine's count, for a person reading the help on a terminal; not where the help is read
// by a program (help2man writes the man page from it, which must not carry the build machine's).
QString coresHere()
{
    // Only when standard output is a terminal does the --jobs help get ", here N" spliced into its
    // %1. qMax keeps N at least 1. Otherwise the empty string leaves the help reading "(default:
    // one per core)".
    return isatty(STDOUT_FILENO)
            ? QStringLiteral(", here %1").arg(qMax(1, QThread::idealThreadCount()))
            : QString();
}

// Builds every option once. The vector's order is the help's order. Each entry's second member
// lists the commands that accept it. Its optional third sets the bounds of a numeric value. A true
// fourth marks an option that only says how to build a package, so it has no bearing on push
// --package.
std::vector<OptionRule> makeOptionRules()
{
    // Command sets shared by several options. Their order is the order an error names the commands
    // in.
    const QStringList push { QStringLiteral("push") };
    const QStringList building { QStringLiteral("push"), QStringLiteral("pack") };
    const QStringList naming { QStringLiteral("push"), QStringLiteral("pack"),
                               QStringLiteral("inspect") };
    const QStringList signing { QStringLiteral("push"), QStringLiteral("pack"),
                                QStringLiteral("sign") };
    const QStringList keygen { QStringLiteral("keygen") };
    std::vector<OptionRule> entries;
    // -i and its two siblings below give the three forms of the identity. They are also taken by
    // inspect, whose argument error says it checks the package against an instrument option.
    entries.push_back({ QCommandLineOption({ QStringLiteral("i"), QStringLiteral("instrument") },
                                           QStringLiteral("The instrument's identity; a line feed "
                                                          "is added unless TEXT ends with one."),
                                           QStringLiteral("TEXT")),
                        naming,
                        {},
                        true });
    entries.push_back({ QCommandLineOption(QStringLiteral("instrument-exact"),
                                           QStringLiteral("The instrument field exactly as given, "
                                                          "nothing added."),
                                           QStringLiteral("TEXT")),
                        naming,
                        {},
                        true });
    entries.push_back({ QCommandLineOption(QStringLiteral("instrument-file"),
                                           QStringLiteral("Take the identity from the first line "
                                                          "of this file, as the service reads it."),
                                           QStringLiteral("PATH")),
                        naming,
                        {},
                        true });
    // Push-only but still marked as building: with --package nothing is built, so it has nothing
    // to say.
    entries.push_back({ QCommandLineOption(QStringLiteral("no-instrument"),
                                           QStringLiteral("push: build a package that names no "
                                                          "instrument, for instruments without an "
                                                          "identity file and tool boards.")),
                        push,
                        {},
                        true });
    // No range and not marked as building, so --hosts holds with --package as well.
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
                        push,
                        {},
                        true });
    // When this build has ISA-L, %1 becomes empty. Otherwise the help says that zlib's level 1
    // stands in for the isal levels. push's default of auto comes from its CommandRule's
    // levelFollowsLink, not from this option.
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
              building,
              {},
              true });
    // By the NumberRange's words, "--jobs 0" or "--jobs 999" is refused as "--jobs must be a whole
    // number from 1 to 256, not "999"". No default value is set here, since jobs stays 0 until
    // parsed and then follows the core count.
    entries.push_back(
            { QCommandLineOption({ QStringLiteral("j"), QStringLiteral("jobs") },
                                 QStringLiteral("Compression threads (default: one per core%1); "
                                                "1 with one of zlib's levels makes the single "
                                                "stream that qCompress() makes.")
                                         .arg(coresHere()),
                                 QStringLiteral("N")),
              building,
              NumberRange { 1, MaxJobs,
                            QStringLiteral("a whole number from 1 to %1").arg(MaxJobs) },
              true });
    // One option serves push and discover. The default value given here is push's, while
    // discover's shorter default comes from its CommandRule's defaultTimeout. int() narrows the
    // duration's count for NumberRange, whose bounds are int.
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
              { QStringLiteral("push"), QStringLiteral("discover") },
              NumberRange { 1, int(Tav::SenderTiming::MaxTimeout.count()),
                            QStringLiteral("a whole number of seconds from 1 to %1")
                                    .arg(Tav::SenderTiming::MaxTimeout.count()) } });
    // The default is given as text so the parser reports DefaultParallel when --parallel is
    // absent. The range's top is INT_MAX, so any positive int is accepted.
    entries.push_back({ QCommandLineOption({ QStringLiteral("p"), QStringLiteral("parallel") },
                                           QStringLiteral("push: hosts pushed at once (default %1; "
                                                          "fewer where the limit of open files "
                                                          "allows no more); the others wait their "
                                                          "turn.")
                                                   .arg(DefaultParallel),
                                           QStringLiteral("N"), QString::number(DefaultParallel)),
                        push,
                        NumberRange { 1, std::numeric_limits<int>::max(),
                                      QStringLiteral("a whole number of hosts, at least 1") } });
    // 0 is in range, so "--canary 0" is accepted.
    entries.push_back({ QCommandLineOption(QStringLiteral("canary"),
                                           QStringLiteral("push: push the first N hosts first; the "
                                                          "others start only once all N took the "
                                                          "update."),
                                           QStringLiteral("N")),
                        push, NumberRange { 0, Many, QStringLiteral("a whole number of hosts") } });
    // The value is either N or P%. The range applies to the number once any % is taken off. The
    // fourth NumberRange argument replaces the generic error for 0. So "--max-failures 0" reads
    // "--max-failures must be at least 1 host, or a share such as 5%". MinimumSample is shown in
    // the help so that the share's threshold is visible.
    entries.push_back({ QCommandLineOption(QStringLiteral("max-failures"),
                                           QStringLiteral("push: start no more hosts once N did "
                                                          "not take the update, or P% of those "
                                                          "that ended (counted after %1 ended); "
                                                          "those under way finish.")
                                                   .arg(RolloutPolicy::MinimumSample),
                                           QStringLiteral("N|P%")),
                        push,
                        NumberRange { 1, Many,
                                      QStringLiteral("a number of hosts (at least 1) or a share "
                                                     "such as 5%"),
                                      QStringLiteral("--max-failures must be at least 1 host, or "
                                                     "a share such as 5%") } });
    // The number is checked after its "/min" suffix. "--rate 0/min" therefore gets the
    // belowMinimum words instead of "--rate must be at least 1 host a minute, not ...".
    entries.push_back({ QCommandLineOption(QStringLiteral("rate"),
                                           QStringLiteral("push: start at most N hosts a minute."),
                                           QStringLiteral("N/min")),
                        push,
                        NumberRange { 1, Many, QStringLiteral("at least 1 host a minute"),
                                      QStringLiteral("--rate must be at least 1/min") } });
    // 0 to 100 retries, with 0 meaning one attempt and no retry.
    entries.push_back({ QCommandLineOption(QStringLiteral("retry"),
                                           QStringLiteral("push: try a host again up to N times "
                                                          "when the network failed (refused, "
                                                          "timed out, reset, name not found), "
                                                          "after pauses of 1, 2, 4... s; never "
                                                          "after the instrument's verdict."),
                                           QStringLiteral("N")),
                        push,
                        NumberRange { 0, 100,
                                      QStringLiteral("a whole number of attempts from 0 to "
                                                     "100") } });
    // No range and not building: it applies to push whether or not --package is given.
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
    // The parser defaults to "text". Which values a command accepts is not checked here; it comes
    // from CommandRule::formats, which holds text and json for push and also hosts for discover.
    entries.push_back(
            { QCommandLineOption(QStringLiteral("format"),
                                 QStringLiteral("text for people (the default), or "
                                                "json: JSON Lines (push: one object per "
                                                "host and a summary; discover: one per "
                                                "instrument). discover also takes "
                                                "hosts: a hosts file for push --hosts, "
                                                "each host with its announced "
                                                "identity."),
                                 QStringLiteral("text|json|hosts"), QStringLiteral("text")),
              { QStringLiteral("push"), QStringLiteral("discover") } });
    // Every command except discover and help. With discover, --format json alone decides what goes
    // to standard output.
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
    // signing + keygen concatenates the lists, giving push, pack, sign and keygen. keygen needs
    // the passphrase to encrypt the new key.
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
    // commandNames() with its default withHelp includes "help" itself, so --help is accepted after
    // every command name.
    entries.push_back({ QCommandLineOption({ QStringLiteral("h"), QStringLiteral("help") },
                                           QStringLiteral("This help; after a command, that "
                                                          "command's own.")),
                        commandNames() });
    return entries;
}

// Fills the seven commands by position. Fields left unset keep CommandRule's defaults: no
// arguments, no hosts, the sender's default timeout and no --format.
std::vector<CommandRule> makeCommandRules()
{
    using Command = Invocation::Command;
    // The vector is sized up front so the references taken below stay valid. A push_back after
    // them could reallocate and leave them dangling.
    std::vector<CommandRule> rules(7);
    CommandRule &push = rules[0];
    push.name = QStringLiteral("push");
    push.command = Command::Push;
    // push sets no argument fields. takesHosts makes its positional arguments the payload (unless
    // --package) followed by the hosts.
    push.takesHosts = true;
    push.levelFollowsLink = true;
    push.formats = QStringList { QStringLiteral("text"), QStringLiteral("json") };
    CommandRule &pack = rules[1];
    pack.name = QStringLiteral("pack");
    pack.command = Command::Pack;
    // Pointers to members: "pack a b" puts a in payloadPath and b in outputPath. Any other count
    // gives argumentsError.
    pack.arguments = { &Invocation::payloadPath, &Invocation::outputPath };
    pack.argumentsError = QStringLiteral("pack needs a payload file and an output file");
    CommandRule &inspect = rules[2];
    inspect.name = QStringLiteral("inspect");
    inspect.command = Command::Inspect;
    inspect.arguments = { &Invocation::inspectPath };
    inspect.argumentsError = QStringLiteral("inspect needs one package file (and at most an "
                                            "instrument option, to check the package against)");
    CommandRule &keygen = rules[3];
    keygen.name = QStringLiteral("keygen");
    keygen.command = Command::Keygen;
    keygen.arguments = { &Invocation::keyName };
    keygen.argumentsError = QStringLiteral("keygen needs one file name for the new key");
    CommandRule &sign = rules[4];
    sign.name = QStringLiteral("sign");
    sign.command = Command::Sign;
    // sign reuses inspectPath for its single package file.
    sign.arguments = { &Invocation::inspectPath };
    sign.argumentsError = QStringLiteral("sign needs one package file and --key FILE");
    // Matched against an option's long name. A sign run with its file but without --key gets
    // requiredError rather than argumentsError.
    sign.requiredOption = "key";
    sign.requiredError = QStringLiteral("sign needs the private key: --key FILE");
    CommandRule &discover = rules[5];
    discover.name = QStringLiteral("discover");
    discover.command = Command::Discover;
    // No argument fields, so any positional argument after discover yields this error.
    discover.argumentsError = QStringLiteral("discover takes no arguments");
    discover.defaultTimeout = DefaultDiscoverTimeout;
    discover.formats = QStringList { QStringLiteral("text"), QStringLiteral("json"),
                                     QStringLiteral("hosts") };
    // help keeps command empty. commandNames(false) leaves it out, and it runs nothing.
    rules[6].name = QStringLiteral("help");
    return rules;
}

} // namespace

const std::vector<CommandRule> &commandRules()
{
    // A function-local static, built on first call. The pointers that commandRule() returns point
    // into it and stay valid for the rest of the run.
    static const std::vector<CommandRule> rules = makeCommandRules();
    return rules;
}

const CommandRule *commandRule(const QString &name)
{
    // A linear scan of the seven rules, returning the first whose name matches exactly.
    for (const CommandRule &rule : commandRules()) {
        if (rule.name == name)
            return &rule;
    }
    // An unknown word, such as a mistyped command, gives null for the caller to report.
    return nullptr;
}

QStringList commandNames(bool withHelp)
{
    QStringList names;
    for (const CommandRule &rule : commandRules()) {
        // The optional converts to bool, and help is the only rule without a command. So the names
        // without help are the six runnable commands.
        if (withHelp || rule.command)
            names.append(rule.name);
    }
    return names;
}

const std::vector<OptionRule> &optionRules()
{
    // Same once-built static as commandRules(). References handed out by optionRule() stay valid.
    static const std::vector<OptionRule> rules = makeOptionRules();
    return rules;
}

const OptionRule &optionRule(const char *name)
{
    // Matches any of an option's names, short or long. So "j" finds the --jobs rule as well as
    // "jobs" does.
    for (const OptionRule &rule : optionRules()) {
        if (rule.option.names().contains(QLatin1String(name)))
            return rule;
    }
    // The caller must pass a name from the table. A name not found here breaks that precondition,
    // and Q_UNREACHABLE lets the compiler assume this point is never reached.
    Q_UNREACHABLE();
}

QCommandLineOption versionOption()
{
    // Kept outside optionRules(), so it has no command list or range, and the per-command checks
    // never see it.
    return QCommandLineOption({ QStringLiteral("v"), QStringLiteral("version") },
                              QStringLiteral("Displays version information."));
}

// Example: {"push", "pack", "sign"} with " and " gives "push, pack and sign". {"push", "pack"}
// gives "push and pack".
QString joinedAsSentence(const QStringList &words, const QString &lastJoin)
{
    // An empty list gives the empty string, and a single word is returned as it is.
    if (words.size() < 2)
        return words.join(QString());
    // All but the last word are joined with commas, then lastJoin and the last word.
    return QStringList(words.mid(0, words.size() - 1)).join(QLatin1String(", ")) + lastJoin
            + words.last();
}

} // namespace TavSend
