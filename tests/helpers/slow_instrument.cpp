// A stand-in instrument that takes uploads at a pace of its own, for tests and benchmarks of
// senders.
//
//   slow_instrument RATE IDENTITY
//
// Listens on the upload port (IPv4, all addresses) and takes one upload at a time, reading at
// most RATE bytes per second (0: as fast as it can) through a small receive buffer, so that its
// own kernel does not take the package for it. It checks each package as the service does, without
// staging it, and reports to the sender's status port as the service does: "Connected...",
// "Updating...", then the outcome. It prints one line per upload on standard output, MS being
// milliseconds of the system clock at the accept and just before the outcome was sent:
//   accepted MS
//   finished MS BYTES STATUS
#include "packagereader.h"
#include "tavconstants.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

constexpr int ReceiveBuffer = 64 * 1024;

long long nowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::system_clock::now().time_since_epoch())
            .count();
}

const char *statusOf(Tav::PackageReader::Outcome outcome)
{
    switch (outcome) {
    case Tav::PackageReader::Outcome::CorruptedData:
        return Tav::Status::CorruptedData;
    case Tav::PackageReader::Outcome::WrongInstrument:
        return Tav::Status::WrongInstrument;
    case Tav::PackageReader::Outcome::WrongHash:
        return Tav::Status::WrongHash;
    case Tav::PackageReader::Outcome::Accepted:
        return Tav::Status::Ok;
    }
    return Tav::Status::CorruptedData;
}

void report(sockaddr_in peer, const char *text)
{
    const int udp = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    peer.sin_port = htons(Tav::StatusPort);
    ::sendto(udp, text, std::strlen(text), 0, reinterpret_cast<sockaddr *>(&peer), sizeof peer);
    ::close(udp);
}

void serve(int connection, const sockaddr_in &peer, long long rate, const QString &identity)
{
    report(peer, Tav::Status::Connected);
    Tav::PackageReader reader(identity);
    const long long chunk = rate > 0 ? std::max(1LL, std::min(rate / 50, 64LL * 1024)) : 1 << 20;
    std::vector<char> buffer(static_cast<size_t>(chunk));
    const auto start = std::chrono::steady_clock::now();
    long long received = 0;
    for (;;) {
        const ssize_t got = ::recv(connection, buffer.data(), buffer.size(), 0);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        if (received == 0)
            report(peer, Tav::Status::Updating);
        reader.feed(buffer.data(), got);
        received += got;
        if (rate > 0)
            std::this_thread::sleep_until(start
                                          + std::chrono::microseconds(received * 1000000 / rate));
    }
    ::close(connection);
    const char *status = statusOf(reader.finish());
    // Timed before the report: the sender can start its next push only once it has the report.
    const long long finished = nowMs();
    report(peer, status);
    std::printf("finished %lld %lld %s\n", finished, received, status);
    std::fflush(stdout);
}

} // namespace

int main(int argc, char *argv[])
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: slow_instrument RATE IDENTITY\n");
        return 2;
    }
    const long long rate = std::atoll(argv[1]);
    const QString identity = QString::fromLatin1(argv[2]);
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int on = 1;
    ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    // Set before listen(), so that every accepted connection has it from its start.
    ::setsockopt(listener, SOL_SOCKET, SO_RCVBUF, &ReceiveBuffer, sizeof ReceiveBuffer);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_port = htons(Tav::UploadPort);
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    if (::bind(listener, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0
        || ::listen(listener, 16) != 0) {
        std::fprintf(stderr, "slow_instrument: cannot listen: %s\n", std::strerror(errno));
        return 1;
    }
    for (;;) {
        sockaddr_in peer {};
        socklen_t length = sizeof peer;
        const int connection
                = ::accept4(listener, reinterpret_cast<sockaddr *>(&peer), &length, SOCK_CLOEXEC);
        if (connection < 0) {
            if (errno == EINTR)
                continue;
            return 1;
        }
        std::printf("accepted %lld\n", nowMs());
        std::fflush(stdout);
        serve(connection, peer, rate, identity);
    }
}
