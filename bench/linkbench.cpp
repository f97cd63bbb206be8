// SPDX-FileCopyrightText: 2026 The tavServer developers
// SPDX-License-Identifier: Apache-2.0
// tavSend's push over links of different speeds to the real tavServer, each in namespaces of its
// own behind a veth link, shaped with tc's token bucket filter: unshaped, 1 Gbit/s, 100, 20 and
// 10 Mbit/s. On each link, for each payload (firmware-like: /usr's executables and libraries, or
// incompressible), each size and each number of jobs, the package is pushed as made before (pack,
// then push --package: the floor of the link and the instrument), then built while it is sent
// with --level auto and with every fixed level, one after the other in the same run. Prints a
// table per case; judges nothing.
//
// Usage: linkbench [--links NAME,...] [--sizes MiB,...] [--kinds firmware,incompressible]
//                  [--jobs N,...] [--levels NAME,...] [--runs N]
//   --links: of unshaped, 1gbit, 100mbit, 20mbit, 10mbit (default all); --sizes: payloads in MiB
//   (default 8,32,128); --kinds: default both; --jobs: 0 for one per core (default 2,0);
//   --levels: the fixed levels (default all, isal0 to isal3 and 0 to 9); --runs: the best of N
//   pushes per row (default 1)
#include "bench/firmwarelike.h"
#include "bench/processmeasure.h"
#include "lib/compressionlevel.h"
#include "tests/support/namespacedinstrument.h"
#include "tests/support/sandbox.h"
#include "tests/support/testidentity.h"
#include "tests/support/vethlink.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QThread>

#include <cstdio>

namespace {

constexpr qint64 MiB = 1024 * 1024;
constexpr char AutoLevel[] = "auto";

struct Link
{
    const char *name;
    // tc's rate, or empty for none.
    const char *rate;
};

const Link Links[] = {
    { "unshaped", nullptr }, { "1gbit", "1gbit" },   { "100mbit", "100mbit" },
    { "20mbit", "20mbit" },  { "10mbit", "10mbit" },
};

struct Case
{
    qint64 payload = 0;
    bool incompressible = false;
    // 0: one per core.
    int jobs = 0;
};

struct Row
{
    QString level;
    Measure best;
    // For auto: the levels its blocks were made at.
    QString blocks;
};

// The bytes of a firmware image of that size, or random ones, in a file.
bool writePayload(const QString &path, qint64 size, bool incompressible)
{
    QFile file(path);
    QByteArray bytes;
    if (incompressible) {
        bytes.resize(int(size));
        QRandomGenerator random(7);
        random.fillRange(reinterpret_cast<quint32 *>(bytes.data()), bytes.size() / 4);
    } else {
        bytes = firmwareLike(size);
    }
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// A token bucket at the rate on the test's end of the link: what the sender sends is shaped.
bool shape(const NamespacedInstrument &instrument, const char *rate, QString *error)
{
    return runCommand({ QStringLiteral("tc"), QStringLiteral("qdisc"), QStringLiteral("add"),
                        QStringLiteral("dev"), instrument.outerInterface(), QStringLiteral("root"),
                        QStringLiteral("tbf"), QStringLiteral("rate"), QLatin1String(rate),
                        QStringLiteral("burst"), QStringLiteral("64kb"), QStringLiteral("latency"),
                        QStringLiteral("100ms") },
                      error);
}

// The best of `runs` runs of the command; the log of the last one in *log.
Measure best(const QStringList &command, int runs, const QString &logPath, QString *log)
{
    Measure fastest;
    for (int run = 0; run < runs; ++run) {
        const Measure m = measure(command, logPath);
        if (fastest.exitCode != 0 || (m.exitCode == 0 && m.seconds < fastest.seconds))
            fastest = m;
    }
    QFile file(logPath);
    if (log && file.open(QIODevice::ReadOnly))
        *log = QString::fromLocal8Bit(file.readAll());
    return fastest;
}

QStringList tavSend(const QStringList &arguments)
{
    return QStringList { QStringLiteral(TAV_SEND_PATH) } + arguments;
}

void printRow(const char *link, const Row &row, qint64 payload, double bestFixed, double floor)
{
    const Measure &m = row.best;
    const double rate = m.seconds > 0 ? double(payload) / double(MiB) / m.seconds : 0;
    std::printf("| %-9s | %-9s | %7.2f | %7.1f | %7s | %7s | %6.2f | %4d |\n", link,
                qPrintable(row.level), m.seconds, rate,
                bestFixed > 0 ? qPrintable(QString::number(m.seconds / bestFixed, 'f', 3)) : "-",
                floor > 0 ? qPrintable(QString::number(m.seconds / floor, 'f', 3)) : "-",
                m.cpuSeconds, m.exitCode);
}

void caseTable(const Link &link, const NamespacedInstrument &instrument, const Case &c,
               const QStringList &levels, int runs, const QString &work)
{
    const qint64 payloadSize = c.payload;
    const int jobs = c.jobs > 0 ? c.jobs : qMax(1, QThread::idealThreadCount());
    const QString jobsText = QString::number(jobs);
    const char *kind = c.incompressible ? "incompressible" : "firmware-like";
    const QString payload = work + QStringLiteral("/fw.bin");
    const QString package = work + QStringLiteral("/fw.tav");
    const QString log = work + QStringLiteral("/tavSend.log");
    std::fprintf(stderr, "linkbench: %s: writing the payload...\n", link.name);
    if (!writePayload(payload, payloadSize, c.incompressible)) {
        std::fprintf(stderr, "linkbench: cannot write %s\n", qPrintable(payload));
        return;
    }
    const QStringList identity { QStringLiteral("-i"), QStringLiteral("A17") };

    std::fprintf(stderr, "linkbench: %s: pack, then push --package...\n", link.name);
    const Measure pack = measure(tavSend(QStringList { QStringLiteral("pack"), payload, package,
                                                       QStringLiteral("--jobs"), jobsText }
                                         + identity));
    Row floor { QStringLiteral("--package"), {}, {} };
    floor.best = best(tavSend({ QStringLiteral("push"), QStringLiteral("--package"), package,
                                instrument.address() }),
                      runs, log, nullptr);
    QFile::remove(package);

    QVector<Row> rows;
    for (const QString &level : QStringList { QLatin1String(AutoLevel) } + levels) {
        std::fprintf(stderr, "linkbench: %s: --level %s...\n", link.name, qPrintable(level));
        Row row { level, {}, {} };
        QString text;
        row.best = best(tavSend(QStringList { QStringLiteral("push"), payload, instrument.address(),
                                              QStringLiteral("--level"), level,
                                              QStringLiteral("--jobs"), jobsText }
                                + identity),
                        runs, log, &text);
        const QRegularExpressionMatch blocks
                = QRegularExpression(QStringLiteral("levels of the blocks: (.*)")).match(text);
        if (blocks.hasMatch())
            row.blocks = blocks.captured(1);
        const QString keep = qEnvironmentVariable("LINKBENCH_LOG_DIR");
        if (!keep.isEmpty())
            QFile::copy(log,
                        QStringLiteral("%1/%2-%3-%4-%5-j%6.log")
                                .arg(keep, QLatin1String(link.name), QLatin1String(kind))
                                .arg(payloadSize / MiB)
                                .arg(level)
                                .arg(jobs));
        rows.append(row);
    }
    QFile::remove(payload);

    double bestFixed = 0;
    QString bestLevel;
    for (const Row &row : qAsConst(rows)) {
        if (row.level != QLatin1String(AutoLevel) && row.best.exitCode == 0
            && (bestFixed == 0 || row.best.seconds < bestFixed)) {
            bestFixed = row.best.seconds;
            bestLevel = row.level;
        }
    }
    std::printf("\n%s link, %lld MiB %s payload, %d jobs: pack took %.2f s (exit %d); the best "
                "fixed level is %s\n\n",
                link.name, static_cast<long long>(payloadSize / MiB), kind, jobs, pack.seconds,
                pack.exitCode, qPrintable(bestLevel));
    std::printf("| %-9s | %-9s | %7s | %7s | %7s | %7s | %6s | %4s |\n", "link", "level", "seconds",
                "MiB/s", "x best", "x floor", "CPU s", "exit");
    std::printf(
            "|-----------|-----------|---------|---------|---------|---------|--------|------|\n");
    printRow(link.name, floor, payloadSize, bestFixed, floor.best.seconds);
    for (const Row &row : qAsConst(rows))
        printRow(link.name, row, payloadSize, bestFixed, floor.best.seconds);
    for (const Row &row : qAsConst(rows)) {
        if (!row.blocks.isEmpty())
            std::printf("\n--level %s made its blocks at %s\n", qPrintable(row.level),
                        qPrintable(row.blocks));
    }
    std::fflush(stdout);
}

} // namespace

int main(int argc, char *argv[])
{
    QString reason;
    if (!Sandbox::enter(&reason)) {
        std::fprintf(stderr, "linkbench: needs namespaces of its own: %s\n", qPrintable(reason));
        return 1;
    }
    QCoreApplication app(argc, argv);
    QStringList links;
    for (const Link &link : Links)
        links.append(QLatin1String(link.name));
    QList<qint64> sizes { 8, 32, 128 };
    QStringList kinds { QStringLiteral("firmware"), QStringLiteral("incompressible") };
    QList<int> jobsList { 2, 0 };
    QStringList levels;
    for (int value = 0; value <= Tav::CompressionLevel::IsalMax; ++value)
        levels.append(Tav::CompressionLevel::isal(value).name());
    for (int value = 0; value <= Tav::CompressionLevel::ZlibMax; ++value)
        levels.append(Tav::CompressionLevel::zlib(value).name());
    int runs = 1;
    const QStringList arguments = QCoreApplication::arguments();
    bool valid = arguments.size() % 2 == 1;
    for (int i = 1; valid && i + 1 < arguments.size(); i += 2) {
        const QString option = arguments.at(i);
        const QStringList values = arguments.at(i + 1).split(QLatin1Char(','));
        bool ok = true;
        if (option == QLatin1String("--links")) {
            links = values;
        } else if (option == QLatin1String("--sizes") || option == QLatin1String("--jobs")) {
            QList<qint64> numbers;
            for (const QString &value : values) {
                bool number = false;
                numbers.append(value.toLongLong(&number));
                ok = ok && number && numbers.last() >= 0;
            }
            if (option == QLatin1String("--sizes")) {
                sizes = numbers;
            } else {
                jobsList.clear();
                for (qint64 jobs : qAsConst(numbers))
                    jobsList.append(int(jobs));
            }
        } else if (option == QLatin1String("--kinds")) {
            kinds = values;
        } else if (option == QLatin1String("--runs")) {
            runs = values.first().toInt(&ok);
            ok = ok && runs > 0;
        } else if (option == QLatin1String("--levels")) {
            levels = values;
        } else {
            ok = false;
        }
        valid = ok;
    }
    if (!valid) {
        std::fprintf(stderr,
                     "usage: linkbench [--links NAME,...] [--sizes MiB,...] "
                     "[--kinds firmware,incompressible] [--jobs N,...] [--levels NAME,...] "
                     "[--runs N]\n");
        return 2;
    }
    // The level log of every push, for the mix that auto chose.
    if (!qEnvironmentVariableIsSet("QT_LOGGING_RULES"))
        qputenv("QT_LOGGING_RULES", "tav.push.level.info=true");
    // The sender's own folder: its spool is not the instrument's /tmp.
    const QString work = QStringLiteral("/tmp/linkbench");
    QDir().mkpath(work);

    std::printf("tavSend over shaped links to tavServer, %d cores, the best of %d push%s per "
                "row\n",
                qMax(1, QThread::idealThreadCount()), runs, runs == 1 ? "" : "es");
    int index = 60;
    for (const Link &link : Links) {
        if (!links.contains(QLatin1String(link.name)))
            continue;
        NamespacedInstrument instrument(index++, identityFileBytes());
        if (!instrument.start()) {
            std::fprintf(stderr, "linkbench: %s\n", qPrintable(instrument.failure()));
            continue;
        }
        QString error;
        if (link.rate && !shape(instrument, link.rate, &error)) {
            std::fprintf(stderr, "linkbench: %s\n", qPrintable(error));
            continue;
        }
        for (const QString &kind : qAsConst(kinds)) {
            for (qint64 size : qAsConst(sizes)) {
                for (int jobs : qAsConst(jobsList))
                    caseTable(link, instrument,
                              { size * MiB, kind == QLatin1String("incompressible"), jobs }, levels,
                              runs, work);
            }
        }
    }
    std::printf("\nseconds: wall time of tavSend from its start to the final status. x best: "
                "over the\nfastest fixed level on that link. x floor: over the push of a package "
                "made before\n(--package), which only reads a file. CPU s: tavSend's user and "
                "system time (its memory: tavsendbench).\n");
    return 0;
}
