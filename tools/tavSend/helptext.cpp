// SPDX-FileCopyrightText: 2026 The tavServer developers
// SPDX-License-Identifier: Apache-2.0

#include "tools/tavSend/helptext.h"

#include "lib/tavconstants.h"
#include "tools/tavSend/commandtable.h"
#include "tools/tavSend/exitcodes.h"

#include <QCommandLineParser>
#include <QHash>

namespace TavSend {

using namespace Tav::Push;

namespace {

// What the help says, in pieces, so that a command's own help and the whole help say the same.
namespace Text {

// The first sentence of the general help, before its Commands: list.
constexpr char Summary[]
        = "Builds update packages and pushes them to instruments running tavServer.";

// The Commands: lines, one entry a command; the bash completion reads them (first column: the
// command and its arguments).
constexpr char PushUsage[]
        = "  push PAYLOAD HOST...         build the package while sending it to each HOST\n"
          "  push --package FILE HOST...  send a package made before with pack\n"
          "  push --hosts FILE PAYLOAD    push to the hosts of FILE, each with its own\n"
          "                               identity where FILE gives one\n";
// Each usage string keeps the layout that usageLines parses: two spaces, the command and its
// arguments, then at least two spaces before the description. The description is separated from
// "pack PAYLOAD OUTPUT" by a double space, so the single spaces inside the arguments do not end
// it.
constexpr char PackUsage[]
        = "  pack PAYLOAD OUTPUT          write the package to a file (\"-\": standard output)\n";
// Continuation lines are indented to the description's column. Their third character is a space,
// so usageLines takes no Usage: line from them.
constexpr char InspectUsage[]
        = "  inspect FILE                 show what a package file (\"-\": standard input)\n"
          "                               holds; with an instrument option, also whether it\n"
          "                               names that instrument; with --trusted, whether\n"
          "                               its signature is trusted\n";
// Two first lines give keygen two Usage: lines: "tavSend keygen [options] NAME" and "tavSend
// keygen [options] --public NAME".
constexpr char KeygenUsage[]
        = "  keygen NAME                  make a signing key: the private key in NAME (mode\n"
          "                               0600, encrypted with a passphrase), its\n"
          "                               trusted-keys line in NAME.pub\n"
          "  keygen --public NAME         write NAME.pub again from the private key NAME\n";
// Gives the Usage: line "tavSend sign [options] PACKAGE --key FILE", with the option kept among
// the arguments as written.
constexpr char SignUsage[]
        = "  sign PACKAGE --key FILE      sign a package made before, in place: the file is\n"
          "                               replaced, its owner, group and mode kept; other hard\n"
          "                               links to it keep the old bytes\n";
// Names no arguments, so its Usage: line is just "tavSend discover [options]".
constexpr char DiscoverUsage[]
        = "  discover                     list the instruments that announce themselves on\n"
          "                               the local link: name, host name, addresses, the\n"
          "                               identity and the keys each announces (needs\n"
          "                               avahi-daemon running on this machine);\n"
          "                               --format hosts prints a file for push --hosts\n";
// The brackets pass through unchanged, giving "tavSend help [options] [COMMAND]".
constexpr char HelpUsage[]
        = "  help [COMMAND]               this help, or one command's own with its options\n"
          "                               only (also: COMMAND --help)\n";

// {trusted-keys} is a placeholder that withFacts replaces with Tav::TrustedKeysPath. This
// paragraph appears in the general help and in the help for keygen and sign.
constexpr char Signing[]
        = "Signing: pack and push sign the package with --key FILE. An instrument that has\n"
          "the file {trusted-keys} installs only packages signed by one of its\n"
          "keys (install NAME.pub there); others ignore the signature. keygen encrypts the\n"
          "private key with a passphrase it asks for twice on the terminal (--no-passphrase:\n"
          "none, for build machines); --key asks for it there, or reads it from the first\n"
          "line of --passphrase-file FILE or from the variable TAVSEND_PASSPHRASE. A key\n"
          "file that other users may read is used with a warning.\n";

// Holds {upload-port} and {status-port}, so it must go through withFacts. It is shown only in
// push's help and the general help.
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

// Shown in the help for push, pack and inspect, and in the general help.
constexpr char Instrument[]
        = "The instrument: an instrument's identity is the first line of its identity\n"
          "file, line feed included. --instrument adds that line feed when TEXT lacks it;\n"
          "--instrument-exact sends TEXT as it is; --instrument-file reads the first line\n"
          "of a copy of the file as the service does. A package that names no instrument\n"
          "(an empty field) is accepted only by an instrument without an identity file, or\n"
          "a tool board: push refuses to build one (exit code 2) unless --no-instrument\n"
          "says so; pack and inspect take none as none. push also refuses a payload that\n"
          "is a package itself: send it with --package, or --wrap-package to wrap it.\n";

// Only push's help and the general help include this paragraph.
constexpr char Output[]
        = "Output: push prints each host's status messages and progress as they come, then,\n"
          "for several hosts, a table (HOST, EXIT, RESULT: the final status or the cause,\n"
          "BYTES, SECONDS), and a verdict. --format json prints JSON Lines instead, one\n"
          "object per host as it ends and a summary object last (tavSend(1), JSON OUTPUT);\n"
          "--quiet prints nothing but errors and warnings, which go to standard error.\n";

// Closes the help of every command except push, whose help already ends with the exit-code table.
constexpr char MoreHelp[] = "Exit codes, and all commands: tavSend --help.\n";

} // namespace Text

// The table is built once, on the first call. A name it lacks yields a null pointer from value and
// therefore an empty string.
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
    // Each placeholder is replaced wherever it occurs, and text without placeholders passes
    // through unchanged, so any paragraph may go through here.
    return QString::fromUtf8(text)
            .replace(QLatin1String("{upload-port}"), QString::number(Tav::UploadPort))
            .replace(QLatin1String("{status-port}"), QString::number(Tav::StatusPort))
            .replace(QLatin1String("{trusted-keys}"), QLatin1String(Tav::TrustedKeysPath));
}

// The paragraphs that concern the command, after its usage.
QString commandDetails(const QString &command)
{
    // push gets the hosts, instrument and output paragraphs plus the exit-code table. pack and
    // inspect get the instrument paragraph, and keygen and sign the signing one. discover, help
    // and any other name get only the pointer to tavSend --help.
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
    // Commands are listed in commandNames' order, each adding its whole usage block as written.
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
    // For each first line, the text between the two-space indent and the next double space is the
    // command with its arguments, and the words after the command become the arguments. For
    // example, "  push --hosts FILE PAYLOAD    push to ..." gives "tavSend push [options] --hosts
    // FILE PAYLOAD".
    QStringList lines;
    for (const QString &line : commandUsage(command).split(QLatin1Char('\n'))) {
        const QString usage = line.mid(2).section(QLatin1String("  "), 0, 0);
        // The empty piece after the final line feed fails the indent test before at(2) is reached.
        // Continuation lines fail because their third character is a space.
        if (!line.startsWith(QLatin1String("  ")) || line.at(2).isSpace() || usage.isEmpty())
            continue;
        const QString arguments = usage.section(QLatin1Char(' '), 1);
        lines.append(QLatin1String("tavSend ") + command + QLatin1String(" [options]")
                     + (arguments.isEmpty() ? QString() : QLatin1Char(' ') + arguments));
    }
    // Lines after the first are indented by seven spaces, the width of "Usage: ", so every usage
    // lines up.
    return QLatin1String("Usage: ") + lines.join(QLatin1String("\n       ")) + QLatin1Char('\n');
}

} // namespace

// With no command, this builds the whole help: the general description, every option rule, the
// version option, and the two positional arguments, all laid out by QCommandLineParser.
QString helpText(const QString &command)
{
    QCommandLineParser parser;
    if (command.isEmpty()) {
        parser.setApplicationDescription(generalDescription());
        for (const OptionRule &rule : optionRules())
            parser.addOption(rule.option);
        parser.addOption(versionOption());
        parser.addPositionalArgument(QStringLiteral("command"),
                                     joinedAsSentence(commandNames(), QStringLiteral(" or "))
                                             + QLatin1String(" (see above)."));
        parser.addPositionalArgument(QStringLiteral("arguments"),
                                     QStringLiteral("The command's files and hosts."),
                                     QStringLiteral("[arguments...]"));
        return parser.helpText();
    }
    // With a command, the description is its usage followed by its details, and only the options
    // whose rule lists this command are added.
    parser.setApplicationDescription(commandUsage(command) + QLatin1Char('\n')
                                     + commandDetails(command));
    // commandRule(command) is dereferenced directly, so a command passed here must have a rule.
    const QStringList formats = commandRule(command)->formats;
    for (const OptionRule &rule : optionRules()) {
        if (!rule.commands.contains(command))
            continue;
        QCommandLineOption option = rule.option;
        // The values this command's --format takes, not every command's: the completion offers
        // what the help lists.
        if (rule.name() == QLatin1String("format"))
            option.setValueName(formats.join(QLatin1Char('|')));
        parser.addOption(option);
    }
    // Qt's own first line names no command: the command's usage takes its place.
    const QString text = parser.helpText();
    // section from field 1 keeps everything after Qt's first line feed, so the lines from
    // usageLines stand directly before Qt's option list.
    return usageLines(command) + text.section(QLatin1Char('\n'), 1);
}

} // namespace TavSend
