// SPDX-FileCopyrightText: 2026 The tavServer developers
// SPDX-License-Identifier: Apache-2.0
// Tries, as an unprivileged user, to take the upload port the ways a local process could: on
// IPv4 and IPv6 addresses, with and without SO_REUSEADDR and SO_REUSEPORT. Prints one line per
// attempt: "ADDRESS reuseaddr=A reuseport=P: RESULT", RESULT being "listening" or the system's
// error for bind() or listen().
//
//   bind_attempts UID
#include "lib/tavconstants.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <grp.h>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// One target of an attempt; v6only sets IPV6_V6ONLY, and with it off "::" also covers IPv4.
struct Address
{
    const char *text;
    int family;
    bool v6only;
};

void setOption(int fd, int level, int option, int value)
{
    ::setsockopt(fd, level, option, &value, sizeof value);
}

// Each attempt uses a fresh socket closed before returning, so no attempt holds the port for the
// next.
std::string attempt(const Address &address, bool reuseAddress, bool reusePort)
{
    const int fd = ::socket(address.family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return std::string("socket: ") + std::strerror(errno);
    // Failures to set an option are not reported; the result line reflects only bind() and
    // listen().
    setOption(fd, SOL_SOCKET, SO_REUSEADDR, reuseAddress);
    setOption(fd, SOL_SOCKET, SO_REUSEPORT, reusePort);
    sockaddr_storage storage {};
    socklen_t length = 0;
    if (address.family == AF_INET) {
        auto *in = reinterpret_cast<sockaddr_in *>(&storage);
        in->sin_family = AF_INET;
        in->sin_port = htons(Tav::UploadPort);
        ::inet_pton(AF_INET, address.text, &in->sin_addr);
        length = sizeof *in;
    } else {
        // IPV6_V6ONLY has to be set before bind() to affect which addresses the socket takes.
        setOption(fd, IPPROTO_IPV6, IPV6_V6ONLY, address.v6only);
        auto *in6 = reinterpret_cast<sockaddr_in6 *>(&storage);
        in6->sin6_family = AF_INET6;
        in6->sin6_port = htons(Tav::UploadPort);
        ::inet_pton(AF_INET6, address.text, &in6->sin6_addr);
        length = sizeof *in6;
    }
    std::string result;
    // A bind() that passes can still be refused by listen(), so the two steps are reported apart.
    if (::bind(fd, reinterpret_cast<const sockaddr *>(&storage), length) != 0)
        result = std::string("bind: ") + std::strerror(errno);
    else if (::listen(fd, 5) != 0)
        result = std::string("listen: ") + std::strerror(errno);
    else
        result = "listening";
    ::close(fd);
    return result;
}

} // namespace

int main(int argc, char *argv[])
{
    // Exit status is 2 for a wrong call, 1 when the user cannot be taken on, and 0 otherwise,
    // whatever the attempts report.
    if (argc != 2) {
        std::fprintf(stderr, "usage: bind_attempts UID\n");
        return 2;
    }
    const auto id = static_cast<uid_t>(std::strtoul(argv[1], nullptr, 10));
    // The supplementary groups and the group id are dropped first, while privileges remain;
    // setuid() comes last because it gives them up. The group id is set to the same number as the
    // user id.
    if (::setgroups(0, nullptr) != 0 || ::setgid(id) != 0 || ::setuid(id) != 0) {
        std::fprintf(stderr, "bind_attempts: cannot become user %u: %s\n", id,
                     std::strerror(errno));
        return 1;
    }
    // IPv4 wildcard and loopback, IPv6 wildcard with V6ONLY on and off, and IPv6 loopback: five
    // addresses, four option combinations each, twenty lines.
    const Address addresses[] = {
        { "0.0.0.0", AF_INET, false }, { "127.0.0.1", AF_INET, false }, { "::", AF_INET6, true },
        { "::", AF_INET6, false },     { "::1", AF_INET6, true },
    };
    for (const Address &address : addresses) {
        for (const bool reuseAddress : { false, true }) {
            for (const bool reusePort : { false, true }) {
                // The bools print as 0 or 1, for example ":: (dual-stack) reuseaddr=1 reuseport=0:
                // listening".
                std::printf("%s%s reuseaddr=%d reuseport=%d: %s\n", address.text,
                            address.family == AF_INET6 && !address.v6only ? " (dual-stack)" : "",
                            reuseAddress, reusePort,
                            attempt(address, reuseAddress, reusePort).c_str());
            }
        }
    }
    return 0;
}
