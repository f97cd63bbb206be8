// SPDX-FileCopyrightText: 2026 The tavServer developers
// SPDX-License-Identifier: Apache-2.0

#include "tests/support/statuslistener.h"

#include "lib/tavconstants.h"

#include <QNetworkDatagram>
#include <QTest>

// Each text is read as Latin-1, the same decoding collect() uses for datagrams, so the lists
// compare equal.
QStringList statuses(std::initializer_list<const char *> texts)
{
    QStringList list;
    for (const char *text : texts)
        list.append(QLatin1String(text));
    return list;
}

bool StatusListener::listen(const QHostAddress &address)
{
    // Closing first allows listen() to be called again, for example to bind another address.
    m_socket.close();
    return m_socket.bind(address, Tav::StatusPort);
}

void StatusListener::collect()
{
    // Also covers use after close() or a failed listen(): there is nothing to read.
    if (m_socket.state() != QAbstractSocket::BoundState)
        return;
    while (m_socket.hasPendingDatagrams()) {
        const QNetworkDatagram datagram = m_socket.receiveDatagram();
        // Messages and senders are appended together, so entries with the same index belong
        // together.
        m_messages.append(QString::fromLatin1(datagram.data()));
        m_senders.append(datagram.senderAddress());
    }
}

// The count is of all messages since the last clear(), not just new ones.
bool StatusListener::waitForMessages(int count, int timeoutMs)
{
    return QTest::qWaitFor(
            [&] {
                collect();
                return m_messages.size() >= count;
            },
            timeoutMs);
}

bool StatusListener::waitForFinal(int timeoutMs)
{
    return QTest::qWaitFor(
            [&] {
                collect();
                for (const QString &message : qAsConst(m_messages)) {
                    if (Tav::Status::isFinal(message))
                        return true;
                }
                return false;
            },
            timeoutMs);
}

void StatusListener::clear()
{
    collect();
    // Collecting before clearing discards datagrams that have already arrived, so later waits see
    // only newer ones.
    m_messages.clear();
    m_senders.clear();
}
