// SPDX-FileCopyrightText: 2026 The tavServer developers
// SPDX-License-Identifier: Apache-2.0

#include "tools/tavServerBench/commandline.h"

#include "tools/tavServerBench/exitcodes.h"
#include "tools/tavServerBench/resulttable.h"
#include "tools/tavServerBench/stagingroom.h"

#include <QCommandLineParser>
#include <QStringList>

namespace TavServerBench {

namespace {

// Builds the --help text: the fixed prose with the staging folder and WinningRatio filled in, then
// the exit-code list, so the numbers shown always match the values the program uses.
QString description()
{
    // "%1" appears twice and "%2" once; QString::arg replaces every occurrence of the
    // lowest-numbered marker, so the first arg() fills both staging-folder mentions and the second
    // fills the ratio. The empty line at the end keeps the exit codes apart from the prose.
    static const char text[]
            = R"(Measures on this machine how fast the update service takes in a package with
each inflate backend this build holds (zlib, and ISA-L where the build found
it), on one thread and on two, so that the instrument's own processor decides
which backend the service uses. ISA-L's library is loaded when it is installed
(Debian package libisal2), unless the service links it.

Each run does what tavServer does with an upload: it reads the package in the
pieces the service takes from its socket, checks its signature's hash, inflates
and decodes it, hashes the payload and writes it into an unnamed temporary file
in the staging folder %1, which goes when the run ends. It needs no network
and no privileges, and leaves the running service and its staging file alone.

With PACKAGE (a package file, as tavSend pack writes it) the runs read that
package, whichever instrument it names; its digest must be right. Without it,
they read two packages made first in %1, in files without a name that nothing
can leave behind (an interrupted run or SIGKILL included): firmware-like
data (this machine's own executables and libraries) and incompressible data, of
--size MiB each. The staging folder needs room for the payload, and for a made
package beside it; with less, nothing runs.

It prints one table, one row for each package, backend and thread count:
  MB/s      payload bytes, in millions, per second from the first byte read to
            the verdict
  CPU s     processor time of the run, of all its threads, user and system
  peak MiB  the largest resident memory of the process that made the run
Every run is a process of its own; each figure is the best of --runs runs. The
rows marked * are what the installed tavServer does: it inflates with the
backend this build chose and hashes and stages the payload on a second thread.
The verdict that follows weighs the processor time of the two-thread rows:
another backend wins when the installed one needs at least %2 times its time,
and it then names the TAV_INFLATE to rebuild the packages with.

)";
    return QString::fromUtf8(text).arg(stagingFolder()).arg(WinningRatio) + exitCodeHelp();
}

// Accepts only a whole number from 1 to max; text that does not parse, zero, negatives and
// anything above max give false, and *value is left as it was. With max 1024, "32" sets 32, while
// "0", "1025" and "2.5" are refused.
bool parseBounded(const QString &text, qint64 max, qint64 *value)
{
    bool ok = false;
    const qint64 parsed = text.toLongLong(&ok);
    if (!ok || parsed < 1 || parsed > max)
        return false;
    *value = parsed;
    return true;
}

} // namespace

CommandLineResult parseCommandLine(QCommandLineParser &parser, const QStringList &arguments,
                                   Invocation *invocation, QString *error)
{
    // The parser is the caller's, so main can still print parser.helpText() after this returns
    // HelpRequested.
    parser.setApplicationDescription(description());
    // Each option carries its default as a string, so parser.value() returns it when the option is
    // absent, and the bounds check below covers defaults and given values alike.
    const QCommandLineOption size(
            { QStringLiteral("s"), QStringLiteral("size") },
            QStringLiteral("Payload of each generated package, in MiB (default %1, at most %2).")
                    .arg(DefaultSizeMiB)
                    .arg(MaxSizeMiB),
            QStringLiteral("MIB"), QString::number(DefaultSizeMiB));
    const QCommandLineOption runs(
            { QStringLiteral("r"), QStringLiteral("runs") },
            QStringLiteral("Runs of each row, the best figures shown (default %1, at most %2).")
                    .arg(DefaultRuns)
                    .arg(MaxRuns),
            QStringLiteral("N"), QString::number(DefaultRuns));
    parser.addOptions({ size, runs });
    parser.addPositionalArgument(
            QStringLiteral("PACKAGE"),
            QStringLiteral("A package file to measure with (default: generated packages)."),
            QStringLiteral("[PACKAGE]"));
    const QCommandLineOption help = parser.addHelpOption();
    const QCommandLineOption version = parser.addVersionOption();

    // parse(), unlike process(), neither prints nor exits on its own: unknown options or a missing
    // value come back here as one error line, and help and version are left to the caller.
    if (!parser.parse(arguments)) {
        *error = parser.errorText();
        return CommandLineResult::Error;
    }
    // Help wins over version when both are given; neither is looked at when parsing failed.
    if (parser.isSet(help))
        return CommandLineResult::HelpRequested;
    if (parser.isSet(version))
        return CommandLineResult::VersionRequested;

    const QStringList positional = parser.positionalArguments();
    if (positional.size() > 1) {
        *error = QStringLiteral("give at most one package file");
        return CommandLineResult::Error;
    }
    if (!positional.isEmpty()) {
        // isSet is true for any --size given, even one equal to the default, so a package file
        // with --size 32 is still refused.
        if (parser.isSet(size)) {
            *error = QStringLiteral("--size is for generated packages, not for a package file");
            return CommandLineResult::Error;
        }
        invocation->packagePath = positional.first();
    }
    // This also runs for a package file; there the value is the default, which always passes.
    if (!parseBounded(parser.value(size), MaxSizeMiB, &invocation->sizeMiB)) {
        *error = QStringLiteral("--size: give whole MiB from 1 to %1, not \"%2\"")
                         .arg(MaxSizeMiB)
                         .arg(parser.value(size));
        return CommandLineResult::Error;
    }
    qint64 runCount = 0;
    if (!parseBounded(parser.value(runs), MaxRuns, &runCount)) {
        *error = QStringLiteral("--runs: give a count from 1 to %1, not \"%2\"")
                         .arg(MaxRuns)
                         .arg(parser.value(runs));
        return CommandLineResult::Error;
    }
    // The narrowing keeps the value because parseBounded has already held the count at or below
    // MaxRuns.
    invocation->runs = int(runCount);
    return CommandLineResult::Ok;
}

} // namespace TavServerBench
