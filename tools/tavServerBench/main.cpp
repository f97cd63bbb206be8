// SPDX-FileCopyrightText: 2026 The tavServer developers
// SPDX-License-Identifier: Apache-2.0
// tavServerBench: measures on the instrument itself which inflate backend takes packages in with
// the least work, with the service's own reader and payload pipeline.
#include "lib/inflater.h"
#include "lib/tavconstants.h"
#include "tools/tavServerBench/commandline.h"
#include "tools/tavServerBench/exitcodes.h"
#include "tools/tavServerBench/generatedpackage.h"
#include "tools/tavServerBench/measuredrun.h"
#include "tools/tavServerBench/resulttable.h"
#include "tools/tavServerBench/stagingroom.h"
#include "tools/tavServerBench/usablecpus.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QSysInfo>
#include <QtEndian>

#include <cstdio>

using namespace TavServerBench;

namespace {

// Bytes in one MiB: sizes given in MiB are multiplied by it, and byte counts are divided by it for
// display.
constexpr qint64 MiB = 1024 * 1024;

void printError(const QString &line)
{
    // Every error line carries the program's name and goes through the local 8-bit encoding, so
    // paths print as the terminal expects.
    std::fprintf(stderr, "tavServerBench: %s\n", line.toLocal8Bit().constData());
}

int exitWith(ExitCode code)
{
    // The value becomes the process's exit status when main returns it.
    return int(code);
}

ExitCode exitCodeOf(const RunFigures &figures)
{
    // Meant for failed figures only: a refused package maps to PackageRefused, and any other
    // result that is not Measured maps to LocalError.
    return figures.result == RunFigures::Result::Refused ? ExitCode::PackageRefused
                                                         : ExitCode::LocalError;
}

QString mebibytes(qint64 bytes)
{
    // One decimal place: 68190994 bytes, for example, prints as "65.0 MiB".
    return QString::number(double(bytes) / MiB, 'f', 1) + QLatin1String(" MiB");
}

// The payload a package will stage, as its header claims it; -1, with *error, when the file
// cannot be read.
qint64 claimedLength(const QString &path, QString *error)
{
    QFile file(path);
    // An unreadable file is the only case that returns -1, which stops everything before any run.
    if (!file.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("%1: %2").arg(path, file.errorString());
        return -1;
    }
    const QByteArray header = file.read(Tav::Format::HeaderSize);
    // A file shorter than a header gives 0, which any free space meets, so it goes on to the runs.
    if (header.size() < Tav::Format::HeaderSize)
        return 0; // the runs say what is wrong with it
    // The header's first field, read as a big-endian 32-bit count, is what the room check compares
    // with the free space.
    return qFromBigEndian<quint32>(header.constData());
}

// False, after one line on standard error, when the staging folder cannot take `needed` bytes.
bool hasRoom(qint64 needed)
{
    QString error;
    const qint64 free = freeBytes(stagingFolder(), &error);
    // A negative count means the folder could not be queried; main then ends with NoRoom, after
    // this error line.
    if (free < 0) {
        printError(error);
        return false;
    }
    if (free >= needed)
        return true;
    printError(QStringLiteral("%1 has %2 free, the runs need %3: free some room there%4")
                       .arg(stagingFolder(), mebibytes(free), mebibytes(needed),
                            QLatin1String(" or give a smaller --size")));
    return false;
}

// The best of `runs` runs, each figure on its own; the first failure instead, if any.
RunFigures bestOfRuns(const RunSetup &setup, int runs)
{
    RunFigures best;
    for (int run = 0; run < runs; ++run) {
        const RunFigures figures = measureRun(setup);
        // The loop stops at the first run that is not Measured, so one failure among several runs
        // fails the whole row.
        if (figures.result != RunFigures::Result::Measured)
            return figures;
        // The first run's figures are kept whole, payloadBytes and result included; later runs can
        // only lower the three measurements.
        if (run == 0) {
            best = figures;
            continue;
        }
        // Each figure is the least of its own across runs, so a row can combine the seconds of one
        // run with the processor time of another: seconds of 2.0, 1.8 and 1.9 show as 1.8.
        best.seconds = qMin(best.seconds, figures.seconds);
        best.cpuSeconds = qMin(best.cpuSeconds, figures.cpuSeconds);
        best.peakBytes = qMin(best.peakBytes, figures.peakBytes);
    }
    return best;
}

// The package's name in the table: its kind or file name, and the payload it stages.
bool measurePackage(const QString &name, const QString &path, int runs,
                    const QVector<Tav::Inflater::Backend> &backends, QVector<TableRow> *rows,
                    RunFigures *failure)
{
    // Rows come out backend by backend, each with one thread first and then ServiceThreads; the
    // first row that fails ends the whole package and hands its figures back through *failure.
    for (const Tav::Inflater::Backend backend : backends) {
        for (const int threads : { 1, ServiceThreads }) {
            TableRow row { name, backend, threads, bestOfRuns({ path, backend, threads }, runs) };
            if (row.figures.result != RunFigures::Result::Measured) {
                *failure = row.figures;
                return false;
            }
            // The label adds the payload in MiB with four significant digits: 33554432 payload
            // bytes give "firmware-like 32 MiB".
            row.package = QStringLiteral("%1 %2 MiB")
                                  .arg(name)
                                  .arg(double(row.figures.payloadBytes) / MiB, 0, 'g', 4);
            rows->append(row);
        }
    }
    return true;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("tavServerBench"));
    QCoreApplication::setApplicationVersion(QStringLiteral(TAV_VERSION));

    QCommandLineParser parser;
    Invocation invocation;
    QString error;
    switch (parseCommandLine(parser, QCoreApplication::arguments(), &invocation, &error)) {
    case CommandLineResult::Ok:
        break;
    case CommandLineResult::Error:
        printError(error + QLatin1String(" (see --help)"));
        return exitWith(ExitCode::UsageError);
    case CommandLineResult::HelpRequested:
        std::fputs(qPrintable(parser.helpText()), stdout);
        return exitWith(ExitCode::Ok);
    case CommandLineResult::VersionRequested:
        std::printf("tavServerBench %s\n", TAV_VERSION);
        return exitWith(ExitCode::Ok);
    }

    QVector<Tav::Inflater::Backend> backends;
    QStringList notes;
    // Only backends that are compiled in and usable now are measured; each one left out becomes a
    // note under the table. When none is usable, no run is made and rows stays empty.
    for (const Tav::Inflater::Backend backend : Tav::Inflater::compiledBackends()) {
        const QString unavailable = Tav::Inflater::unavailableReason(backend);
        if (unavailable.isEmpty())
            backends.append(backend);
        else
            notes.append(
                    QStringLiteral("%1: not measured: %2")
                            .arg(QLatin1String(Tav::Inflater::backendName(backend)), unavailable));
    }

    QVector<TableRow> rows;
    RunFigures failure;
    const qint64 size = invocation.sizeMiB * MiB;
    if (!invocation.packagePath.isEmpty()) {
        // A given package already exists, so the room needed is only what its header claims it
        // will stage.
        const qint64 payload = claimedLength(invocation.packagePath, &error);
        if (payload < 0) {
            printError(error);
            return exitWith(ExitCode::LocalError);
        }
        if (!hasRoom(payload))
            return exitWith(ExitCode::NoRoom);
        if (!measurePackage(QFileInfo(invocation.packagePath).fileName(), invocation.packagePath,
                            invocation.runs, backends, &rows, &failure)) {
            printError(failure.error);
            return exitWith(exitCodeOf(failure));
        }
    } else {
        // Generated packages need room for the staged payload plus the package itself: with the
        // default 32 MiB that is 33554432 + 34636562 bytes, about 65.0 MiB.
        if (!hasRoom(size + GeneratedPackage::sizeBound(size)))
            return exitWith(ExitCode::NoRoom);
        for (const auto kind :
             { GeneratedPackage::Kind::FirmwareLike, GeneratedPackage::Kind::Incompressible }) {
            // One package at a time, so that the room asked for is one package and its payload.
            GeneratedPackage package;
            // package is destroyed at the end of each pass, which closes its unnamed file and
            // frees its room before the next kind is made.
            if (!package.make(kind, size, stagingFolder(), &error)) {
                printError(error);
                return exitWith(ExitCode::LocalError);
            }
            // The runs open the package through /proc/self/fd/N, the descriptor they inherit from
            // this process.
            if (!measurePackage(GeneratedPackage::kindName(kind), package.path(), invocation.runs,
                                backends, &rows, &failure)) {
                printError(failure.error);
                return exitWith(exitCodeOf(failure));
            }
        }
    }

    // The count is used only in the heading, as "1 core" or "N cores".
    const int cpus = usableCpuCount();
    const QString heading = QStringLiteral("The service's package step on this machine (%1, %2), "
                                           "staging into %3; the best of %4 runs:")
                                    .arg(QSysInfo::currentCpuArchitecture())
                                    .arg(cpus == 1 ? QStringLiteral("1 core")
                                                   : QStringLiteral("%1 cores").arg(cpus))
                                    .arg(stagingFolder())
                                    .arg(invocation.runs);
    // The table goes to standard output and errors go to standard error, so the table can be
    // captured on its own.
    std::fputs(qPrintable(resultTable(heading, rows, notes)), stdout);
    return exitWith(ExitCode::Ok);
}
