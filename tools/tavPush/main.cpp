// SPDX-FileCopyrightText: 2026 The tavServer developers
// SPDX-License-Identifier: Apache-2.0
// tavPush: the window that pushes updates to instruments running tavServer, on the same push
// library as tavSend.
#include "tools/tavPush/commandline.h"
#include "tools/tavPush/mainwindow.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QTimer>

#include <cstdio>

using namespace TavPush;

namespace {

// The two ends the window has, numbered as tavSend's: what goes wrong in a push is shown in it.
constexpr int ExitOk = 0;
constexpr int ExitUsageError = 2;

// --help and --version print and end: they need no screen, as help2man runs them at build time.
bool printsOnly(int argc, char *argv[])
{
    for (int i = 1; i < argc; ++i) {
        const QByteArray argument(argv[i]);
        if (argument == "-h" || argument == "--help" || argument == "--help-all" || argument == "-v"
            || argument == "--version")
            return true;
    }
    return false;
}

int printOnly(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("tavPush"));
    QCoreApplication::setApplicationVersion(QStringLiteral(TAV_VERSION));
    QCommandLineParser parser;
    Invocation invocation;
    QString error;
    switch (parseCommandLine(parser, QCoreApplication::arguments(), &invocation, &error)) {
    case CommandLineResult::HelpRequested:
        std::fputs(qPrintable(parser.helpText()), stdout);
        return ExitOk;
    case CommandLineResult::VersionRequested:
        std::printf("tavPush %s\n", TAV_VERSION);
        return ExitOk;
    case CommandLineResult::Error:
        std::fprintf(stderr, "tavPush: %s\n", qPrintable(error));
        return ExitUsageError;
    case CommandLineResult::Ok:
        break;
    }
    return ExitOk;
}

} // namespace

int main(int argc, char *argv[])
{
    if (printsOnly(argc, argv))
        return printOnly(argc, argv);
    QApplication::setAttribute(Qt::AA_EnableHighDpiScaling);
    QApplication::setAttribute(Qt::AA_UseHighDpiPixmaps);
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("tavPush"));
    QApplication::setApplicationVersion(QStringLiteral(TAV_VERSION));
    QApplication::setDesktopFileName(QStringLiteral("org.example.tavpush"));

    // The window's own options; Qt's (-platform, -style, ...) are taken by QApplication first.
    QCommandLineParser parser;
    Invocation invocation;
    QString error;
    if (parseCommandLine(parser, QApplication::arguments(), &invocation, &error)
        == CommandLineResult::Error) {
        std::fprintf(stderr, "tavPush: %s\n", qPrintable(error));
        return ExitUsageError;
    }

    MainWindow window;
    window.open(invocation.file, invocation.hosts);
    window.show();
    // Once the window is up: the daemon is asked on a thread of its own.
    QTimer::singleShot(0, &window, &MainWindow::startLookingOnTheNetwork);
    return QApplication::exec();
}
