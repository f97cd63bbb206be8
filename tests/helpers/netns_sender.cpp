// SPDX-FileCopyrightText: 2026 The tavServer developers
// SPDX-License-Identifier: Apache-2.0
// A sender on a network of its own, for tests that cut its link in the middle of an upload.
//
//   netns_sender SERVER_IPV4 PACKAGE_FILE BYTES
//
// Enters a new network namespace, binds the status port there and prints "ready"; the test then
// joins the namespace to its own with a veth pair. On the line "go" on standard input it connects
// to SERVER_IPV4 on the upload port, writes the first BYTES of PACKAGE_FILE and prints "sent". It
// never closes the connection; it prints "status TEXT" for every status datagram until standard
// input ends.
#include "lib/tavconstants.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

int fail(const char *what)
{
    std::fprintf(stderr, "netns_sender: %s: %s\n", what, std::strerror(errno));
    return 1;
}

void say(const std::string &line)
{
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

// Routes to the service are cut later by a blackhole route; strict reverse-path filtering would
// then also drop the status datagrams that still come in.
void allowAsymmetricRoutes()
{
    for (const char *path :
         { "/proc/sys/net/ipv4/conf/all/rp_filter", "/proc/sys/net/ipv4/conf/default/rp_filter" }) {
        std::ofstream(path) << "0\n";
    }
}

bool readLine(std::string *line)
{
    line->clear();
    char c = 0;
    while (true) {
        const ssize_t n = ::read(STDIN_FILENO, &c, 1);
        if (n <= 0)
            return false;
        if (c == '\n')
            return true;
        line->push_back(c);
    }
}

int connectWithRetry(const sockaddr_in &server)
{
    // The test brings the link up just before "go"; give it a few seconds to carry traffic.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (true) {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0)
            return -1;
        if (::connect(fd, reinterpret_cast<const sockaddr *>(&server), sizeof server) == 0)
            return fd;
        const int error = errno;
        ::close(fd);
        if (std::chrono::steady_clock::now() > deadline) {
            errno = error;
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}

} // namespace

int main(int argc, char *argv[])
{
    if (argc != 4) {
        std::fprintf(stderr, "usage: netns_sender SERVER_IPV4 PACKAGE_FILE BYTES\n");
        return 2;
    }
    sockaddr_in server {};
    server.sin_family = AF_INET;
    server.sin_port = htons(Tav::UploadPort);
    if (::inet_pton(AF_INET, argv[1], &server.sin_addr) != 1) {
        std::fprintf(stderr, "netns_sender: not an IPv4 address: %s\n", argv[1]);
        return 2;
    }
    std::ifstream file(argv[2], std::ios::binary);
    const std::string package((std::istreambuf_iterator<char>(file)),
                              std::istreambuf_iterator<char>());
    const size_t count = std::min<size_t>(std::strtoul(argv[3], nullptr, 10), package.size());

    if (::unshare(CLONE_NEWNET) != 0)
        return fail("unshare(CLONE_NEWNET)");
    allowAsymmetricRoutes();

    const int status = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in statusAddress {};
    statusAddress.sin_family = AF_INET;
    statusAddress.sin_port = htons(Tav::StatusPort);
    statusAddress.sin_addr.s_addr = htonl(INADDR_ANY);
    if (status < 0
        || ::bind(status, reinterpret_cast<const sockaddr *>(&statusAddress), sizeof statusAddress)
                != 0) {
        return fail("bind the status port");
    }
    say("ready");

    std::string line;
    if (!readLine(&line) || line != "go")
        return 0;
    const int upload = connectWithRetry(server);
    if (upload < 0)
        return fail("connect");
    for (size_t offset = 0; offset < count;) {
        const ssize_t written = ::write(upload, package.data() + offset, count - offset);
        if (written <= 0)
            return fail("write");
        offset += size_t(written);
    }
    say("sent");

    pollfd fds[2] = { { STDIN_FILENO, POLLIN, 0 }, { status, POLLIN, 0 } };
    while (::poll(fds, 2, -1) > 0) {
        if (fds[1].revents & POLLIN) {
            char datagram[2048];
            const ssize_t n = ::recv(status, datagram, sizeof datagram, 0);
            if (n >= 0)
                say("status " + std::string(datagram, size_t(n)));
        }
        if (fds[0].revents & (POLLIN | POLLHUP)) {
            char ignored[64];
            if (::read(STDIN_FILENO, ignored, sizeof ignored) <= 0)
                break;
        }
    }
    return 0;
}
