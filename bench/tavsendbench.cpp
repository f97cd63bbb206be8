// Benchmark of tavSend: time and peak memory (maximum resident set size) of pack for payloads of
// growing size, and of a push to a real tavServer on a private loopback next to a pack of the same
// payload, which shows whether compressing and sending overlap. Prints a table.
//
// Usage: tavsendbench [MiB...]   (default: 16 512; the push rows use the first size and 128)
#include "dualstacksocket.h"
#include "sandbox.h"
#include "serviceprocess.h"
#include "tavconstants.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char **environ;

namespace {

constexpr qint64 MiB = 1024 * 1024;

struct Measure
{
    int exitCode = -1;
    double seconds = 0;
    long peakKiB = 0;
};

// Runs the program to its end; wait4() gives the child's own peak memory.
Measure measure(const QStringList &command)
{
    std::vector<QByteArray> storage;
    for (const QString &part : command)
        storage.push_back(part.toLocal8Bit());
    std::vector<char *> argv;
    for (QByteArray &part : storage)
        argv.push_back(part.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    Measure result;
    QElapsedTimer timer;
    timer.start();
    pid_t pid = 0;
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) {
        posix_spawn_file_actions_destroy(&actions);
        return result;
    }
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    rusage usage {};
    if (wait4(pid, &status, 0, &usage) == pid) {
        result.seconds = double(timer.nsecsElapsed()) / 1e9;
        result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        result.peakKiB = usage.ru_maxrss;
    }
    return result;
}

// Something like a firmware image: code-like runs with random operands, tables of noise,
// padding and strings, in 4 KiB blocks; zlib's default level makes about half of it.
bool writeFirmwareLike(const QString &path, qint64 size)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    QRandomGenerator random(42);
    QByteArray block(4096, Qt::Uninitialized);
    static const char text[] = "error: flash sector %d not erased\0version 4.2.%d\0";
    for (qint64 written = 0; written < size; written += block.size()) {
        const quint32 kind = random.bounded(6);
        for (int i = 0; i < block.size(); i += 4) {
            const quint32 word = random.generate();
            char *at = block.data() + i;
            switch (kind) {
            case 0:
            case 1:
                std::memcpy(at, &word, 4);
                break;
            case 2:
            case 3:
                at[0] = char(0xe5 + (word & 1));
                at[1] = char(0x9f);
                at[2] = char(word >> 8 & 0x0f);
                at[3] = char(word >> 16 & 0x07);
                break;
            case 4:
                std::memset(at, (word & 1) ? 0xff : 0x00, 4);
                break;
            default:
                std::memcpy(at, text + (i % (sizeof(text) - 4)), 4);
            }
        }
        const qint64 want = qMin<qint64>(block.size(), size - written);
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
    bool listen()
    {
        m_listener = bindDualStack(SOCK_STREAM, Tav::UploadPort);
        return m_listener >= 0 && ::listen(m_listener, 1) == 0;
    }
    void serveOnce()
    {
        m_thread = std::thread([this] {
            sockaddr_in6 peer {};
            socklen_t length = sizeof peer;
            const int connection
                    = ::accept(m_listener, reinterpret_cast<sockaddr *>(&peer), &length);
            if (connection < 0)
                return;
            std::vector<char> buffer(1 << 20);
            while (::recv(connection, buffer.data(), buffer.size(), 0) > 0) { }
            ::close(connection);
            const int udp = ::socket(AF_INET6, SOCK_DGRAM | SOCK_CLOEXEC, 0);
            peer.sin6_port = htons(Tav::StatusPort);
            ::sendto(udp, Tav::Status::Ok, qstrlen(Tav::Status::Ok), 0,
                     reinterpret_cast<sockaddr *>(&peer), length);
            ::close(udp);
        });
    }
    ~ReadingSink()
    {
        if (m_thread.joinable())
            m_thread.join();
        if (m_listener >= 0)
            ::close(m_listener);
    }

private:
    int m_listener = -1;
    std::thread m_thread;
};

void printRow(const QString &what, qint64 payloadBytes, const QString &level, const Measure &m,
              qint64 packageBytes)
{
    const double rate = m.seconds > 0 ? double(payloadBytes) / double(MiB) / m.seconds : 0;
    std::printf("| %-22s | %8lld | %5s | %7.2f | %8.1f | %10s | %9.1f | %4d |\n",
                what.toLocal8Bit().constData(), static_cast<long long>(payloadBytes / MiB),
                level.toLocal8Bit().constData(), m.seconds, rate,
                packageBytes >= 0 ? QByteArray::number(packageBytes / 1024).constData() : "-",
                double(m.peakKiB) / 1024.0, m.exitCode);
    std::fflush(stdout);
}

} // namespace

int main(int argc, char *argv[])
{
    QString reason;
    const bool sandboxed = Sandbox::enter(&reason);
    QCoreApplication app(argc, argv);
    QList<qint64> sizes;
    for (int i = 1; i < argc; ++i)
        sizes.append(QByteArray(argv[i]).toLongLong() * MiB);
    if (sizes.isEmpty())
        sizes = { 16 * MiB, 512 * MiB };
    const QString tavSend = QStringLiteral(TAV_SEND_PATH);
    const QString work = sandboxed ? QStringLiteral("/tmp/bench")
                                   : QDir::tempPath() + QStringLiteral("/tavsendbench");
    QDir().mkpath(work);

    std::printf("tavSend benchmark: firmware-like payloads, %s\n\n",
                sandboxed ? "pushes to tavServer on a private loopback"
                          : qPrintable(QLatin1String("no pushes (") + reason + QLatin1Char(')')));
    std::printf("| %-22s | %8s | %5s | %7s | %8s | %10s | %9s | %4s |\n", "run", "payload", "level",
                "seconds", "MiB/s", "pkg KiB", "peak MiB", "exit");
    std::printf("|%s|%s|%s|%s|%s|%s|%s|%s|\n", "------------------------", "----------", "-------",
                "---------", "----------", "------------", "-----------", "------");

    for (const qint64 size : qAsConst(sizes)) {
        const QString payload = work + QStringLiteral("/fw-%1.bin").arg(size / MiB);
        const QString package = work + QStringLiteral("/fw-%1.tav").arg(size / MiB);
        if (!writeFirmwareLike(payload, size)) {
            std::fprintf(stderr, "tavsendbench: cannot write %s\n", qPrintable(payload));
            return 1;
        }
        for (const char *level : { "-1", "1" }) {
            QStringList command { tavSend, QStringLiteral("pack"), payload,
                                  package, QStringLiteral("-i"),   QStringLiteral("A17") };
            if (qstrcmp(level, "-1") != 0)
                command << QStringLiteral("--level") << QLatin1String(level);
            const Measure m = measure(command);
            printRow(QStringLiteral("pack"), size,
                     qstrcmp(level, "-1") == 0 ? QStringLiteral("dflt") : QLatin1String(level), m,
                     QFileInfo(package).size());
        }
        QFile::remove(package);

        // The service holds a whole upload in memory three times over: push only modest sizes.
        if (sandboxed && size <= 128 * MiB) {
            QDir().mkpath(QStringLiteral("/mnt/mmcblk0p1"));
            QFile identity(QLatin1String(Tav::IdentityFilePath));
            if (!identity.open(QIODevice::WriteOnly) || identity.write("A17\n") != 4)
                return 1;
            identity.close();
            ServiceProcess service;
            ServiceProcess::Options options;
            options.workingDirectory = QStringLiteral("/mnt/work");
            if (!service.startAndWaitListening(options)) {
                std::fprintf(stderr, "tavsendbench: %s\n", qPrintable(service.failure()));
                return 1;
            }
            const Measure m = measure({ tavSend, QStringLiteral("push"), payload,
                                        QStringLiteral("127.0.0.1"), QStringLiteral("-i"),
                                        QStringLiteral("A17") });
            printRow(QStringLiteral("push to tavServer"), size, QStringLiteral("dflt"), m, -1);
            service.stop();
            QFile::remove(QLatin1String(Tav::StagingFilePath));

            ReadingSink sink;
            if (!sink.listen()) {
                std::fprintf(stderr, "tavsendbench: cannot listen for the reading sink\n");
                return 1;
            }
            sink.serveOnce();
            const Measure toSink = measure({ tavSend, QStringLiteral("push"), payload,
                                             QStringLiteral("127.0.0.1"), QStringLiteral("-i"),
                                             QStringLiteral("A17") });
            printRow(QStringLiteral("push to a reading sink"), size, QStringLiteral("dflt"), toSink,
                     -1);
        }
        QFile::remove(payload);
    }
    std::printf(
            "\nseconds: wall time of the whole run, for a push until the final status (so a push\n"
            "to tavServer includes the service's own work after the close; a push to the\n"
            "reading sink does not). MiB/s: payload per second. peak MiB: tavSend's maximum\n"
            "resident set size.\n");
    return 0;
}
