// SPDX-FileCopyrightText: 2026 The tavServer developers
// SPDX-License-Identifier: Apache-2.0
// Makes connection attempts to the upload port on the IPv4 loopback, one after the other, and
// prints how they ended: "refused R accepted A other O".
//
//   connect_attempts COUNT
#include "lib/tavconstants.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

int main(int argc, char *argv[])
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: connect_attempts COUNT\n");
        return 2;
    }
    const long count = std::strtol(argv[1], nullptr, 10);
    sockaddr_in server {};
    server.sin_family = AF_INET;
    server.sin_port = htons(Tav::UploadPort);
    server.sin_addr.s_addr = htonl(INADDR_LOOPBACK);

    long refused = 0;
    long accepted = 0;
    long other = 0;
    for (long i = 0; i < count; ++i) {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) {
            ++other;
            continue;
        }
        if (::connect(fd, reinterpret_cast<const sockaddr *>(&server), sizeof server) == 0)
            ++accepted;
        else if (errno == ECONNREFUSED)
            ++refused;
        else
            ++other;
        ::close(fd);
    }
    std::printf("refused %ld accepted %ld other %ld\n", refused, accepted, other);
    return 0;
}
