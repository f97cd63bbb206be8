// SPDX-FileCopyrightText: 2026 The tavServer developers
// SPDX-License-Identifier: Apache-2.0
// Pushes large packages through the real tavServer, inside namespaces of its own, and prints a
// table: upload time, the time from the sender's close to the final status, throughput and the
// service's peak resident memory, beside the machine's own limits measured in the same run on
// the same data (inflate alone, MD5 alone, inflate + MD5 + write in one loop) and beside the
// in-memory package step that the streaming service replaced. Each package is pushed a second
// time signed, to an instrument that trusts the signing key.
#include "bench/dualstacksocket.h"
#include "bench/firmwarelike.h"
#include "lib/ed25519.h"
#include "lib/inflater.h"
#include "lib/md5.h"
#include "lib/packagesigner.h"
#include "lib/tavconstants.h"
#include "tests/support/qtpackage.h"
#include "tests/support/sandbox.h"
#include "tests/support/servicefixture.h"
#include "tests/support/serviceprocess.h"
#include "tests/support/statuslistener.h"
#include "tests/support/testidentity.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDataStream>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTextStream>
#include <QtEndian>

#include <algorithm>
#include <arpa/inet.h>
#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <linux/sockios.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zlib.h>

namespace {

using Clock = std::chrono::steady_clock;
constexpr qint64 MiB = 1024 * 1024;
// The step of every reference loop: the size of inflate's output buffer and of each piece given to
// MD5.
constexpr int ChunkSize = 128 * 1024;
// The option that turns this binary into the in-memory service. main compares argv[1] with the
// literal "--in-memory", and inMemoryPush builds that option from this name, so the two must
// agree.
const char InMemoryOption[] = "in-memory";

double secondsSince(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Decimal megabytes of 1e6 bytes, not MiB. Zero seconds give 0 instead of dividing by zero. For
// example, 64 MiB in 0.5 s is 67108864 / 1e6 / 0.5 = 134.2.
double megabytesPerSecond(qint64 bytes, double seconds)
{
    return seconds > 0 ? double(bytes) / 1e6 / seconds : 0;
}

// VmHWM in /proc/<pid>/status is the process's peak resident set, in kB. From "VmHWM:   12345 kB",
// mid(6) and trimmed() leave "12345 kB", and its first word gives 12345. It returns -1 when the
// file cannot be read or has no such line.
qint64 peakResidentKiB(qint64 pid)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    const QList<QByteArray> lines = status.readAll().split('\n');
    for (const QByteArray &line : lines) {
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    }
    return -1;
}

// User and system CPU time of a process, in seconds.
double cpuSeconds(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray text = stat.readAll();
    // Fields after the command name, which is in parentheses and may hold spaces.
    const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
    // After the ')' and its space, field 0 is the state, so indices 11 and 12 are utime and stime,
    // counted in clock ticks. Dividing by _SC_CLK_TCK turns ticks into seconds. If the file cannot
    // be read, the result is -1.
    const double ticks = double(::sysconf(_SC_CLK_TCK));
    return (fields.value(11).toDouble() + fields.value(12).toDouble()) / ticks;
}

// ---- data ----------------------------------------------------------------------------------

QByteArray incompressible(qint64 size)
{
    QByteArray bytes(int(size), Qt::Uninitialized);
    // The fixed seed gives the same bytes on every run and every machine, so runs can be compared.
    QRandomGenerator(42).fillRange(reinterpret_cast<quint32 *>(bytes.data()), int(size / 4));
    return bytes;
}

// ---- the machine's limits ------------------------------------------------------------------

template <typename Sink> bool inflateAll(const QByteArray &upload, Sink sink)
{
    // The first 4 bytes of the upload are skipped. They are the length that qCompress puts before
    // the zlib stream; runInMemoryService reads the same upload with qUncompress.
    z_stream stream {};
    if (inflateInit(&stream) != Z_OK)
        return false;
    QByteArray out(ChunkSize, Qt::Uninitialized);
    stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(upload.constData() + 4));
    stream.avail_in = uInt(upload.size() - 4);
    int result = Z_OK;
    // Each pass gives inflate the whole buffer and passes the sink only what it produced. The loop
    // ends on Z_STREAM_END or on any error, and only Z_STREAM_END counts as success.
    do {
        stream.next_out = reinterpret_cast<Bytef *>(out.data());
        stream.avail_out = uInt(out.size());
        result = inflate(&stream, Z_NO_FLUSH);
        sink(out.constData(), out.size() - int(stream.avail_out));
    } while (result == Z_OK);
    inflateEnd(&stream);
    return result == Z_STREAM_END;
}

double inflateAlone(const QByteArray &upload)
{
    const auto start = Clock::now();
    // The output is thrown away and the result is ignored: only the time of decompression is
    // wanted.
    inflateAll(upload, [](const char *, int) {});
    return secondsSince(start);
}

// The package reader's own inflater, of the backend this build uses.
double backendInflateAlone(const QByteArray &upload)
{
    const auto start = Clock::now();
    const std::unique_ptr<Tav::Inflater> inflater = Tav::Inflater::create();
    // One output buffer is reused for every call, and its contents are discarded.
    QByteArray out(ChunkSize, Qt::Uninitialized);
    const char *input = upload.constData() + 4;
    qint64 left = upload.size() - 4;
    Tav::Inflater::Result result = Tav::Inflater::Result::Progress;
    while (result == Tav::Inflater::Result::Progress) {
        qint64 produced = 0;
        result = inflater->inflate(input, left, out.data(), out.size(), &produced);
    }
    // Any result other than End after the loop stops the whole benchmark, because no figure would
    // mean anything.
    if (result != Tav::Inflater::Result::End)
        qFatal("the %s inflater refused the package", Tav::Inflater::backendName());
    return secondsSince(start);
}

double md5Alone(const QByteArray &payload)
{
    const auto start = Clock::now();
    QCryptographicHash md5(QCryptographicHash::Md5);
    // Fed in ChunkSize pieces, like the other reference loops, so that the two MD5 columns differ
    // only by implementation.
    for (int offset = 0; offset < payload.size(); offset += ChunkSize)
        md5.addData(payload.constData() + offset, qMin(ChunkSize, payload.size() - offset));
    md5.result();
    return secondsSince(start);
}

// The package reader's own MD5: libcrypto's where the build has it.
double readerMd5Alone(const QByteArray &payload)
{
    const auto start = Clock::now();
    Tav::Md5 md5;
    for (int offset = 0; offset < payload.size(); offset += ChunkSize)
        md5.addData(payload.constData() + offset, qMin(ChunkSize, payload.size() - offset));
    md5.result();
    return secondsSince(start);
}

// Only this thread's CPU time, so time spent on Qt's or any other thread is not counted in the
// limit.
double threadCpuSeconds()
{
    timespec now {};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

// Wall time of the loop; its CPU time goes to *cpu.
double inflateHashWrite(const QByteArray &upload, double *cpu)
{
    const QByteArray path = "/tmp/tavbench.limit";
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    const auto start = Clock::now();
    const double cpuStart = threadCpuSeconds();
    QCryptographicHash md5(QCryptographicHash::Md5);
    // Each decompressed chunk is hashed and then written in the same pass, as one core would do
    // it. The inner loop handles partial writes until the whole chunk is on disk.
    inflateAll(upload, [&](const char *data, int size) {
        md5.addData(data, size);
        for (qint64 written = 0; written < size;) {
            const ssize_t n = ::write(fd, data + written, size_t(size - written));
            if (n <= 0)
                qFatal("cannot write %s", path.constData());
            written += n;
        }
    });
    // The hash is finished and the file closed before the clocks stop, so both costs count in the
    // limit.
    md5.result();
    ::close(fd);
    const double seconds = secondsSince(start);
    *cpu = threadCpuSeconds() - cpuStart;
    ::unlink(path.constData());
    return seconds;
}

// ---- the sender -----------------------------------------------------------------------------

struct SendTimes
{
    // Taken before connect(), so the connection setup counts in the upload time.
    Clock::time_point start;
    Clock::time_point lastWrite;
    // The moment the kernel's send queue became empty, not the moment the last send() returned.
    Clock::time_point closed;
    // Left open for the caller, which closes it only after the final status or result has arrived.
    int socket = -1;
};

// Connects to the port on loopback, sends the upload and closes its sending side.
SendTimes sendUpload(quint16 port, const QByteArray &upload)
{
    SendTimes times;
    // IPv4 loopback, which the dual-stack service accepts as well as IPv6.
    times.socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    times.start = Clock::now();
    if (::connect(times.socket, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0)
        qFatal("cannot connect to port %d", port);
    // Sends at most 1 MiB per call. MSG_NOSIGNAL makes a receiver that has gone away an error
    // return instead of a SIGPIPE, and that error stops the program.
    for (qint64 offset = 0; offset < upload.size();) {
        const ssize_t n = ::send(times.socket, upload.constData() + offset,
                                 size_t(qMin<qint64>(MiB, upload.size() - offset)), MSG_NOSIGNAL);
        if (n <= 0)
            qFatal("the receiver stopped reading");
        offset += n;
    }
    times.lastWrite = Clock::now();
    // The sender's own queue still holds megabytes of the upload when its last write returns; the
    // close is measured from when the receiver has taken every byte, as the upload ends there.
    for (int queued = 1; ::ioctl(times.socket, SIOCOUTQ, &queued) == 0 && queued > 0;)
        ::usleep(50);
    times.closed = Clock::now();
    ::shutdown(times.socket, SHUT_WR);
    return times;
}

double between(Clock::time_point from, Clock::time_point to)
{
    return std::chrono::duration<double>(to - from).count();
}

// ---- the in-memory design, in a process of its own so that its peak memory is its own ------

constexpr quint16 InMemoryPort = 24899;

// The service as it was before it streamed: every piece appended to one buffer with readAll(),
// and when the sender closes, the whole upload decompressed, decoded, hashed and written.
int runInMemoryService(QCoreApplication &app)
{
    QTcpServer server;
    if (!server.listen(QHostAddress::LocalHost, InMemoryPort))
        return 2;
    // The handshake line: inMemoryPush sends nothing until it has read this.
    std::printf("listening\n");
    std::fflush(stdout);

    QTcpSocket *socket = nullptr;
    QByteArray data;
    // Timed from the disconnect, when the whole upload is already in memory. So the seconds are
    // the step alone, not the receiving.
    const auto step = [&] {
        const auto start = Clock::now();
        // The compressed upload is replaced by its decompressed bytes, so the peak includes both
        // copies while qUncompress runs.
        data = qUncompress(data);
        QString instrument;
        QByteArray payload;
        QByteArray digest;
        {
            QDataStream stream(data);
            stream.setVersion(Tav::PackageStreamVersion);
            // Read in the order the package stream writes them: the instrument's name, the
            // payload, then its MD5 digest.
            stream >> instrument >> payload >> digest;
        }
        bool ok = instrument == Identity
                && QCryptographicHash::hash(payload, QCryptographicHash::Md5) == digest;
        if (ok) {
            QFile staging(QStringLiteral("/tmp/tavbench.inmemory"));
            ok = staging.open(QIODevice::WriteOnly) && staging.write(payload) == payload.size();
            staging.close();
            // The error is checked after close(), so a failed final flush also counts as a
            // failure.
            ok = ok && staging.error() == QFileDevice::NoError;
        }
        data.clear();
        const double seconds = secondsSince(start);
        QFile::remove(QStringLiteral("/tmp/tavbench.inmemory"));
        // One line of three space-separated fields: 1 or 0, the step's seconds, and this process's
        // own VmHWM in kB. inMemoryPush parses exactly these three.
        std::printf("%d %.6f %lld\n", ok ? 1 : 0, seconds, peakResidentKiB(::getpid()));
        std::fflush(stdout);
        app.quit();
    };
    QObject::connect(&server, &QTcpServer::newConnection, [&] {
        socket = server.nextPendingConnection();
        // Every piece is appended to one buffer, so the whole compressed upload stays in memory
        // until the sender closes.
        QObject::connect(socket, &QTcpSocket::readyRead, [&] { data.append(socket->readAll()); });
        QObject::connect(socket, &QTcpSocket::disconnected, [&] {
            // Bytes still buffered when the peer disconnects are taken before the step runs.
            data.append(socket->readAll());
            step();
        });
    });
    return QCoreApplication::exec();
}

struct InMemoryFigures
{
    bool ok = false;
    double stepSeconds = 0;
    double closeToStatusSeconds = 0;
    double totalSeconds = 0;
    qint64 peakKiB = 0;
};

InMemoryFigures inMemoryPush(const QByteArray &upload)
{
    QProcess child;
    // The child is this same binary, run with the in-memory option. Its standard error is passed
    // through, and its standard output carries the handshake and the result.
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(QCoreApplication::applicationFilePath(),
                { QLatin1String("--") + QLatin1String(InMemoryOption) });
    // Each wait is up to 10 s, and the loop ends on a line or a timeout. Any first line other than
    // "listening" stops the program.
    while (!child.canReadLine() && child.waitForReadyRead(10000)) { }
    if (child.readLine().trimmed() != "listening")
        qFatal("the in-memory service did not start");
    const SendTimes times = sendUpload(InMemoryPort, upload);
    // Up to 600 s per wait for the result line. The final time is taken when that line arrives, as
    // a push's is when the final status arrives.
    while (!child.canReadLine() && child.waitForReadyRead(600000)) { }
    const auto final = Clock::now();
    ::close(times.socket);
    const QList<QByteArray> fields = child.readLine().simplified().split(' ');
    child.waitForFinished(10000);

    InMemoryFigures figures;
    // A missing or garbled line leaves ok false with zero step seconds and zero peak, while the
    // two timings below are still filled in.
    if (fields.size() == 3) {
        figures.ok = fields.at(0) == "1";
        figures.stepSeconds = fields.at(1).toDouble();
        figures.peakKiB = fields.at(2).toLongLong();
    }
    // Measured from when the sender's queue emptied, so it is the receiver's work after the last
    // byte, not time spent draining the queue.
    figures.closeToStatusSeconds = between(times.closed, final);
    figures.totalSeconds = between(times.start, final);
    return figures;
}

// ---- the service ---------------------------------------------------------------------------

struct PushFigures
{
    QString status;
    double uploadSeconds = 0;
    double closeToStatusSeconds = 0;
    // Includes the time the kernel held the last sent bytes in the send queue;
    // closeToStatusSeconds does not.
    double lastWriteToStatusSeconds = 0;
    double totalSeconds = 0;
    qint64 peakKiB = 0;
    double cpuSeconds = 0;
    // True only when the staged file has the payload's exact size and the same MD5.
    bool stagedIntact = false;
};

int statusSocket()
{
    // Bound on every IPv4 and IPv6 address of the status port, so the service's datagrams reach it
    // whichever family they use.
    const int fd = bindDualStack(SOCK_DGRAM, Tav::StatusPort);
    if (fd < 0)
        qFatal("cannot bind the status port");
    return fd;
}

// Waits for a status other than the progress reports; returns it, or an empty string.
QString waitForFinal(int fd, int timeoutMs)
{
    const auto start = Clock::now();
    char buffer[512];
    // The poll waits at most 100 ms, so the timeout is checked at least that often. A failed recv
    // is skipped, and datagrams longer than 512 bytes are cut. Progress messages are dropped until
    // a final one arrives; an empty string means the time ran out.
    while (secondsSince(start) * 1000 < timeoutMs) {
        pollfd poller { fd, POLLIN, 0 };
        if (::poll(&poller, 1, 100) <= 0)
            continue;
        const ssize_t size = ::recv(fd, buffer, sizeof buffer, 0);
        if (size < 0)
            continue;
        const QString message = QString::fromLatin1(buffer, int(size));
        if (Tav::Status::isFinal(message))
            return message;
    }
    return QString();
}

// A service binary under test and the name its rows get.
struct Server
{
    QString label;
    // Empty when no --server is given; ServiceProcess gets that empty program.
    QString program;
};

// The key signed uploads are signed with; the instrument trusts it for those pushes only.
const Tav::Ed25519::PrivateKey &signingKey()
{
    // One key per run of the benchmark, made on first use. The same key signs every upload and is
    // the one written to the trusted keys.
    static const Tav::Ed25519::PrivateKey key = Tav::Ed25519::PrivateKey::generate();
    if (key.isNull())
        qFatal("cannot make a signing key: %s", qPrintable(key.errorString()));
    return key;
}

QByteArray signUpload(const QByteArray &upload)
{
    Tav::PackageSigner signer(signingKey());
    signer.add(upload);
    // The trailer goes after the whole unsigned upload, and is made from every byte of it.
    return upload + signer.trailer();
}

void trustSigningKey()
{
    QFile keys(QLatin1String(Tav::TrustedKeysPath));
    // A single line: the public key in base64 and the name tavbench. Opening with WriteOnly
    // replaces whatever the file held.
    const QByteArray line = signingKey().publicKey().toBase64() + " tavbench\n";
    if (!keys.open(QIODevice::WriteOnly) || keys.write(line) != line.size())
        qFatal("cannot write %s", Tav::TrustedKeysPath);
}

PushFigures push(const QByteArray &upload, const QByteArray &payload, const Server &server,
                 bool isSigned)
{
    // A fresh fixture and service for each push, so no push sees files or memory left over from
    // another.
    ServiceFixture fixture;
    ServiceFixture::Setup setup;
    // The test updater, without a record folder: it exits at once and reads nothing.
    setup.options = ServiceProcess::Options();
    setup.options.program = server.program;
    setup.options.updaterDirectory = QStringLiteral(TAV_TEST_UPDATER_DIR);
    if (!fixture.prepare(setup))
        qFatal("%s", qPrintable(fixture.failure()));
    // Written after prepare() and before the service starts, so only signed pushes run with the
    // key trusted.
    if (isSigned)
        trustSigningKey();
    ServiceProcess service;
    if (!service.startAndWaitListening(setup.options))
        qFatal("%s", qPrintable(service.failure()));
    // Bound after the service is listening and before the upload starts, so the final status
    // cannot arrive before anyone is listening.
    const int status = statusSocket();

    PushFigures figures;
    const SendTimes times = sendUpload(Tav::UploadPort, upload);
    figures.status = waitForFinal(status, 600000);
    const auto final = Clock::now();
    ::close(times.socket);
    ::close(status);

    figures.uploadSeconds = between(times.start, times.closed);
    figures.closeToStatusSeconds = between(times.closed, final);
    figures.lastWriteToStatusSeconds = between(times.lastWrite, final);
    figures.totalSeconds = between(times.start, final);
    // Read from /proc while the service is still running; after stop() its entry would be gone and
    // both would read -1.
    figures.peakKiB = peakResidentKiB(service.processId());
    figures.cpuSeconds = cpuSeconds(service.processId());
    service.stop();

    QFile staged(QLatin1String(Tav::StagingFilePath));
    // A size that differs leaves stagedIntact false without hashing. The staged file is removed in
    // every case.
    if (staged.open(QIODevice::ReadOnly) && staged.size() == payload.size()) {
        QCryptographicHash md5(QCryptographicHash::Md5);
        md5.addData(&staged);
        figures.stagedIntact = md5.result() == QtPackage::md5(payload);
    }
    staged.remove();
    return figures;
}

// ---- the table -----------------------------------------------------------------------------

struct Row
{
    QString name;
    bool isSigned = false;
    qint64 payloadBytes = 0;
    qint64 uploadBytes = 0;
    // Every time field holds the best of the runs; see best below.
    double inflateSeconds = 0;
    double backendInflateSeconds = 0;
    double md5Seconds = 0;
    double readerMd5Seconds = 0;
    double limitSeconds = 0;
    double limitCpuSeconds = 0;
    InMemoryFigures inMemory;
    // Index i matches servers index i. A signed row holds a single entry, for the first server.
    QList<PushFigures> pushed; // one per server
};

Row measure(const QString &name, const QByteArray &payload, const QByteArray &upload, int runs,
            const QList<Server> &servers)
{
    Row row;
    row.name = name;
    row.payloadBytes = payload.size();
    row.uploadBytes = upload.size();
    // Best of the runs for every figure, ours and the references alike: the machine is shared.
    for (int run = 0; run < runs; ++run) {
        const auto best = [run](double &kept, double value) {
            // The first run takes the value and later runs keep the minimum. For example, runs of
            // 1.2, 0.9 and 1.0 s keep 0.9. Each figure is kept on its own, so the seconds and the
            // CPU time of the limit can come from different runs.
            kept = run == 0 ? value : qMin(kept, value);
        };
        best(row.inflateSeconds, inflateAlone(upload));
        best(row.backendInflateSeconds, backendInflateAlone(upload));
        best(row.md5Seconds, md5Alone(payload));
        best(row.readerMd5Seconds, readerMd5Alone(payload));
        double cpu = 0;
        best(row.limitSeconds, inflateHashWrite(upload, &cpu));
        best(row.limitCpuSeconds, cpu);
        const InMemoryFigures inMemory = inMemoryPush(upload);
        // The in-memory figures are kept whole, from the run with the shortest total, so their
        // peak and timings belong together.
        if (run == 0 || inMemory.totalSeconds < row.inMemory.totalSeconds)
            row.inMemory = inMemory;
        // Each server's push is kept from its fastest run, judged by total seconds only.
        for (int i = 0; i < servers.size(); ++i) {
            const PushFigures pushed = push(upload, payload, servers.at(i), false);
            if (run == 0)
                row.pushed.append(pushed);
            else if (pushed.totalSeconds < row.pushed.at(i).totalSeconds)
                row.pushed[i] = pushed;
        }
    }
    return row;
}

// The same package signed, pushed to an instrument that trusts the key; the references are the
// unsigned row's, measured on the same data.
Row measureSigned(const Row &unsignedRow, const QByteArray &payload, const QByteArray &upload,
                  int runs, const Server &server)
{
    // Copied from the unsigned row, so the reference columns carry over unchanged; only the name,
    // the upload size and the pushes are replaced.
    Row row = unsignedRow;
    row.name = unsignedRow.name + QLatin1String(" signed");
    row.isSigned = true;
    const QByteArray signedUpload = signUpload(upload);
    row.uploadBytes = signedUpload.size();
    for (int run = 0; run < runs; ++run) {
        const PushFigures pushed = push(signedUpload, payload, server, true);
        // From run 1 on, first() is the signed push kept from an earlier run, because run 0 has
        // already replaced the copied list.
        if (run == 0 || pushed.totalSeconds < row.pushed.first().totalSeconds)
            row.pushed = { pushed };
    }
    return row;
}

struct Column
{
    const char *title;
    const char *unit;
    int width;
};

// The first cell is left-justified and the others right-justified, each after one space. Missing
// cells print as empty, a longer cell widens its column instead of being cut, and trailing spaces
// are removed.
void printRow(QTextStream &out, const QList<Column> &columns, const QStringList &cells)
{
    QString text;
    for (int i = 0; i < columns.size(); ++i) {
        const QString cell = cells.value(i);
        text += i == 0 ? cell.leftJustified(columns.at(i).width)
                       : QLatin1Char(' ') + cell.rightJustified(columns.at(i).width);
    }
    while (text.endsWith(QLatin1Char(' ')))
        text.chop(1);
    out << text << '\n';
}

void printHeader(QTextStream &out, const QList<Column> &columns)
{
    QStringList titles;
    QStringList units;
    for (const Column &column : columns) {
        titles.append(QLatin1String(column.title));
        units.append(QLatin1String(column.unit));
    }
    // Two header lines, the titles and then their units, laid out with the same widths as the
    // rows.
    printRow(out, columns, titles);
    printRow(out, columns, units);
}

QString fixed(double value, int decimals)
{
    return QString::number(value, 'f', decimals);
}

void printTable(const QList<Row> &rows, const QList<Server> &servers)
{
    QTextStream out(stdout);
    out << "\nThe service: tavServer in its own namespaces, a sender on loopback\n";
    const QList<Column> service {
        { "package", "", 26 },   { "build", "", 16 },
        { "payload", "MiB", 7 }, { "upload", "MiB", 7 },
        { "upload", "s", 6 },    { "close->", "status ms", 9 },
        { "x in-mem", "", 8 },   { "last wr->", "status ms", 9 },
        { "push", "MB/s", 6 },   { "x zlib", "limit", 7 },
        { "x in-mem", "", 8 },   { "peak RSS", "MiB", 8 },
        { "x payld", "", 7 },    { "x in-mem", "", 8 },
        { "CPU", "s", 5 },       { "status", "", 6 },
    };
    printHeader(out, service);
    for (const Row &row : rows) {
        // The package name appears only on its first server's line. Signed rows have one push,
        // labelled with servers.at(0), which is the server measureSigned used.
        for (int i = 0; i < row.pushed.size(); ++i) {
            const PushFigures &pushed = row.pushed.at(i);
            const double push = megabytesPerSecond(row.payloadBytes, pushed.totalSeconds);
            const double limit = megabytesPerSecond(row.payloadBytes, row.limitSeconds);
            const double inMemory = megabytesPerSecond(row.payloadBytes, row.inMemory.totalSeconds);
            // The x payld column is peak bytes over payload bytes. For example, a 32 MiB peak for
            // a 64 MiB payload gives 0.500.
            const double peakMiB = double(pushed.peakKiB) / 1024;
            printRow(
                    out, service,
                    { i == 0 ? row.name : QString(), servers.at(i).label,
                      fixed(double(row.payloadBytes) / MiB, 0),
                      fixed(double(row.uploadBytes) / MiB, 1), fixed(pushed.uploadSeconds, 2),
                      fixed(pushed.closeToStatusSeconds * 1000, 1),
                      fixed(pushed.closeToStatusSeconds / row.inMemory.closeToStatusSeconds, 3),
                      fixed(pushed.lastWriteToStatusSeconds * 1000, 1), fixed(push, 0),
                      fixed(push / limit, 2), fixed(push / inMemory, 2), fixed(peakMiB, 1),
                      fixed(peakMiB * MiB / double(row.payloadBytes), 3),
                      fixed(double(pushed.peakKiB) / double(row.inMemory.peakKiB), 3),
                      fixed(pushed.cpuSeconds, 2),
                      pushed.status
                              + (pushed.stagedIntact ? QString()
                                                     : QStringLiteral(" (staged bytes differ)")) });
        }
    }

    out << "\nThe same data in the same run: the machine's limits, and the in-memory step "
           "replaced\n";
    const QList<Column> references {
        { "package", "", 26 },
        { "zlib inflate", "MB/s", 12 },
        { "reader inflate", "MB/s", 14 },
        { "MD5 Qt", "MB/s", 6 },
        { "reader MD5", "MB/s", 10 },
        { "infl+MD5+wr", "MB/s", 11 },
        { "limit", "s", 6 },
        { "limit CPU", "s", 9 },
        { "in-mem push", "MB/s", 11 },
        { "in-memory", "close ms", 9 },
        { "in-memory", "peak MiB", 9 },
        { "x payld", "", 7 },
    };
    printHeader(out, references);
    for (const Row &row : rows) {
        // Signed rows carry the unsigned row's references, so printing them here would repeat its
        // line.
        if (row.isSigned)
            continue;
        printRow(out, references,
                 { row.name, fixed(megabytesPerSecond(row.payloadBytes, row.inflateSeconds), 0),
                   fixed(megabytesPerSecond(row.payloadBytes, row.backendInflateSeconds), 0),
                   fixed(megabytesPerSecond(row.payloadBytes, row.md5Seconds), 0),
                   fixed(megabytesPerSecond(row.payloadBytes, row.readerMd5Seconds), 0),
                   fixed(megabytesPerSecond(row.payloadBytes, row.limitSeconds), 0),
                   fixed(row.limitSeconds, 2), fixed(row.limitCpuSeconds, 2),
                   fixed(megabytesPerSecond(row.payloadBytes, row.inMemory.totalSeconds), 0),
                   fixed(row.inMemory.closeToStatusSeconds * 1000, 0)
                           + (row.inMemory.ok ? QString() : QStringLiteral(" (refused)")),
                   fixed(double(row.inMemory.peakKiB) / 1024, 1),
                   fixed(double(row.inMemory.peakKiB) * 1024 / double(row.payloadBytes), 2) });
    }
    out.flush();
}

} // namespace

int main(int argc, char *argv[])
{
    // Before Qt starts any thread: the namespaces must be entered by a single-threaded process.
    const bool inMemoryChild = argc == 2 && qstrcmp(argv[1], "--in-memory") == 0;
    QString reason;
    if (!inMemoryChild && !Sandbox::enter(&reason)) {
        std::fprintf(stderr, "tavbench: needs namespaces of its own (run as root): %s\n",
                     qPrintable(reason));
        return 2;
    }
    QCoreApplication app(argc, argv);
    // The child returns here, so QCommandLineParser never sees the in-memory option.
    if (inMemoryChild)
        return runInMemoryService(app);

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Measures the update service's throughput, "
                                                    "latency and memory."));
    parser.addHelpOption();
    const QCommandLineOption runsOption(QStringLiteral("runs"),
                                        QStringLiteral("Runs per package; the best is shown."),
                                        QStringLiteral("n"), QStringLiteral("2"));
    const QCommandLineOption sizesOption(QStringLiteral("sizes"),
                                         QStringLiteral("Payload sizes in MiB, comma-separated."),
                                         QStringLiteral("list"), QStringLiteral("16,64,256"));
    const QCommandLineOption bombOption(QStringLiteral("bomb"),
                                        QStringLiteral("MiB of zeros in the crafted package "
                                                       "(0: none)."),
                                        QStringLiteral("MiB"), QStringLiteral("1024"));
    const QCommandLineOption serverOption(
            QStringLiteral("server"),
            QStringLiteral("A tavServer to push to, as LABEL=PATH; may be repeated (default: "
                           "this build's)."),
            QStringLiteral("label=path"));
    parser.addOptions({ runsOption, sizesOption, bombOption, serverOption });
    parser.process(app);
    QList<Server> servers;
    for (const QString &value : parser.values(serverOption)) {
        const int equals = value.indexOf(QLatin1Char('='));
        // A missing '=' (-1) or an empty label (0) is refused, and so is a path that is not
        // executable.
        if (equals <= 0 || !QFileInfo(value.mid(equals + 1)).isExecutable()) {
            std::fprintf(stderr, "tavbench: --server %s: give LABEL=PATH of an executable\n",
                         qPrintable(value));
            return 2;
        }
        servers.append({ value.left(equals), QFileInfo(value.mid(equals + 1)).absoluteFilePath() });
    }
    // Without --server, one row per package is labelled with the inflater backend's name, and the
    // program is left empty.
    if (servers.isEmpty())
        servers.append({ QLatin1String(Tav::Inflater::backendName()), QString() });
    // A missing, zero or non-numeric count becomes 1.
    const int runs = qMax(1, parser.value(runsOption).toInt());
    QList<qint64> sizes;
    // A non-numeric entry becomes a payload of 0 bytes.
    for (const QString &size : parser.value(sizesOption).split(QLatin1Char(',')))
        sizes.append(size.toLongLong() * MiB);
    // The data is made once at the largest size. Each size then takes a prefix of it, so every
    // smaller payload is the start of a larger one.
    const qint64 largest = *std::max_element(sizes.begin(), sizes.end());

    std::fprintf(stderr, "tavbench: preparing data...\n");
    const QByteArray randomAll = incompressible(largest);
    const QByteArray firmwareAll = firmwareLike(largest);

    QList<Row> rows;
    for (const qint64 size : qAsConst(sizes)) {
        const struct
        {
            const char *kind;
            // A reference, so the large buffers are not copied for each kind.
            const QByteArray &all;
        } kinds[] = { { "incompressible", randomAll }, { "firmware-like", firmwareAll } };
        for (const auto &kind : kinds) {
            const QByteArray payload = kind.all.left(int(size));
            const QByteArray upload = QtPackage::make(Identity, payload);
            const QString name
                    = QStringLiteral("%1 %2M").arg(QLatin1String(kind.kind)).arg(size / MiB);
            std::fprintf(stderr, "tavbench: %s...\n", qPrintable(name));
            rows.append(measure(name, payload, upload, runs, servers));
            std::fprintf(stderr, "tavbench: %s signed...\n", qPrintable(name));
            // rows.last() is the unsigned row just appended. Signed pushes go only to the first
            // server.
            rows.append(measureSigned(rows.last(), payload, upload, runs, servers.first()));
        }
    }
    // The default of 1024 MiB of zeros is pushed in a single run, with no signed row.
    const qint64 bomb = parser.value(bombOption).toLongLong() * MiB;
    if (bomb > 0) {
        std::fprintf(stderr, "tavbench: crafted package of zeros...\n");
        const QByteArray upload = QtPackage::zeros(Identity, bomb);
        // The payload is only needed to check the staged bytes: zeros, made once.
        const QByteArray payload(int(bomb), '\0');
        rows.append(measure(QStringLiteral("zeros %1M (crafted)").arg(bomb / MiB), payload, upload,
                            1, servers));
    }
    printTable(rows, servers);
    return 0;
}
