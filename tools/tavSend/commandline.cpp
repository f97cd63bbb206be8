// SPDX-FileCopyrightText: 2026 The tavServer developers
// SPDX-License-Identifier: Apache-2.0

#include "tools/tavSend/commandline.h"

#include "push/hostaddress.h"
#include "tools/tavSend/commandtable.h"

#include <QCommandLineParser>
#include <QThread>

namespace TavSend {

using namespace Tav::Push;

namespace {

// The options of a parsed command line, by their long names.
class GivenOptions
{
public:
    // Holds only a reference, so the parser must outlive this object.
    explicit GivenOptions(const QCommandLineParser &parser)
        : m_parser(parser)
    {
    }

    // Looks up the rule by its long name; both overloads end in the parser's isSet on the rule's
    // QCommandLineOption.
    bool isSet(const char *name) const { return isSet(optionRule(name)); }
    bool isSet(const OptionRule &rule) const { return m_parser.isSet(rule.option); }
    // The option's value, which is empty when the option is absent.
    QString value(const char *name) const { return m_parser.value(optionRule(name).option); }

    // The option's whole number, within its range, when it is given; false, with *error, when it
    // is not a number there.
    bool number(const char *name, int *value, QString *error) const
    {
        // An absent option leaves *value untouched, so the caller's default stands. For example,
        // jobs keeps the thread count and the timeout keeps the command's default.
        return !isSet(name) || boundedNumber(optionRule(name), this->value(name), value, error);
    }

    // The option's file name when it is given; false, with *error, when it is empty.
    bool fileName(const char *name, QString *path, QString *error) const
    {
        *path = value(name);
        // An absent option returns true with an empty path. Only a value that is given but empty,
        // such as --state "", fails.
        if (!isSet(name) || !path->isEmpty())
            return true;
        *error = QLatin1String("--") + QLatin1String(name) + QLatin1String(" needs a file name");
        return false;
    }

    // A whole number within the option's range, or false with *error naming the option and the
    // text.
    static bool boundedNumber(const OptionRule &rule, const QString &text, int *value,
                              QString *error)
    {
        // Dereferences the rule's range, so only options that have one may reach this.
        const NumberRange &range = *rule.range;
        bool ok = false;
        const int number = text.toInt(&ok);
        // toInt fails on decimals, stray text and values beyond int, leaving ok false and falling
        // through to the generic message.
        if (ok && number >= range.min && number <= range.max) {
            *value = number;
            return true;
        }
        // A non-negative value under the minimum gets the rule's own message when it has one.
        // Negatives, values over the maximum and non-numbers get the generic one. With a minimum
        // of 1, "0" gets the special message and "-1" gets the generic one.
        if (ok && number >= 0 && number < range.min && !range.belowMinimum.isEmpty())
            *error = range.belowMinimum;
        else
            *error = QLatin1String("--") + rule.name() + QLatin1String(" must be ") + range.what
                    + QLatin1String(", not \"") + text + QLatin1Char('"');
        return false;
    }

private:
    const QCommandLineParser &m_parser;
};

// --canary, --max-failures, --rate and --retry.
bool parseRollout(const GivenOptions &given, RolloutOptions *rollout, QString *error)
{
    // canary and retry are plain bounded numbers; rate and max-failures carry suffixes that are
    // handled below.
    if (!given.number("canary", &rollout->canary, error)
        || !given.number("retry", &rollout->retries, error))
        return false;
    if (given.isSet("rate")) {
        QString perMinute = given.value("rate");
        // The value needs the "/min" suffix and something before it: "30/min" passes, while "30"
        // and "/min" alone are refused.
        if (!perMinute.endsWith(QLatin1String("/min")) || perMinute.size() == 4) {
            *error = QLatin1String("--rate must be hosts a minute, such as 30/min, not \"")
                    + perMinute + QLatin1Char('"');
            return false;
        }
        // Strips "/min", so "30/min" becomes "30", which is then checked against the rate's range.
        perMinute.chop(4);
        if (!GivenOptions::boundedNumber(optionRule("rate"), perMinute, &rollout->perMinute, error))
            return false;
    }
    if (given.isSet("max-failures")) {
        const QString text = given.value("max-failures");
        // Without a percent sign, the text is a count of hosts checked against the option's range.
        // This is the last option, so its result is returned directly.
        if (!text.endsWith(QLatin1Char('%')))
            return GivenOptions::boundedNumber(optionRule("max-failures"), text,
                                               &rollout->maxFailures, error);
        bool ok = false;
        // A share: "12.5%" gives 12.5. The negated test also rejects any value that does not
        // compare above zero, as well as anything over 100.
        rollout->maxFailurePercent = text.chopped(1).toDouble(&ok);
        if (!ok || !(rollout->maxFailurePercent > 0.0) || rollout->maxFailurePercent > 100.0) {
            *error = QLatin1String("--max-failures must be a number of hosts or a share above 0% "
                                   "and at most 100%, not \"")
                    + text + QLatin1Char('"');
            return false;
        }
    }
    return true;
}

// The instrument options: one at most, and --instrument's text one line.
bool parseInstrument(const GivenOptions &given, Invocation *invocation, QString *error)
{
    // Counts the four mutually exclusive options, so giving two or more is an error before any of
    // them is read.
    int instrumentOptions = 0;
    for (const char *name :
         { "instrument", "instrument-exact", "instrument-file", "no-instrument" })
        instrumentOptions += given.isSet(name) ? 1 : 0;
    if (instrumentOptions > 1) {
        *error = QStringLiteral("give only one of --instrument, --instrument-exact, "
                                "--instrument-file and --no-instrument");
        return false;
    }
    if (given.isSet("instrument")) {
        invocation->instrumentSource = Invocation::InstrumentSource::Line;
        invocation->instrumentArgument = given.value("instrument");
        // A line feed at the very end is accepted; one earlier in the text is refused.
        if (hasLineFeedBeforeEnd(invocation->instrumentArgument)) {
            *error = QStringLiteral("--instrument text has a line feed before its end: the "
                                    "service reads one line, so it can never match (use "
                                    "--instrument-exact to send it as it is)");
            return false;
        }
    } else if (given.isSet("instrument-exact")) {
        invocation->instrumentSource = Invocation::InstrumentSource::Exact;
        invocation->instrumentArgument = given.value("instrument-exact");
    } else if (given.isSet("instrument-file")) {
        invocation->instrumentSource = Invocation::InstrumentSource::File;
        invocation->instrumentArgument = given.value("instrument-file");
    }
    // Set outside the source chain. --no-instrument leaves the source untouched and only raises
    // this flag, which resolveInstrument reads.
    invocation->noInstrument = given.isSet("no-instrument");
    return true;
}

// --level: auto where the command's level follows the link by default, else a fixed one.
bool parseLevel(const GivenOptions &given, const CommandRule &command, Invocation *invocation,
                QString *error)
{
    // The default follows the command's rule, and --level overrides it below.
    invocation->autoLevel = command.levelFollowsLink;
    if (!given.isSet("level"))
        return true;
    const QString value = given.value("level");
    // Anything other than the word auto is treated as the name of a fixed level.
    invocation->autoLevel = value == QLatin1String("auto");
    if (invocation->autoLevel && !command.levelFollowsLink) {
        *error = QStringLiteral("--level auto follows the link: it applies only to push");
        return false;
    }
    // fromName writes the level when the name is valid.
    if (!invocation->autoLevel && !Tav::CompressionLevel::fromName(value, &invocation->level)) {
        *error = QLatin1String("--level must be auto, 0 to 9 or isal0 to isal3, not \"") + value
                + QLatin1Char('"');
        return false;
    }
    return true;
}

bool parseFormat(const GivenOptions &given, const CommandRule &command, Invocation *invocation,
                 QString *error)
{
    if (!given.isSet("format"))
        return true;
    const QString name = given.value("format");
    // Only formats listed for this command are accepted. A listed name that is neither json nor
    // hosts leaves the format as it was.
    if (!command.formats.contains(name)) {
        *error = QLatin1String("--format must be ")
                + joinedAsSentence(command.formats, QStringLiteral(" or "))
                + QLatin1String(", not \"") + name + QLatin1Char('"');
        return false;
    }
    if (name == QLatin1String("json"))
        invocation->format = Invocation::Format::Json;
    else if (name == QLatin1String("hosts"))
        invocation->format = Invocation::Format::Hosts;
    return true;
}

// The options of signing and keys, and how they go together.
bool parseKeys(const GivenOptions &given, const CommandRule &command, Invocation *invocation,
               QString *error)
{
    invocation->keyPath = given.value("key");
    invocation->passphraseFile = given.value("passphrase-file");
    invocation->noPassphrase = given.isSet("no-passphrase");
    invocation->publicOnly = given.isSet("public");
    invocation->trustedPath = given.value("trusted");
    // For commands that take hosts, --package is a finished package, so any option that builds a
    // package, and --key, are refused alongside it.
    if (command.takesHosts && given.isSet("package")) {
        for (const OptionRule &rule : optionRules()) {
            if (rule.buildsPackage && given.isSet(rule)) {
                *error = QLatin1String("--package sends a finished package as it is: --")
                        + rule.name() + QLatin1String(" does not apply");
                return false;
            }
        }
        if (given.isSet("key")) {
            *error = QStringLiteral("--key does not apply to --package, which is sent as it is: "
                                    "sign the file first with \"tavSend sign FILE --key KEY\"");
            return false;
        }
    }
    // Keygen may take a passphrase file alone, for the key it creates. Other commands need --key,
    // the key the passphrase unlocks.
    if (given.isSet("passphrase-file") && command.command != Invocation::Command::Keygen
        && !given.isSet("key")) {
        *error = QStringLiteral("--passphrase-file is the passphrase of the key: give --key FILE "
                                "too");
        return false;
    }
    // --no-passphrase conflicts with both options. When all three are given, the --public message
    // is the one reported.
    if (given.isSet("no-passphrase") && (given.isSet("passphrase-file") || given.isSet("public"))) {
        *error = given.isSet("public")
                ? QStringLiteral("--no-passphrase applies to a new key, not to --public")
                : QStringLiteral("give only one of --no-passphrase and --passphrase-file");
        return false;
    }
    return true;
}

// push's arguments: the payload unless --package gives the package, then the hosts, unless
// --hosts gives them.
bool takeHosts(const GivenOptions &given, QStringList positional, Invocation *invocation,
               QString *error)
{
    // Read even when empty, because its emptiness decides below whether the hosts must come as
    // arguments.
    invocation->hostsFile = given.value("hosts");
    if (!given.isSet("package")) {
        if (positional.isEmpty()) {
            *error = QStringLiteral("push needs a payload file and at least one host");
            return false;
        }
        // Without --package, the first argument is the payload: "push app.bin lab-3.local" gives
        // the payload app.bin and one host.
        invocation->payloadPath = positional.takeFirst();
    } else {
        invocation->packagePath = given.value("package");
    }
    // Hosts may come from the file, the arguments or both, but at least one source is required.
    if (positional.isEmpty() && invocation->hostsFile.isEmpty()) {
        *error = QStringLiteral("push needs at least one host, or --hosts FILE");
        return false;
    }
    // Each host is checked, refused if its exact text repeats, and given an empty identity at the
    // same index so the two lists stay aligned.
    for (const QString &host : qAsConst(positional)) {
        const QString problem = hostProblem(host);
        if (!problem.isEmpty()) {
            *error = problem;
            return false;
        }
        if (invocation->hosts.contains(host)) {
            *error = QLatin1String("host ") + host
                    + QLatin1String(" is given twice; an instrument takes one sender at a time");
            return false;
        }
        invocation->hosts.append(host);
        invocation->hostIdentities.append(QString());
    }
    return true;
}

// The arguments after the command, where its table entry says they go.
bool takeArguments(const GivenOptions &given, const CommandRule &command,
                   const QStringList &positional, Invocation *invocation, QString *error)
{
    if (command.takesHosts)
        return takeHosts(given, positional, invocation, error);
    // Other commands take exactly as many arguments as their table entry lists.
    if (positional.size() != int(command.arguments.size())) {
        *error = command.argumentsError;
        return false;
    }
    // A required option counts as missing when it is absent or empty.
    if (command.requiredOption && given.value(command.requiredOption).isEmpty()) {
        *error = command.requiredError;
        return false;
    }
    for (int i = 0; i < positional.size(); ++i)
        invocation->*command.arguments.at(size_t(i)) = positional.at(i);
    return true;
}

// What the command line asks help for: *helpCommand the command, empty for the whole help.
CommandLineResult helpRequest(const QStringList &positional, QString *error, QString *helpCommand)
{
    // value(0) is empty when there are no arguments, which asks for the whole help.
    const QString command = positional.value(0);
    // "help push" and "push --help" both ask about push.
    const QString about = command == QLatin1String("help") ? positional.value(1) : command;
    if (command == QLatin1String("help") && positional.size() > 2) {
        *error = QStringLiteral("help takes at most one command");
        return CommandLineResult::Error;
    }
    if (!about.isEmpty() && !commandRule(about)) {
        *error = QLatin1String("unknown command \"") + about + QLatin1String("\": use ")
                + joinedAsSentence(commandNames(), QStringLiteral(" or "));
        return CommandLineResult::Error;
    }
    *helpCommand = about == QLatin1String("help") ? QString() : about;
    return CommandLineResult::HelpRequested;
}

} // namespace

CommandLineResult parseCommandLine(QCommandLineParser &parser, const QStringList &arguments,
                                   Invocation *invocation, QString *error, QString *helpCommand)
{
    // Makes -key read as --key, so a single-dash word is never split into letters.
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    for (const OptionRule &rule : optionRules())
        parser.addOption(rule.option);
    const QCommandLineOption version = versionOption();
    parser.addOption(version);
    // Every option from the shared table, plus --version, is added before parsing. A parse
    // failure, such as an unknown option, returns the parser's own message.
    if (!parser.parse(arguments)) {
        *error = parser.errorText();
        return CommandLineResult::Error;
    }
    // --version takes precedence over everything else on the line, even an unknown command.
    if (parser.isSet(version))
        return CommandLineResult::VersionRequested;
    const GivenOptions given(parser);

    QStringList positional = parser.positionalArguments();
    const QString name = positional.value(0);
    const CommandRule *command = commandRule(name);
    // A name that is not a command is an error here; no name at all is handled next.
    if (!name.isEmpty() && !command) {
        *error = QLatin1String("unknown command \"") + name + QLatin1String("\": use ")
                + joinedAsSentence(commandNames(), QStringLiteral(" or "))
                + QLatin1String(" (see --help)");
        return CommandLineResult::Error;
    }
    // Only --help may stand without a command.
    if (!given.isSet("help") && name.isEmpty()) {
        *error = QLatin1String("no command given: use ")
                + joinedAsSentence(commandNames(false), QStringLiteral(" or "))
                + QLatin1String(" (see --help)");
        return CommandLineResult::Error;
    }
    // --help, or a rule with no command value, goes to help. Past this point, command is non-null.
    if (given.isSet("help") || !command->command)
        return helpRequest(positional, error, helpCommand);
    // Drops the command name, leaving only its arguments.
    positional.removeFirst();

    // Each option takes one value: a second one would silently win over the first. An option of
    // another command is a mistake worth saying, not one to ignore.
    for (const OptionRule &rule : optionRules()) {
        if (!parser.isSet(rule.option))
            continue;
        const QString option = QLatin1String("--") + rule.name();
        // Only options that take a value are checked for repeats, so a flag given twice passes.
        if (!rule.option.valueName().isEmpty() && parser.values(rule.option).size() > 1) {
            *error = option + QLatin1String(" given more than once");
            return CommandLineResult::Error;
        }
        // An option belonging to other commands is refused here, and the message names the
        // commands it does apply to.
        if (!rule.commands.contains(name)) {
            *error = option + QLatin1String(" applies only to ")
                    + joinedAsSentence(rule.commands, QStringLiteral(" and "));
            return CommandLineResult::Error;
        }
    }

    if (!parseInstrument(given, invocation, error))
        return CommandLineResult::Error;
    invocation->wrapPackage = given.isSet("wrap-package");
    if (!parseLevel(given, *command, invocation, error))
        return CommandLineResult::Error;
    // The default is the thread count, and never less than 1.
    invocation->jobs = qMax(1, QThread::idealThreadCount());
    // The command's default timeout in seconds, which stands unless --timeout replaces it.
    int seconds = int(command->defaultTimeout.count());
    // Stops at the first failure, so *error describes only the first bad option.
    if (!given.number("jobs", &invocation->jobs, error) || !given.number("timeout", &seconds, error)
        || !given.number("parallel", &invocation->parallel, error)
        || !parseRollout(given, &invocation->rollout, error)
        || !given.fileName("state", &invocation->statePath, error)
        || !given.fileName("report", &invocation->reportPath, error)
        || !parseFormat(given, *command, invocation, error))
        return CommandLineResult::Error;
    invocation->timeout = std::chrono::seconds(seconds);
    invocation->quiet = given.isSet("quiet");
    if (!parseKeys(given, *command, invocation, error))
        return CommandLineResult::Error;

    // The command is recorded only after every option has been accepted.
    invocation->command = *command->command;
    if (!takeArguments(given, *command, positional, invocation, error))
        return CommandLineResult::Error;
    return CommandLineResult::Ok;
}

QString identityLine(const QString &text)
{
    QString field;
    QString unused;
    // Resolves the text as a Line identity and returns the field, discarding any error.
    IdentityChoice { IdentityChoice::Form::Line, text }.resolve(&field, &unused);
    return field;
}

bool resolveInstrument(const Invocation &invocation, QString *instrument, QString *error)
{
    // Without a source, --no-instrument gives an empty but non-null string, while no option at all
    // gives a null one; the two differ under QString::isNull.
    if (invocation.instrumentSource == Invocation::InstrumentSource::None) {
        *instrument = invocation.noInstrument ? QLatin1String("") : QString();
        return true;
    }
    return IdentityChoice { invocation.instrumentSource, invocation.instrumentArgument }.resolve(
            instrument, error);
}

} // namespace TavSend
