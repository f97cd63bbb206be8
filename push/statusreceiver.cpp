// SPDX-FileCopyrightText: 2026 The tavServer developers
// SPDX-License-Identifier: Apache-2.0

#include "statusreceiver.h"

#include "hostaddress.h"
#include "tavconstants.h"
#include "visibletext.h"

#include <QNetworkDatagram>
#include <QUdpSocket>

namespace Tav::Push {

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

void StatusReceiver::on_readyRead()
{
    // A bounded batch: under a flood the rest waits for the next turn of the event loop, so
    // that sending and the timers still get theirs. The socket signals again while any is left.
    for (int i = 0; i < BatchSize && m_socket->hasPendingDatagrams(); ++i) {
        const QNetworkDatagram datagram = m_socket->receiveDatagram();
        if (datagram.isValid())
            emit statusReceived(instrumentAddress(datagram.senderAddress()),
                                quint16(datagram.senderPort()),
                                escapedText(QString::fromLatin1(datagram.data())));
    }
}

} // namespace Tav::Push
