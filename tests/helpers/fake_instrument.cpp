// SPDX-FileCopyrightText: 2026 The tavServer developers
// SPDX-License-Identifier: Apache-2.0
// An instrument that misbehaves on purpose, for tavSend's tests. It listens on the upload port,
// takes one connection and then does what the mode says; status datagrams go to the sender's
// address on the status port. It prints "listening" once it can be connected to, and exits when
// its one connection is over (or after a minute at most).
//
//   early TEXT         sends TEXT at once on accept, then takes the package
//   answer TEXT...     "Connected...", takes the whole package, then sends each TEXT
//   flood SECONDS      "Connected...", takes the package, repeats "Updating..." for SECONDS,
//                      then "OK!"; prints how many datagrams it sent
//   stall              accepts with a tiny receive buffer and never reads: a zero window
//   slow BYTES_PER_S [IDENTITY]
//                      "Connected...", reads the package at that rate (0: at once), then "OK!";
//                      given the identity, the outcome is the service's verdict on the package.
//                      Prints "accepted MS" and "finished MS BYTES STATUS", MS being the system
//                      clock's milliseconds at the accept and just before the outcome is sent
//   fast-then-slow BYTES BYTES_PER_S [IDENTITY]
//                      as slow, but the first BYTES at once: a link that becomes slow mid-push
//   reset-after BYTES  reads that many bytes, then resets the connection; sends no status
//   forge WHEN TEXT    "Connected..." and "Updating..." as the service sends them, takes the
//                      package and answers "Wrong signature!"; another process of the instrument
//                      (another port of its address) sends TEXT too: "before" the service's
//                      first status, or "after" the package was taken, before the answer
//   fleet COUNT IDENTITY
//                      COUNT instruments at once, each an address of its own on loopback
//                      (127.1.0.1, 127.1.0.2, ...: any 127.0.0.0/8 address is this machine's),
//                      each taking one package and judging it as the service would; prints
//                      "judged ADDRESS BYTES STATUS" for each, and exits once all are judged
#include "lib/packagereader.h"
#include "lib/tavconstants.h"

#include <arpa/inet.h>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

long long systemMs()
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

using Clock = std::chrono::steady_clock;
constexpr auto HoldAtMost = std::chrono::seconds(60);

int fail(const char *what)
{
    std::fprintf(stderr, "fake_instrument: %s: %s\n", what, std::strerror(errno));
    return 1;
}

struct Instrument
{
    int connection = -1;
    int status = -1;
    sockaddr_in peer {};

    void send(const std::string &text) const
    {
        sockaddr_in to = peer;
        to.sin_port = htons(Tav::StatusPort);
        ::sendto(status, text.data(), text.size(), 0, reinterpret_cast<const sockaddr *>(&to),
                 sizeof to);
    }

    // Reads up to `limit` bytes (all, for a negative limit) until the sender closes its side;
    // the bytes go to the reader, when there is one.
    long long take(long long limit = -1, long long bytesPerSecond = 0,
                   Tav::PackageReader *reader = nullptr) const
    {
        char buffer[16 * 1024];
        long long total = 0;
        const auto start = Clock::now();
        while (limit < 0 || total < limit) {
            size_t want = sizeof buffer;
            if (limit >= 0 && limit - total < (long long)want)
                want = size_t(limit - total);
            const ssize_t got = ::recv(connection, buffer, want, 0);
            if (got <= 0)
                break;
            if (reader)
                reader->feed(buffer, got);
            total += got;
            if (bytesPerSecond > 0) {
                const auto due
                        = start + std::chrono::microseconds(total * 1000000 / bytesPerSecond);
                std::this_thread::sleep_until(due);
            }
        }
        return total;
    }

    // Waits, without reading, until the sender has gone or the time is up.
    void holdWithoutReading() const
    {
        pollfd watch { connection, POLLRDHUP, 0 };
        const auto end = Clock::now() + HoldAtMost;
        while (Clock::now() < end) {
            if (::poll(&watch, 1, 100) > 0 && (watch.revents & (POLLRDHUP | POLLHUP | POLLERR)))
                return;
        }
    }
};

// Sends the text to the sender's status port from the given address of this machine, through
// one socket for all of them: one port, as the service has.
void sendFrom(int socket, in_addr from, const sockaddr_in &to, const char *text)
{
    sockaddr_in destination = to;
    destination.sin_port = htons(Tav::StatusPort);
    iovec payload { const_cast<char *>(text), std::strlen(text) };
    char control[CMSG_SPACE(sizeof(in_pktinfo))] = {};
    msghdr message {};
    message.msg_name = &destination;
    message.msg_namelen = sizeof destination;
    message.msg_iov = &payload;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    cmsghdr *header = CMSG_FIRSTHDR(&message);
    header->cmsg_level = IPPROTO_IP;
    header->cmsg_type = IP_PKTINFO;
    header->cmsg_len = CMSG_LEN(sizeof(in_pktinfo));
    in_pktinfo info {};
    info.ipi_spec_dst = from;
    std::memcpy(CMSG_DATA(header), &info, sizeof info);
    ::sendmsg(socket, &message, 0);
}

// The fleet mode: one listener, one epoll loop, a package reader per connection.
int serveFleet(int listener, int count, const char *identity)
{
    struct Upload
    {
        in_addr local {};
        sockaddr_in peer {};
        long long bytes = 0;
        std::unique_ptr<Tav::PackageReader> reader;
    };
    const int status = ::socket(AF_INET, SOCK_DGRAM, 0);
    const int epoll = ::epoll_create1(0);
    auto watch = [epoll](int fd) {
        epoll_event event {};
        event.events = EPOLLIN;
        event.data.fd = fd;
        ::epoll_ctl(epoll, EPOLL_CTL_ADD, fd, &event);
    };
    watch(listener);
    std::map<int, Upload> uploads;
    int judged = 0;
    const auto end = Clock::now() + HoldAtMost;
    char buffer[64 * 1024];
    while (judged < count && Clock::now() < end) {
        epoll_event events[64];
        const int ready = ::epoll_wait(epoll, events, 64, 100);
        for (int i = 0; i < ready; ++i) {
            const int fd = events[i].data.fd;
            if (fd == listener) {
                Upload upload;
                socklen_t length = sizeof upload.peer;
                const int connection
                        = ::accept4(listener, reinterpret_cast<sockaddr *>(&upload.peer), &length,
                                    SOCK_NONBLOCK);
                if (connection < 0)
                    continue;
                sockaddr_in local {};
                length = sizeof local;
                ::getsockname(connection, reinterpret_cast<sockaddr *>(&local), &length);
                upload.local = local.sin_addr;
                upload.reader = std::make_unique<Tav::PackageReader>(QString::fromLatin1(identity));
                sendFrom(status, upload.local, upload.peer, Tav::Status::Connected);
                watch(connection);
                uploads.emplace(connection, std::move(upload));
                continue;
            }
            Upload &upload = uploads.at(fd);
            for (;;) {
                const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
                if (got > 0) {
                    if (upload.bytes == 0)
                        sendFrom(status, upload.local, upload.peer, Tav::Status::Updating);
                    upload.reader->feed(buffer, got);
                    upload.bytes += got;
                    continue;
                }
                if (got < 0 && errno == EAGAIN)
                    break;
                const char *verdict = statusOf(upload.reader->finish());
                sendFrom(status, upload.local, upload.peer, verdict);
                std::printf("judged %s %lld %s\n", ::inet_ntoa(upload.local), upload.bytes,
                            verdict);
                ::close(fd);
                uploads.erase(fd);
                ++judged;
                break;
            }
        }
    }
    std::fflush(stdout);
    return judged == count ? 0 : 1;
}

} // namespace

int main(int argc, char *argv[])
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: fake_instrument MODE [ARGUMENTS...]\n");
        return 2;
    }
    const std::string mode = argv[1];
    const long long number = argc > 2 ? std::atoll(argv[2]) : 0;

    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    const int yes = 1;
    ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    if (mode == "stall" || mode == "slow" || mode == "fast-then-slow") {
        // Set before listen, so that the accepted connection has it from its first segment: the
        // smallest the system allows for a stall, a fixed modest one for a slow reader.
        const int size = mode == "stall" ? 1 : 64 * 1024;
        ::setsockopt(listener, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    }
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    address.sin_port = htons(Tav::UploadPort);
    if (::bind(listener, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0)
        return fail("bind");
    const bool fleet = mode == "fleet";
    if (fleet) {
        // A connection and more per instrument.
        const rlimit files { 65536, 65536 };
        ::setrlimit(RLIMIT_NOFILE, &files);
    }
    if (::listen(listener, fleet ? 4096 : 1) != 0)
        return fail("listen");
    std::printf("listening\n");
    std::fflush(stdout);
    if (fleet)
        return serveFleet(listener, int(number), argc > 3 ? argv[3] : "");

    Instrument instrument;
    pollfd incoming { listener, POLLIN, 0 };
    if (::poll(&incoming, 1, int(std::chrono::milliseconds(HoldAtMost).count())) <= 0)
        return fail("no sender came");
    socklen_t peerLength = sizeof instrument.peer;
    instrument.connection
            = ::accept(listener, reinterpret_cast<sockaddr *>(&instrument.peer), &peerLength);
    if (instrument.connection < 0)
        return fail("accept");
    ::close(listener);
    instrument.status = ::socket(AF_INET, SOCK_DGRAM, 0);

    if (mode == "early") {
        instrument.send(argc > 2 ? argv[2] : Tav::Status::Ok);
        // Long enough for the sender to hear it while it is still sending.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        instrument.take();
    } else if (mode == "answer") {
        instrument.send(Tav::Status::Connected);
        instrument.take();
        for (int i = 2; i < argc; ++i)
            instrument.send(argv[i]);
    } else if (mode == "flood") {
        instrument.send(Tav::Status::Connected);
        instrument.take();
        long long sent = 0;
        const auto end = Clock::now() + std::chrono::seconds(number);
        while (Clock::now() < end) {
            instrument.send(Tav::Status::Updating);
            ++sent;
        }
        // The flood may have filled the sender's receive buffer; let it drain before the end.
        for (int i = 0; i < 3; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            instrument.send(Tav::Status::Ok);
        }
        std::printf("sent %lld\n", sent);
    } else if (mode == "stall") {
        instrument.send(Tav::Status::Connected);
        instrument.holdWithoutReading();
    } else if (mode == "slow" || mode == "fast-then-slow") {
        std::printf("accepted %lld\n", systemMs());
        std::fflush(stdout);
        instrument.send(Tav::Status::Connected);
        instrument.send(Tav::Status::Updating);
        // slow: BYTES_PER_S [IDENTITY]; fast-then-slow: BYTES BYTES_PER_S [IDENTITY].
        const int rateArgument = mode == "slow" ? 2 : 3;
        const long long fastBytes = mode == "slow" ? 0 : number;
        const long long bytesPerSecond = argc > rateArgument ? std::atoll(argv[rateArgument]) : 0;
        const bool judges = argc > rateArgument + 1;
        Tav::PackageReader reader(judges ? QString::fromLatin1(argv[rateArgument + 1]) : QString());
        long long total = instrument.take(fastBytes, 0, &reader);
        total += instrument.take(-1, bytesPerSecond, &reader);
        const Tav::PackageReader::Outcome outcome = reader.finish();
        const char *status = judges ? statusOf(outcome) : Tav::Status::Ok;
        // Timed before the report: the sender can go on to its next push only once it has it.
        const long long finished = systemMs();
        instrument.send(status);
        std::printf("finished %lld %lld %s\n", finished, total, status);
    } else if (mode == "forge") {
        // The other process's socket, bound to its own port.
        const int forger = ::socket(AF_INET, SOCK_DGRAM, 0);
        const bool before = argc > 2 && std::string(argv[2]) == "before";
        const char *forged = argc > 3 ? argv[3] : Tav::Status::Ok;
        auto forge = [&] {
            sockaddr_in to = instrument.peer;
            to.sin_port = htons(Tav::StatusPort);
            ::sendto(forger, forged, std::strlen(forged), 0,
                     reinterpret_cast<const sockaddr *>(&to), sizeof to);
        };
        if (before)
            forge();
        std::this_thread::sleep_for(std::chrono::milliseconds(before ? 200 : 0));
        instrument.send(Tav::Status::Connected);
        instrument.send(Tav::Status::Updating);
        instrument.take();
        if (!before)
            forge();
        // A package that takes the service a while to judge.
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        instrument.send(Tav::Status::WrongSignature);
    } else if (mode == "reset-after") {
        instrument.take(number);
        const linger abortive { 1, 0 };
        ::setsockopt(instrument.connection, SOL_SOCKET, SO_LINGER, &abortive, sizeof abortive);
    } else {
        std::fprintf(stderr, "fake_instrument: unknown mode %s\n", mode.c_str());
        return 2;
    }
    ::close(instrument.connection);
    std::fflush(stdout);
    return 0;
}
