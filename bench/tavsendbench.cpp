// SPDX-FileCopyrightText: 2026 The tavServer developers
// SPDX-License-Identifier: Apache-2.0
// Benchmark of tavSend: time, package size and peak memory (maximum resident set size) of pack
// and push with one compression job, two, and one per core, at zlib's default level; peak memory
// from small payloads to large ones, and a fleet where one host reads slowly, each at the
// commands' default levels (pack: zlib's; push: auto). Prints tables.
//
// Usage: tavsendbench [--size MiB] [--memory MiB,MiB,...] [--fleet MiB]
//   --size: the payload of the cores table (default 128)
//   --memory: the payloads of the memory table (default 16,256,1024)
//   --fleet: the payload of the fleet table (default 32; 0 leaves it out)
#include "bench/dualstacksocket.h"
#include "bench/processmeasure.h"
#include "lib/tavconstants.h"
#include "tests/support/namespacedinstrument.h"
#include "tests/support/sandbox.h"
#include "tests/support/serviceprocess.h"
#include "tests/support/testidentity.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QTest>
#include <QThread>

#include <cstdio>
#include <cstring>
#include <memory>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// Bytes in a mebibyte; command-line sizes are multiplied by it, and printed sizes are divided by
// it with the remainder dropped.
constexpr qint64 MiB = 1024 * 1024;

// Something like a firmware image: code-like runs with random operands, tables of noise,
// padding and strings, in 4 KiB blocks; zlib's default level makes about half of it.
bool writeFirmwareLike(const QString &path, qint64 size)
{
    // Opening for writing truncates any earlier file; if the open fails the function returns
    // false, and the callers then print an error and stop.
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    // A fixed seed means every run with the same size writes the same bytes, so tables from
    // different runs measure the same data.
    QRandomGenerator random(42);
    // One 4 KiB buffer is reused for every block; leaving it uninitialized is fine because each
    // kind overwrites all 4096 bytes in 4-byte steps.
    QByteArray block(4096, Qt::Uninitialized);
    static const char text[] = "error: flash sector %d not erased\0version 4.2.%d\0";
    for (qint64 written = 0; written < size; written += block.size()) {
        // Each block draws one of six kinds: two in six are raw random words, two in six are
        // patterned words, one in six is fill and one in six is text. This mix sets how well the
        // payload compresses.
        const quint32 kind = random.bounded(6);
        for (int i = 0; i < block.size(); i += 4) {
            const quint32 word = random.generate();
            char *at = block.data() + i;
            switch (kind) {
            case 0:
            case 1:
                // Kinds 0 and 1 copy the whole random word, which deflate cannot shrink.
                std::memcpy(at, &word, 4);
                break;
            case 2:
            case 3:
                // Kinds 2 and 3 keep a fixed second byte and a first byte of only two values, and
                // take a few low bits of the word for the last two bytes, so the blocks repeat
                // their structure but keep some entropy.
                at[0] = char(0xe5 + (word & 1));
                at[1] = char(0x9f);
                at[2] = char(word >> 8 & 0x0f);
                at[3] = char(word >> 16 & 0x07);
                break;
            case 4:
                // Kind 4 is padding: each 4-byte word is all 0xff or all 0x00, chosen by one bit
                // of the word.
                std::memset(at, (word & 1) ? 0xff : 0x00, 4);
                break;
            default:
                // Kind 5 cycles through the text, embedded NULs included. The offset is at most
                // sizeof(text) - 5, so each 4-byte copy stays inside the array, final terminator
                // included.
                std::memcpy(at, text + (i % (sizeof(text) - 4)), 4);
            }
        }
        // The last block is cut short so the file is exactly size bytes; for example, a size of
        // 10000 writes 4096, 4096, then 1808 bytes. A size of zero or less writes nothing and
        // returns true.
        const qint64 want = qMin<qint64>(block.size(), size - written);
        // A short write counts as failure, as a full disk would cause.
        if (file.write(block.constData(), want) != want)
            return false;
    }
    return true;
}

// A stand-in instrument that only reads the upload and then reports "OK!": a push to it costs
// what tavSend itself costs, without the service's own work after the close.
class ReadingSink
{
public:
    // Binds the upload port on a dual-stack socket with a backlog of one, since one push connects.
    // Returns false when the port cannot be bound or listened on, for example when another
    // listener holds it.
    bool listen()
    {
        m_listener = bindDualStack(SOCK_STREAM, Tav::UploadPort);
        return m_listener >= 0 && ::listen(m_listener, 1) == 0;
    }
    // Must follow a successful listen(). The sink runs on its own thread so that measure() can run
    // tavSend in the foreground while the sink drains the upload.
    void serveOnce()
    {
        m_thread = std::thread([this] {
            sockaddr_in6 peer {};
            socklen_t length = sizeof peer;
            // Blocks until the push connects; peer keeps the sender's address so that the status
            // can go back to the same host.
            const int connection
                    = ::accept(m_listener, reinterpret_cast<sockaddr *>(&peer), &length);
            if (connection < 0)
                return;
            // A 1 MiB buffer; the data is thrown away, and reading stops when recv returns 0
            // because the sender closed, or fails.
            std::vector<char> buffer(1 << 20);
            while (::recv(connection, buffer.data(), buffer.size(), 0) > 0) { }
            ::close(connection);
            // The answer goes over UDP to the sender's address with the port changed to the status
            // port; the address length from accept is reused for sendto.
            const int udp = ::socket(AF_INET6, SOCK_DGRAM | SOCK_CLOEXEC, 0);
            peer.sin6_port = htons(Tav::StatusPort);
            ::sendto(udp, Tav::Status::Ok, qstrlen(Tav::Status::Ok), 0,
                     reinterpret_cast<sockaddr *>(&peer), length);
            ::close(udp);
        });
    }
    // Joins the thread before closing the listener, so the thread has stopped using the socket by
    // the time it is closed.
    ~ReadingSink()
    {
        if (m_thread.joinable())
            m_thread.join();
        if (m_listener >= 0)
            ::close(m_listener);
    }

private:
    // -1 means nothing is bound; the destructor closes the descriptor only when it is valid.
    int m_listener = -1;
    std::thread m_thread;
};

// A time of zero, as a failed measurement gives, yields 0 instead of a division by zero; for
// example, 128 MiB in 2 s gives 64.
double mibPerSecond(qint64 bytes, double seconds)
{
    return seconds > 0 ? double(bytes) / double(MiB) / seconds : 0;
}

// A tavSend pack command line: the payload goes in, the package comes out, with "-i A17" and the
// job count.
QStringList packCommand(const QString &payload, const QString &package, int jobs)
{
    return { QStringLiteral(TAV_SEND_PATH),
             QStringLiteral("pack"),
             payload,
             package,
             QStringLiteral("-i"),
             QStringLiteral("A17"),
             QStringLiteral("--jobs"),
             QString::number(jobs) };
}

// level: push's --level; empty for its default.
QStringList pushCommand(const QString &payload, const QStringList &hosts, int jobs,
                        const QString &level = QString())
{
    // The hosts go between the payload and the options, one argument each, so a fleet push names
    // every target in one run.
    QStringList command
            = QStringList { QStringLiteral(TAV_SEND_PATH), QStringLiteral("push"), payload } + hosts
            + QStringList { QStringLiteral("-i"), QStringLiteral("A17"), QStringLiteral("--jobs"),
                            QString::number(jobs) };
    // With no --level, push runs at its default level, which the tables call auto.
    if (!level.isEmpty())
        command << QStringLiteral("--level") << level;
    return command;
}

// The level of the cores table: zlib's default, as pack's.
const QString CoresLevel = QStringLiteral("6");

// A push to the in-process reading sink on loopback.
Measure pushToSink(const QString &payload, int jobs, const QString &level = QString())
{
    // One sink per push. It is bound and serving before measure starts the command, and it is
    // destroyed on return, which joins its thread after the push has ended.
    ReadingSink sink;
    if (!sink.listen()) {
        std::fprintf(stderr, "tavsendbench: cannot listen for the reading sink\n");
        // A default Measure fills the row when the sink cannot listen, so the table still prints.
        return Measure();
    }
    sink.serveOnce();
    return measure(pushCommand(payload, { QStringLiteral("127.0.0.1") }, jobs, level));
}

// Writes the identity bytes to Tav::IdentityFilePath, creating its directory first. Returns false
// when the open fails or the write is short; the real service is started only after this succeeds.
bool writeIdentity()
{
    QFile identity(QLatin1String(Tav::IdentityFilePath));
    QDir().mkpath(QFileInfo(identity).path());
    const QByteArray bytes = identityFileBytes();
    return identity.open(QIODevice::WriteOnly) && identity.write(bytes) == bytes.size();
}

void printRule(int columns)
{
    // Separator widths of the cores table, each two more than its printf field so they cover the
    // padding spaces (24 for "%-22s"). Only the first `columns` entries are read, so `columns`
    // must be at most 10.
    static const int widths[] = { 24, 10, 7, 9, 10, 12, 9, 10, 11, 6 };
    std::printf("|");
    for (int i = 0; i < columns; ++i)
        std::printf("%s|", QByteArray(widths[i], '-').constData());
    std::printf("\n");
}

// The cores table: pack and push at zlib's default level with 1, 2 and all cores.
void coresTable(const QString &payload, qint64 size, bool sandboxed)
{
    // qMax keeps the core count at least 1.
    const int cores = qMax(1, QThread::idealThreadCount());
    // Jobs 1 and 2 always run; all cores are added only when there are more than 2, so no row
    // repeats. On a 2-core machine the 2 row is labelled "2=all".
    QList<int> jobsList { 1, 2 };
    if (cores > 2)
        jobsList.append(cores);
    std::printf("Compression jobs: %lld MiB firmware-like payload, zlib's default level, %d "
                "cores\n\n",
                static_cast<long long>(size / MiB), cores);
    std::printf("| %-22s | %8s | %5s | %7s | %8s | %10s | %7s | %8s | %9s | %4s |\n", "run",
                "payload", "jobs", "seconds", "MiB/s", "pkg KiB", "x jobs1", "peak MiB", "x size",
                "exit");
    printRule(10);
    // Every pack run writes the same package path, which is removed after the loop.
    const QString package = payload + QStringLiteral(".tav");
    double singleSeconds = 0;
    qint64 singleBytes = 0;
    for (int jobs : qAsConst(jobsList)) {
        const Measure m = measure(packCommand(payload, package, jobs));
        // The package size is read after each run; a missing file gives 0.
        const qint64 bytes = QFileInfo(package).size();
        // The list starts with 1, so both baselines are set before any ratio uses them; for
        // example, 8 s with 1 job and 2.5 s with 4 jobs gives an x jobs1 of 3.20.
        if (jobs == 1) {
            singleSeconds = m.seconds;
            singleBytes = bytes;
        }
        std::printf(
                "| %-22s | %8lld | %5s | %7.2f | %8.1f | %10lld | %7.2f | %8.1f | %9.4f | %4d |\n",
                "pack", static_cast<long long>(size / MiB),
                jobs == cores ? qPrintable(QStringLiteral("%1=all").arg(jobs))
                              : qPrintable(QString::number(jobs)),
                m.seconds, mibPerSecond(size, m.seconds), static_cast<long long>(bytes / 1024),
                m.seconds > 0 ? singleSeconds / m.seconds : 0, double(m.peakKiB) / 1024.0,
                singleBytes > 0 ? double(bytes) / double(singleBytes) : 0, m.exitCode);
        // Each row is flushed so that progress shows during long runs even when stdout is a pipe.
        std::fflush(stdout);
    }
    QFile::remove(package);
    // Without the sandbox only the pack rows print; main reports such runs as having no pushes.
    if (!sandboxed)
        return;
    // The pushes use CoresLevel so that they run at the same level as the pack rows, and
    // singleSeconds is reset from the 1-job push.
    for (int jobs : qAsConst(jobsList)) {
        const Measure m = pushToSink(payload, jobs, CoresLevel);
        if (jobs == 1)
            singleSeconds = m.seconds;
        std::printf("| %-22s | %8lld | %5s | %7.2f | %8.1f | %10s | %7.2f | %8.1f | %9s | %4d |\n",
                    "push to a reading sink", static_cast<long long>(size / MiB),
                    jobs == cores ? qPrintable(QStringLiteral("%1=all").arg(jobs))
                                  : qPrintable(QString::number(jobs)),
                    m.seconds, mibPerSecond(size, m.seconds), "-",
                    m.seconds > 0 ? singleSeconds / m.seconds : 0, double(m.peakKiB) / 1024.0, "-",
                    m.exitCode);
        std::fflush(stdout);
    }
    // The same push to the real service, which inflates, hashes and stages as it goes.
    if (!writeIdentity())
        return;
    // The real service runs with /mnt/work as its working directory; this row is measured only
    // with all cores.
    ServiceProcess service;
    ServiceProcess::Options options;
    options.workingDirectory = QStringLiteral("/mnt/work");
    if (!service.startAndWaitListening(options)) {
        std::fprintf(stderr, "tavsendbench: %s\n", qPrintable(service.failure()));
        return;
    }
    const Measure m
            = measure(pushCommand(payload, { QStringLiteral("127.0.0.1") }, cores, CoresLevel));
    std::printf("| %-22s | %8lld | %5s | %7.2f | %8.1f | %10s | %7s | %8.1f | %9s | %4d |\n",
                "push to tavServer", static_cast<long long>(size / MiB),
                qPrintable(QStringLiteral("%1=all").arg(cores)), m.seconds,
                mibPerSecond(size, m.seconds), "-", "-", double(m.peakKiB) / 1024.0, "-",
                m.exitCode);
    service.stop();
    // Removes the file the service staged, so that later runs start without it.
    QFile::remove(QLatin1String(Tav::StagingFilePath));
}

// The memory table: peak memory of pack and push with one job per core, across payload sizes.
void memoryTable(const QString &work, const QList<qint64> &sizes, bool sandboxed)
{
    // Every run in this table uses one job per core, so only the payload size varies between rows.
    const int cores = qMax(1, QThread::idealThreadCount());
    std::printf("\nPeak memory: firmware-like payloads, default levels (pack: zlib's, push: auto), "
                "%d jobs\n\n",
                cores);
    std::printf("| %-22s | %8s | %7s | %8s | %9s | %4s |\n", "run", "payload", "seconds", "MiB/s",
                "peak MiB", "exit");
    // A fixed separator whose dash counts match the field widths of the header above.
    std::printf("|------------------------|----------|---------|----------|-----------|------|\n");
    for (const qint64 size : sizes) {
        // The file name comes from the size in MiB; 256 MiB gives fw-256.bin.
        const QString payload = work + QStringLiteral("/fw-%1.bin").arg(size / MiB);
        if (!writeFirmwareLike(payload, size)) {
            std::fprintf(stderr, "tavsendbench: cannot write %s\n", qPrintable(payload));
            // A failed write ends the whole table, not just the row for this size.
            return;
        }
        const QString package = payload + QStringLiteral(".tav");
        // Rows are collected so that pack and push for one size print together once both are
        // measured.
        QList<QPair<const char *, Measure>> rows;
        rows.append({ "pack", measure(packCommand(payload, package, cores)) });
        // The package is removed at once, so a large one does not take disk space during the push.
        QFile::remove(package);
        if (sandboxed)
            rows.append({ "push to a reading sink", pushToSink(payload, cores) });
        for (const auto &row : qAsConst(rows))
            std::printf("| %-22s | %8lld | %7.2f | %8.1f | %9.1f | %4d |\n", row.first,
                        static_cast<long long>(size / MiB), row.second.seconds,
                        mibPerSecond(size, row.second.seconds), double(row.second.peakKiB) / 1024.0,
                        row.second.exitCode);
        std::fflush(stdout);
        // The payload is removed after each size, so at most one payload and one package exist at
        // a time.
        QFile::remove(payload);
    }
}

// How long one stand-in took from its accept to its answer, in seconds; negative when it did not
// answer "OK!".
double instrumentSeconds(NamespacedInstrument &instrument, qint64 *bytes = nullptr)
{
    // Both start at -1: accepted until an "accepted" line is seen, and seconds unless a later
    // "finished" line ends in the OK status.
    qint64 accepted = -1;
    double seconds = -1;
    // Its output arrives through the event loop.
    if (!QTest::qWaitFor([&] { return instrument.readOutput().contains("finished"); }, 10000))
        return -1;
    // Reads lines of the form "accepted <time>" and "finished <time> <bytes> … OK!". The
    // difference is divided by 1000 to give seconds; for example, 1200 and 3700 give 2.5.
    const QList<QByteArray> lines = instrument.readOutput().split('\n');
    for (const QByteArray &line : lines) {
        const QList<QByteArray> words = line.split(' ');
        if (words.value(0) == "accepted")
            accepted = words.value(1).toLongLong();
        else if (words.value(0) == "finished" && accepted >= 0
                 && line.endsWith(QByteArray(" ") + Tav::Status::Ok)) {
            // When several lines match, the last one wins.
            seconds = double(words.value(1).toLongLong() - accepted) / 1000.0;
            if (bytes)
                *bytes = words.value(2).toLongLong();
        }
    }
    return seconds;
}

// The instrument program in "slow" mode at the given read rate, with Identity; the fast hosts pass
// 0.
QStringList standIn(qint64 bytesPerSecond)
{
    return { QStringLiteral(TAV_FAKE_INSTRUMENT_PATH), QStringLiteral("slow"),
             QString::number(bytesPerSecond), Identity };
}

// A started stand-in, or null; under load, making a link now and then fails, so once more on
// another link.
std::unique_ptr<NamespacedInstrument> startStandIn(int index, qint64 bytesPerSecond)
{
    // Two attempts; the retry uses index + 50, so 101 retries as 151. The fast indices 101–107 and
    // 141–147 therefore retry as 151–157 and 191–197, which overlap none of the others.
    for (int attempt = 0; attempt < 2; ++attempt) {
        auto instrument
                = std::make_unique<NamespacedInstrument>(index + attempt * 50, identityFileBytes());
        instrument->setCommand(standIn(bytesPerSecond));
        if (instrument->start())
            return instrument;
        // One message is printed for each failed attempt.
        std::fprintf(stderr, "tavsendbench: %s\n", qPrintable(instrument->failure()));
    }
    return nullptr;
}

// The fleet table: eight stand-ins in namespaces of their own, one reading at a tenth of the pace
// the others reach alone; each fast host's time in the fleet next to its time pushed alone.
void fleetTable(const QString &work, qint64 size)
{
    // Index 0 is the slow host and 1 to 7 are fast, so alone[0] and together[0] stay -1 and print
    // as "-".
    constexpr int Hosts = 8;
    // The fast ones read as fast as they can: as fast as tavSend sends.
    const qint64 fastRate = 0;
    const QString payload = work + QStringLiteral("/fw-fleet.bin");
    if (!writeFirmwareLike(payload, size)) {
        std::fprintf(stderr, "tavsendbench: cannot write %s\n", qPrintable(payload));
        return;
    }
    const int cores = qMax(1, QThread::idealThreadCount());

    QVector<double> alone(Hosts, -1);
    qint64 packageBytes = 0;
    // Each fast host is pushed to alone with a fresh instrument, which is destroyed at the end of
    // its iteration.
    for (int i = 1; i < Hosts; ++i) {
        const std::unique_ptr<NamespacedInstrument> instrument = startStandIn(100 + i, fastRate);
        if (!instrument)
            return;
        measure(pushCommand(payload, { instrument->address() }, cores));
        // packageBytes is overwritten on each pass; every push sends the same payload, so the last
        // value stands for all of them.
        alone[i] = instrumentSeconds(*instrument, &packageBytes);
    }
    double aloneSum = 0;
    for (int i = 1; i < Hosts; ++i)
        aloneSum += alone[i];
    // The average rate alone is the bytes of the seven pushes over their total time; for example,
    // a 16 MiB package and times summing to 14 s give 8 MiB/s, so the slow host reads at 0.8
    // MiB/s.
    const double aloneRate = aloneSum > 0 ? double(packageBytes) * (Hosts - 1) / aloneSum : 0;
    // The floor of 1024 bytes per second keeps the slow host's rate positive even when the pushes
    // alone failed and the sum is 0.
    const qint64 slowRate = qMax<qint64>(1024, qint64(aloneRate / 10));
    std::printf("\nFleet: %d stand-ins in namespaces of their own, %lld MiB firmware-like payload "
                "(package %.1f MiB), %d jobs, --level auto;\nhost 1 reads at %.2f MiB/s, a tenth "
                "of the %.2f "
                "MiB/s the others reach alone\n\n",
                Hosts, static_cast<long long>(size / MiB), double(packageBytes) / double(MiB),
                cores, double(slowRate) / double(MiB), aloneRate / double(MiB));

    // The fast hosts together without the slow one: what the fleet costs this machine (eight
    // stand-ins and their links on the same cores), which the slow host must not add to.
    QVector<double> together(Hosts, -1);
    {
        // The scope ends these seven instruments before the fleet starts; they use indices 141 to
        // 147.
        std::vector<std::unique_ptr<NamespacedInstrument>> fast;
        QStringList addresses;
        for (int i = 1; i < Hosts; ++i) {
            fast.push_back(startStandIn(140 + i, fastRate));
            if (!fast.back())
                return;
            addresses.append(fast.back()->address());
        }
        measure(pushCommand(payload, addresses, cores));
        for (int i = 1; i < Hosts; ++i)
            together[i] = instrumentSeconds(*fast[size_t(i - 1)]);
    }

    std::vector<std::unique_ptr<NamespacedInstrument>> fleet;
    QStringList hosts;
    for (int i = 0; i < Hosts; ++i) {
        // The fleet uses indices 120 to 127 without a retry, so one failed start abandons the
        // table; host 0 alone gets slowRate.
        fleet.push_back(std::make_unique<NamespacedInstrument>(120 + i, identityFileBytes()));
        fleet.back()->setCommand(standIn(i == 0 ? slowRate : fastRate));
        if (!fleet.back()->start()) {
            std::fprintf(stderr, "tavsendbench: %s\n", qPrintable(fleet.back()->failure()));
            return;
        }
        hosts.append(fleet.back()->address());
    }
    // The wall time of the whole push includes waiting for the slow host.
    const Measure whole = measure(pushCommand(payload, hosts, cores));

    std::printf("| %-4s | %-12s | %8s | %8s | %8s | %8s | %8s | %8s |\n", "host", "address",
                "MiB/s", "alone s", "seven s", "fleet s", "x alone", "x seven");
    std::printf(
            "|------|--------------|----------|----------|----------|----------|----------|------"
            "----|\n");
    // The worst ratios cover only the fast hosts (i > 0).
    double worst = 0;
    double worstSeven = 0;
    // A failed measurement (-1) or a zero on either side gives a ratio of 0 instead of a
    // meaningless quotient.
    auto over = [](double numerator, double denominator) {
        return numerator > 0 && denominator > 0 ? numerator / denominator : 0.0;
    };
    for (int i = 0; i < Hosts; ++i) {
        const double inFleet = instrumentSeconds(*fleet[size_t(i)]);
        const double ratio = over(inFleet, alone[i]);
        const double ratioSeven = over(inFleet, together[i]);
        if (i > 0) {
            worst = qMax(worst, ratio);
            worstSeven = qMax(worstSeven, ratioSeven);
        }
        // The slow host shows its read rate, and the fast ones show "as sent".
        const QString reads = i == 0 ? QString::number(double(slowRate) / double(MiB), 'f', 2)
                                     : QStringLiteral("as sent");
        // The slow host has no alone or seven-host time, so its baselines and ratios print as
        // dashes.
        auto figure = [i](double value) {
            return i == 0 ? QStringLiteral("-") : QString::number(value, 'f', 2);
        };
        // Hosts are numbered from 1, so host 1 is index 0, the slow one.
        std::printf("| %4d | %-12s | %8s | %8s | %8s | %8.2f | %8s | %8s |\n", i + 1,
                    qPrintable(hosts.at(i)), qPrintable(reads), qPrintable(figure(alone[i])),
                    qPrintable(figure(together[i])), inFleet, qPrintable(figure(ratio)),
                    qPrintable(figure(ratioSeven)));
    }
    std::printf("\nThe whole fleet push: %.2f s, exit %d, peak %.1f MiB; the worst fast host took "
                "%.2f times its time alone, %.2f times its time with the other fast ones only.\n",
                whole.seconds, whole.exitCode, double(whole.peakKiB) / 1024.0, worst, worstSeven);
    QFile::remove(payload);
}

} // namespace

int main(int argc, char *argv[])
{
    QString reason;
    // The sandbox is entered before QCoreApplication is constructed; on failure, reason is filled
    // in and shown in the heading.
    const bool sandboxed = Sandbox::enter(&reason);
    QCoreApplication app(argc, argv);
    qint64 coresSize = 128 * MiB;
    QList<qint64> memorySizes { 16 * MiB, 256 * MiB, 1024 * MiB };
    qint64 fleetSize = 32 * MiB;
    const QStringList arguments = QCoreApplication::arguments();
    // Options are read in pairs, so a final option without a value is ignored. A value that is not
    // a number converts to 0, and --fleet 0 leaves the fleet table out.
    for (int i = 1; i + 1 < arguments.size(); i += 2) {
        if (arguments.at(i) == QLatin1String("--size")) {
            coresSize = arguments.at(i + 1).toLongLong() * MiB;
        } else if (arguments.at(i) == QLatin1String("--fleet")) {
            fleetSize = arguments.at(i + 1).toLongLong() * MiB;
        } else if (arguments.at(i) == QLatin1String("--memory")) {
            // --memory replaces the default sizes; for example, "--memory 8,64" measures 8 and 64
            // MiB.
            memorySizes.clear();
            for (const QString &size : arguments.at(i + 1).split(QLatin1Char(',')))
                memorySizes.append(size.toLongLong() * MiB);
        } else {
            std::fprintf(stderr,
                         "usage: tavsendbench [--size MiB] [--memory MiB,MiB,...] "
                         "[--fleet MiB]\n");
            // Exit code 2 for a usage error, and 1 when the payload cannot be written.
            return 2;
        }
    }
    // Inside the sandbox the work directory is /tmp/bench; otherwise it sits under the system temp
    // directory.
    const QString work = sandboxed ? QStringLiteral("/tmp/bench")
                                   : QDir::tempPath() + QStringLiteral("/tavsendbench");
    QDir().mkpath(work);

    std::printf("tavSend benchmark: %s\n\n",
                sandboxed ? "pushes on a private loopback"
                          : qPrintable(QLatin1String("no pushes (") + reason + QLatin1Char(')')));
    // The cores payload is written once, shared by the pack and push rows, and removed before the
    // memory table writes its own.
    const QString payload = work + QStringLiteral("/fw-cores.bin");
    if (!writeFirmwareLike(payload, coresSize)) {
        std::fprintf(stderr, "tavsendbench: cannot write %s\n", qPrintable(payload));
        return 1;
    }
    coresTable(payload, coresSize, sandboxed);
    QFile::remove(payload);
    memoryTable(work, memorySizes, sandboxed);
    // The fleet needs the sandbox's namespaces and a nonzero size.
    if (sandboxed && fleetSize > 0)
        fleetTable(work, fleetSize);

    // The legend explains each column of the tables.
    std::printf(
            "\nseconds: wall time of the whole run, for a push until the final status. MiB/s:\n"
            "payload per second. x jobs1: speed-up over --jobs 1. x size: package size over the\n"
            "single stream of --jobs 1. peak MiB: tavSend's maximum resident set size. Fleet:\n"
            "alone s, seven s (the seven fast hosts in one push, without the slow one) and fleet "
            "s\n"
            "are each host's own time from its accept to its answer.\n");
    return 0;
}
