// SPDX-FileCopyrightText: 2026 The tavServer developers
// SPDX-License-Identifier: Apache-2.0
// tavAnnounce: keeps the instrument's DNS-SD announcement of the upload service saying what the
// instrument's identity is and which keys it trusts. The service itself knows nothing of it.

#include "lib/tavconstants.h"
#include "tools/tavAnnounce/announcer.h"

#include <QCommandLineParser>
#include <QCoreApplication>

#include <cstdio>

namespace {

// Ok lets main go on to start the announcer. Each of the other three ends the program at once:
// Error with UsageError, and help or version with 0.
enum class CommandLineResult { Ok, Error, HelpRequested, VersionRequested };

// Exit codes: 0 after --help or --version, 2 for a usage error; otherwise it runs until stopped.
constexpr int UsageError = 2;

// What the command line can change. Each field keeps its default when its option is absent.
struct Options
{
    // The compiled-in path is kept unless --service-file names another.
    QString serviceFile = QStringLiteral(TAV_AVAHI_SERVICE_FILE);
    // Cleared by --no-identity and passed on as FactSources::announceIdentity.
    bool announceIdentity = true;
};

// Fills *options and returns Ok, or sets *error and returns Error. Help and version are tested
// before positional arguments, so `tavAnnounce --help extra` prints help instead of failing.
CommandLineResult parseCommandLine(QCommandLineParser &parser, Options *options, QString *error)
{
    parser.setApplicationDescription(QStringLiteral(
            "Keeps the TXT record of the upload service's avahi-daemon service file in step with "
            "the instrument's identity file, its trusted-keys file and the tool-board marker (in "
            "the working directory), within seconds of a change. The service file itself (name, "
            "port, other TXT keys) stays as the integrator wrote it; while it is missing, nothing "
            "is announced and nothing is written."));
    const QCommandLineOption serviceFile(
            QStringLiteral("service-file"),
            QStringLiteral("The avahi-daemon service file to keep (default %1).")
                    .arg(QStringLiteral(TAV_AVAHI_SERVICE_FILE)),
            QStringLiteral("PATH"));
    const QCommandLineOption noIdentity(
            QStringLiteral("no-identity"),
            QStringLiteral("Announce nothing of the identity (trust and tool board still)."));
    const QCommandLineOption help = parser.addHelpOption();
    const QCommandLineOption version = parser.addVersionOption();
    parser.addOption(serviceFile);
    parser.addOption(noIdentity);
    // parse(), not process(): process() prints and exits by itself on help, version or error, so
    // parsing here lets main choose the stream and the exit code.
    if (!parser.parse(QCoreApplication::arguments())) {
        *error = parser.errorText();
        return CommandLineResult::Error;
    }
    if (parser.isSet(help))
        return CommandLineResult::HelpRequested;
    if (parser.isSet(version))
        return CommandLineResult::VersionRequested;
    // Any positional argument is a usage error, for example a path given without --service-file in
    // front of it.
    if (!parser.positionalArguments().isEmpty()) {
        *error = QStringLiteral("tavAnnounce takes no arguments");
        return CommandLineResult::Error;
    }
    if (parser.isSet(serviceFile))
        options->serviceFile = parser.value(serviceFile);
    options->announceIdentity = !parser.isSet(noIdentity);
    return CommandLineResult::Ok;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("tavAnnounce"));
    QCoreApplication::setApplicationVersion(QStringLiteral(TAV_VERSION));

    QCommandLineParser parser;
    Options options;
    QString error;
    // Every enumerator has a case that returns, except Ok, so the announcer is built only after a
    // successful parse.
    switch (parseCommandLine(parser, &options, &error)) {
    case CommandLineResult::Ok:
        break;
    case CommandLineResult::Error:
        std::fprintf(stderr, "tavAnnounce: %s\n", qPrintable(error));
        return UsageError;
    case CommandLineResult::HelpRequested:
        std::printf("%s", qPrintable(parser.helpText()));
        return 0;
    case CommandLineResult::VersionRequested:
        std::printf("tavAnnounce %s\n", TAV_VERSION);
        return 0;
    }

    // The three fact paths are fixed constants. Only the service file path and the identity switch
    // come from the command line.
    TavAnnounce::FactSources sources;
    sources.identityFile = QLatin1String(Tav::IdentityFilePath);
    sources.trustedKeysFile = QLatin1String(Tav::TrustedKeysPath);
    sources.toolBoardMarker = QLatin1String(Tav::ToolBoardMarkerPath);
    sources.announceIdentity = options.announceIdentity;
    TavAnnounce::Announcer announcer(sources, options.serviceFile);
    // exec() runs the event loop until the application quits, and its return value becomes the
    // exit code.
    announcer.start();
    return app.exec();
}
