// SPDX-FileCopyrightText: 2026 The tavServer developers
// SPDX-License-Identifier: Apache-2.0

#pragma once

#include <QByteArray>

#include <sys/socket.h>
#include <sys/un.h>

// Sends datagrams to a local daemon's unix socket (systemd's notification socket, the journal's)
// without ever blocking: when the daemon is slow and its queue is full, the datagram is not sent
// and the caller decides what becomes of it. libsystemd's senders wait instead, and a reader that
// does not read would freeze the service's event loop.
class UnixDatagramSocket
{
public:
    enum class Result {
        Sent,
        NoRoom, // the reader's queue is full; the same datagram may fit later
        Failed, // no such socket, or no reader: sending again will not help
    };

    UnixDatagramSocket() = default;
    ~UnixDatagramSocket();
    UnixDatagramSocket(const UnixDatagramSocket &) = delete;
    UnixDatagramSocket &operator=(const UnixDatagramSocket &) = delete;

    // A path, or '@' and an abstract name, as NOTIFY_SOCKET gives it. False when it cannot be one.
    bool setAddress(const QByteArray &address);
    bool hasAddress() const { return m_addressLength > 0; }
    Result send(const QByteArray &datagram);

private:
    int m_fd = -1;
    sockaddr_un m_address {};
    socklen_t m_addressLength = 0;
};
