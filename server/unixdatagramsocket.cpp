// SPDX-FileCopyrightText: 2026 The tavServer developers
// SPDX-License-Identifier: Apache-2.0

#include "server/unixdatagramsocket.h"

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <unistd.h>

// The descriptor exists only after the first send(); it is closed only then.
UnixDatagramSocket::~UnixDatagramSocket()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

bool UnixDatagramSocket::setAddress(const QByteArray &address)
{
    m_addressLength = 0;
    // Needs a leading '/' or '@' and at least one more byte, and at most sun_path's size, since no
    // terminating NUL is stored: the length is passed explicitly.
    if (address.size() < 2 || address.size() > int(sizeof m_address.sun_path)
        || (address.at(0) != '/' && address.at(0) != '@'))
        return false;
    m_address = {};
    m_address.sun_family = AF_UNIX;
    std::memcpy(m_address.sun_path, address.constData(), size_t(address.size()));
    // An abstract name has no file: it starts with a NUL byte and is as long as given.
    if (address.at(0) == '@')
        m_address.sun_path[0] = '\0';
    // Counts exactly the given bytes; for an abstract name every byte is part of the name.
    m_addressLength = socklen_t(offsetof(sockaddr_un, sun_path) + size_t(address.size()));
    return true;
}

UnixDatagramSocket::Result UnixDatagramSocket::send(const QByteArray &datagram)
{
    if (!hasAddress())
        return Result::Failed;
    // Created at the first send and kept for later ones, non-blocking and closed on exec.
    if (m_fd < 0)
        m_fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (m_fd < 0)
        return Result::Failed;
    for (;;) {
        const ssize_t sent = ::sendto(
                m_fd, datagram.constData(), size_t(datagram.size()), MSG_DONTWAIT | MSG_NOSIGNAL,
                reinterpret_cast<const sockaddr *>(&m_address), m_addressLength);
        if (sent >= 0)
            return Result::Sent;
        if (errno == EINTR)
            continue;
        // ENOBUFS is treated as a full queue too; every other error, such as no socket at the
        // path, is Failed.
        return errno == EAGAIN || errno == EWOULDBLOCK || errno == ENOBUFS ? Result::NoRoom
                                                                           : Result::Failed;
    }
}
