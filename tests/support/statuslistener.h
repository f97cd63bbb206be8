// SPDX-FileCopyrightText: 2026 The tavServer developers
// SPDX-License-Identifier: Apache-2.0

#pragma once

#include <QHostAddress>
#include <QStringList>
#include <QUdpSocket>

#include <initializer_list>

// Receives the service's status datagrams, as a sender does, on the status port.
class StatusListener
{
public:
    // Binds the status port on the given address (all addresses by default).
    bool listen(const QHostAddress &address = QHostAddress::Any);
    void close() { m_socket.close(); }
    QString errorString() const { return m_socket.errorString(); }

    // Waits until `count` messages have arrived in all, or the timeout passes.
    bool waitForMessages(int count, int timeoutMs = 10000);
    // Waits for a final status: anything after "Connected..." and "Updating...".
    bool waitForFinal(int timeoutMs = 10000);
    QString lastMessage() const { return m_messages.isEmpty() ? QString() : m_messages.last(); }
    QStringList messages() const { return m_messages; }
    // Where each message came from, in the same order.
    QList<QHostAddress> senders() const { return m_senders; }
    void clear();

    // Collects what has arrived without waiting.
    void collect();

private:
    QUdpSocket m_socket;
    QStringList m_messages;
    QList<QHostAddress> m_senders;
};

// The status texts as a list, to compare with what a listener received.
QStringList statuses(std::initializer_list<const char *> texts);
