// SPDX-FileCopyrightText: 2026 The tavServer developers
// SPDX-License-Identifier: Apache-2.0

#pragma once

#ifndef TAV_PUSH_INTERNALS
#error "An internal header of the push engine; front ends include the headers of push/ only"
#endif

#include <QHostAddress>
#include <QObject>
#include <QString>

class QUdpSocket;

namespace Tav::Push {

// The sender's end of the status channel: binds UDP port 24813 on all addresses and hands each
// datagram on with its source, the address in the form instrumentAddress() gives, and its text
// with control characters made visible: nothing an instrument sends reaches a terminal raw.
class StatusReceiver : public QObject
{
    Q_OBJECT

public:
    explicit StatusReceiver(QObject *parent = nullptr);

    // False when the port cannot be bound; addressInUse() tells whether someone else holds it.
    bool bind();
    bool addressInUse() const { return m_addressInUse; }
    QString errorString() const;

    // Makes the receive queue large enough for the statuses of this many hosts at once; the
    // system may grant less (net.core.rmem_max, to a user without CAP_NET_ADMIN). The queue's
    // bytes wanted and granted, for a notice when they differ.
    void reserveFor(int hosts, qint64 *wanted, qint64 *granted);

signals:
    void statusReceived(const QHostAddress &from, quint16 port, const QString &text);

private:
    void on_readyRead();
    qint64 receiveBuffer() const;

    QUdpSocket *m_socket = nullptr;
    bool m_addressInUse = false;
};

} // namespace Tav::Push
