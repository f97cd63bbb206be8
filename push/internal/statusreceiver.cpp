// SPDX-FileCopyrightText: 2026 The tavServer developers
// SPDX-License-Identifier: Apache-2.0

#include "push/internal/statusreceiver.h"

#include "lib/tavconstants.h"
#include "push/hostaddress.h"
#include "push/visibletext.h"

#include <QElapsedTimer>
#include <QNetworkDatagram>
#include <QUdpSocket>

#include <chrono>
#include <sys/socket.h>

namespace Tav::Push {

namespace {

// What the statuses of one host may take in the receive queue at once: "Connected...",
// "Updating..." and the final one, with room to spare, each counted by the kernel at the size
// of its buffer (about 830 bytes on loopback), not of its text.
constexpr qint64 QueueBytesPerHost = 4 * 1024;
// A drain gives the loop back after this long even while datagrams keep coming: a flood from one
// instrument must not stop the sending and the timers of the others.
constexpr std::chrono::milliseconds LongestDrain { 20 };

} // namespace

StatusReceiver::StatusReceiver(QObject *parent)
    : QObject(parent)
    , m_socket(new QUdpSocket(this))
{
    connect(m_socket, &QUdpSocket::readyRead, this, &StatusReceiver::on_readyRead);
}

bool StatusReceiver::bind()
{
    // Not shared: a second sender on this machine would otherwise silently take our datagrams.
    const bool bound
            = m_socket->bind(QHostAddress::Any, Tav::StatusPort, QAbstractSocket::DontShareAddress);
    m_addressInUse = !bound && m_socket->error() == QAbstractSocket::AddressInUseError;
    return bound;
}

QString StatusReceiver::errorString() const
{
    return m_socket->errorString();
}

void StatusReceiver::reserveFor(int hosts, qint64 *wanted, qint64 *granted)
{
    const int descriptor = int(m_socket->socketDescriptor());
    *wanted = qMin<qint64>(qint64(hosts) * QueueBytesPerHost, 1 << 30);
    *granted = receiveBuffer();
    if (*granted >= *wanted)
        return;
    // The kernel doubles what it is asked for, for its own bookkeeping; beyond
    // net.core.rmem_max only with CAP_NET_ADMIN.
    const int asked = int(*wanted / 2);
    if (::setsockopt(descriptor, SOL_SOCKET, SO_RCVBUFFORCE, &asked, sizeof asked) != 0)
        ::setsockopt(descriptor, SOL_SOCKET, SO_RCVBUF, &asked, sizeof asked);
    *granted = receiveBuffer();
}

qint64 StatusReceiver::receiveBuffer() const
{
    int size = 0;
    socklen_t length = sizeof size;
    ::getsockopt(int(m_socket->socketDescriptor()), SOL_SOCKET, SO_RCVBUF, &size, &length);
    return size;
}

void StatusReceiver::on_readyRead()
{
    // All that has come, not a batch: statuses wait in the kernel's queue, which overflows when
    // a big fleet's answers come at once. Only a flood is cut into turns of the loop; the socket
    // signals again while any is left.
    QElapsedTimer draining;
    draining.start();
    while (m_socket->hasPendingDatagrams()
           && std::chrono::milliseconds(draining.elapsed()) < LongestDrain) {
        const QNetworkDatagram datagram = m_socket->receiveDatagram();
        if (datagram.isValid())
            emit statusReceived(instrumentAddress(datagram.senderAddress()),
                                quint16(datagram.senderPort()),
                                escapedText(QString::fromLatin1(datagram.data())));
    }
}

} // namespace Tav::Push
