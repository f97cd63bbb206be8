// SPDX-FileCopyrightText: 2026 The tavServer developers
// SPDX-License-Identifier: Apache-2.0
// Each compression level side by side, ISA-L's and zlib's, on firmware-like data (the executables
// and libraries of /usr): speed per core, ratio, and the compressed bytes per second one core
// feeds a link, for the block scheme a push uses (one job, so that CPU time is one core's). Marks
// the levels that no other beats both in speed and in ratio, and the ladder that --level auto
// moves along. Prints a table; judges nothing.
//
// Usage: levelbench [--size MiB] [--runs N] [--levels NAME,...]
//   --size: the payload (default 64); --runs: the best of N runs per level (default 2);
//   --levels: only these (as --level names them), e.g. isal1,6
#include "bench/firmwarelike.h"
#include "lib/compressionlevel.h"
#include "lib/paralleldeflater.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QStringList>
#include <QVector>
#include <QtEndian>

#include <algorithm>
#include <cstdio>
#include <ctime>

namespace {

constexpr qint64 MiB = 1024 * 1024;
constexpr int WritePiece = 1024 * 1024;

struct Row
{
    Tav::CompressionLevel level;
    double cpuSeconds = 0;
    double wallSeconds = 0;
    qint64 compressed = 0;
    bool decodes = false;
};

double processCpuSeconds()
{
    timespec now {};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

// The stream, and the time it took, as a push makes it with one job.
QByteArray compress(const QByteArray &data, Tav::CompressionLevel level, Row *row)
{
    const double cpuBefore = processCpuSeconds();
    QElapsedTimer wall;
    wall.start();
    Tav::ParallelDeflater deflater(level, 1);
    QByteArray stream;
    for (int at = 0; at < data.size(); at += WritePiece) {
        deflater.write(data.constData() + at, qMin(WritePiece, data.size() - at));
        while (!deflater.hasRoom() && !deflater.hasFailed())
            stream += deflater.read();
    }
    deflater.finish();
    while (!deflater.atEnd())
        stream += deflater.read();
    const double cpu = processCpuSeconds() - cpuBefore;
    const double seconds = double(wall.nsecsElapsed()) / 1e9;
    if (row->cpuSeconds == 0 || cpu < row->cpuSeconds) {
        row->cpuSeconds = cpu;
        row->wallSeconds = seconds;
    }
    return deflater.hasFailed() ? QByteArray() : stream;
}

double megabytesPerSecond(qint64 bytes, double seconds)
{
    return seconds > 0 ? double(bytes) / 1e6 / seconds : 0;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    qint64 size = 64 * MiB;
    int runs = 2;
    QVector<Tav::CompressionLevel> levels;
    for (int value = 0; value <= Tav::CompressionLevel::IsalMax; ++value)
        levels.append(Tav::CompressionLevel::isal(value));
    for (int value = 1; value <= Tav::CompressionLevel::ZlibMax; ++value)
        levels.append(Tav::CompressionLevel::zlib(value));
    const QStringList arguments = QCoreApplication::arguments();
    for (int i = 1; i < arguments.size(); i += 2) {
        const QString value = arguments.value(i + 1);
        if (arguments.at(i) == QLatin1String("--size") && value.toLongLong() > 0) {
            size = value.toLongLong() * MiB;
        } else if (arguments.at(i) == QLatin1String("--runs") && value.toInt() > 0) {
            runs = value.toInt();
        } else if (arguments.at(i) == QLatin1String("--levels")) {
            levels.clear();
            for (const QString &name : value.split(QLatin1Char(','))) {
                Tav::CompressionLevel level;
                if (!Tav::CompressionLevel::fromName(name, &level)) {
                    std::fprintf(stderr, "levelbench: no level is called %s\n", qPrintable(name));
                    return 2;
                }
                levels.append(level);
            }
        } else {
            std::fprintf(stderr, "usage: levelbench [--size MiB] [--runs N] [--levels NAME,...]\n");
            return 2;
        }
    }

    std::fprintf(stderr, "levelbench: reading the executables of /usr...\n");
    const QByteArray data = firmwareLike(size);

    QVector<Row> rows;
    for (const Tav::CompressionLevel &level : qAsConst(levels)) {
        std::fprintf(stderr, "levelbench: level %s...\n", qPrintable(level.name()));
        Row row;
        row.level = level;
        QByteArray stream;
        for (int run = 0; run < runs; ++run)
            stream = compress(data, level, &row);
        row.compressed = stream.size() + 4;
        QByteArray package(4, Qt::Uninitialized);
        qToBigEndian(quint32(data.size()), package.data());
        row.decodes = !stream.isEmpty() && qUncompress(package + stream) == data;
        rows.append(row);
    }

    const std::vector<Tav::CompressionLevel> &ladder = Tav::levelLadder();
    std::printf("Compression levels: %lld MiB of /usr's executables and libraries, one job, the "
                "best of %d runs;\nISA-L's compressor in this build: %s\n\n",
                static_cast<long long>(size / MiB), runs,
                Tav::isalDeflateAvailable() ? "yes" : "no (its levels are zlib's level 1)");
    std::printf("| %-6s | %12s | %9s | %6s | %13s | %8s | %6s | %7s |\n", "level", "MB/s per core",
                "MB/s wall", "ratio", "out MB/s/core", "MiB out", "front", "ladder");
    std::printf("|--------|--------------|-----------|--------|---------------|----------|--------|"
                "---------|\n");
    for (const Row &row : qAsConst(rows)) {
        const double speed = megabytesPerSecond(size, row.cpuSeconds);
        const double ratio = row.compressed > 0 ? double(size) / double(row.compressed) : 0;
        // On the front when no other level is at once faster and denser.
        bool front = row.decodes;
        for (const Row &other : qAsConst(rows)) {
            if (other.decodes && other.cpuSeconds < row.cpuSeconds
                && other.compressed < row.compressed)
                front = false;
        }
        const bool onLadder = std::find(ladder.begin(), ladder.end(), row.level) != ladder.end();
        std::printf("| %-6s | %12.1f | %9.1f | %6.3f | %13.1f | %8.1f | %6s | %7s |%s\n",
                    qPrintable(row.level.name()), speed, megabytesPerSecond(size, row.wallSeconds),
                    ratio, ratio > 0 ? speed / ratio : 0, double(row.compressed) / double(MiB),
                    front ? "yes" : "-", onLadder ? "yes" : "-",
                    row.decodes ? "" : "  DOES NOT DECODE");
    }
    std::printf("\nMB/s per core: payload per CPU second. out MB/s/core: compressed bytes per CPU "
                "second,\nthe link speed one core keeps busy at that level. front: no other level "
                "is both\nfaster and denser. ladder: a step of --level auto.\n");
    return 0;
}
