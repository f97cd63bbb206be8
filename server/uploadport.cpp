// SPDX-FileCopyrightText: 2026 The tavServer developers
// SPDX-License-Identifier: Apache-2.0

#include "server/uploadport.h"

#include <QString>
#include <QTcpServer>
#include <QTcpSocket>

#include <cerrno>
#include <sys/socket.h>

namespace {

// The backlog QTcpServer::listen() asks for.
constexpr int ListenBacklog = 50;

bool setReuseAddress(qintptr descriptor, bool on)
{
    const int value = on ? 1 : 0;
    return ::setsockopt(int(descriptor), SOL_SOCKET, SO_REUSEADDR, &value, sizeof value) == 0;
}

} // namespace

namespace UploadPort {

void holdExclusively(QTcpServer *server)
{
    setReuseAddress(server->socketDescriptor(), false);
}

void pause(QTcpServer *server)
{
    // A listening socket that is shut down polls as hung up and accept() on it fails, so the
    // listener's notifier must rest until it listens again.
    server->pauseAccepting();
    ::shutdown(int(server->socketDescriptor()), SHUT_RD);
}

bool resume(QTcpServer *server, QString *error)
{
    const qintptr descriptor = server->socketDescriptor();
    // Listening checks the port against every socket still on it, the last upload's included;
    // address reuse lets it pass those that do not listen. Off again at once, so that no other
    // socket can share the port while this one is paused.
    setReuseAddress(descriptor, true);
    const bool listening = ::listen(int(descriptor), ListenBacklog) == 0;
    const int listenError = errno;
    setReuseAddress(descriptor, false);
    if (!listening) {
        *error = qt_error_string(listenError);
        return false;
    }
    server->resumeAccepting();
    return true;
}

void releaseWithListener(QTcpSocket *connection)
{
    setReuseAddress(connection->socketDescriptor(), true);
}

} // namespace UploadPort
