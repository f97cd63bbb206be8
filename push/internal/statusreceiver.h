// SPDX-FileCopyrightText: 2026 The tavServer developers
// SPDX-License-Identifier: Apache-2.0

#pragma once

#ifndef TAV_PUSH_INTERNALS
#error "An internal header of the push engine; front ends include the headers of push/ only"
#endif

#include <QHostAddress>
#include <QObject>
#include <QString>

#include <chrono>

class QSocketNotifier;

namespace Tav::Push {

// The sender's end of the status channel: binds UDP port 24813 on all addresses and hands each
// datagram on with its source, the address in the form instrumentAddress() gives, and its text
// with control characters made visible: nothing an instrument sends reaches a terminal raw.
//
// Its own socket and notifier, not a QUdpSocket: that one stops signalling for good once a
// readyRead passes without a read, which a drain cut short or a nested event loop brings about.
// This notifier is never left off, so while a datagram waits the loop keeps coming back for it.
class StatusReceiver : public QObject
{
    Q_OBJECT

public:
    explicit StatusReceiver(QObject *parent = nullptr);
    ~StatusReceiver() override;

    // False when the port cannot be bound; addressInUse() tells whether someone else holds it.
    bool bind();
    bool addressInUse() const { return m_addressInUse; }
    QString errorString() const { return m_errorString; }

    // Makes the receive queue large enough for the statuses of this many hosts at once; the
    // system may grant less (net.core.rmem_max, to a user without CAP_NET_ADMIN). The queue's
    // bytes wanted and granted, for a notice when they differ.
    void reserveFor(int hosts, qint64 *wanted, qint64 *granted);

    // How long one drain may go on while datagrams keep coming before the loop has its turn;
    // zero ends each drain after one datagram.
    void setLongestDrain(std::chrono::milliseconds longest) { m_longestDrain = longest; }

signals:
    void statusReceived(const QHostAddress &from, quint16 port, const QString &text);

private:
    bool bindTo(int family);
    void drain();
    qint64 receiveBuffer() const;

    int m_descriptor = -1;
    QSocketNotifier *m_notifier = nullptr;
    std::chrono::milliseconds m_longestDrain;
    bool m_addressInUse = false;
    QString m_errorString;
};

} // namespace Tav::Push
