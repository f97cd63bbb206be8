// SPDX-FileCopyrightText: 2026 The tavServer developers
// SPDX-License-Identifier: Apache-2.0

#include "server/connectionguard.h"

#include "lib/tavconstants.h"
#include "server/logging.h"

#include <QTcpSocket>
#include <QTimer>

#include <cerrno>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

namespace {

bool setTcpOption(int descriptor, int option, int value)
{
    return ::setsockopt(descriptor, IPPROTO_TCP, option, &value, sizeof value) == 0;
}

// Bytes the system holds for the socket that nobody has read yet.
int unreadBytes(qintptr descriptor)
{
    int count = 0;
    return ::ioctl(int(descriptor), FIONREAD, &count) == 0 ? count : 0;
}

} // namespace

ConnectionGuard::ConnectionGuard(QTcpSocket *socket, std::chrono::milliseconds silenceLimit)
    : QObject(socket)
    , m_socket(socket)
    , m_watchdog(new QTimer(this))
{
    using namespace Tav::Reliability;

    socket->setSocketOption(QAbstractSocket::KeepAliveOption, 1);
    const int descriptor = int(socket->socketDescriptor());
    const bool tuned = setTcpOption(descriptor, TCP_KEEPIDLE, int(KeepAliveIdle.count()))
            && setTcpOption(descriptor, TCP_KEEPINTVL, int(KeepAliveInterval.count()))
            && setTcpOption(descriptor, TCP_KEEPCNT, KeepAliveProbes);
    if (!tuned)
        qCInfo(lcService, "keepalive timing not set: %s", qPrintable(qt_error_string(errno)));

    m_watchdog->setSingleShot(true);
    m_watchdog->setInterval(silenceLimit);
    connect(m_watchdog, &QTimer::timeout, this, &ConnectionGuard::endSilentConnection);
    connect(socket, &QTcpSocket::readyRead, this, &ConnectionGuard::restartWatchdog);
    m_watchdog->start();
}

void ConnectionGuard::restartWatchdog()
{
    m_watchdog->start();
}

void ConnectionGuard::endSilentConnection()
{
    // Shutting the connection down under the socket makes it read the end of the stream and report
    // the error itself, so the upload ends on exactly the path of any other broken connection.
    const qintptr descriptor = m_socket->socketDescriptor();
    if (descriptor == -1 || m_socket->state() != QAbstractSocket::ConnectedState)
        return;
    // Bytes waiting unread mean the sender kept sending while the service did not read (a slow
    // disk held the reading thread): that silence was the service's own.
    if (m_socket->bytesAvailable() > 0 || unreadBytes(descriptor) > 0) {
        m_watchdog->start();
        return;
    }
    qCInfo(lcService, "no byte for %d ms; ending the upload", m_watchdog->interval());
    ::shutdown(int(descriptor), SHUT_RDWR);
}
