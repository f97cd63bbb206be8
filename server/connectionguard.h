// SPDX-FileCopyrightText: 2026 The tavServer developers
// SPDX-License-Identifier: Apache-2.0

#pragma once

#include <QObject>

#include <chrono>

class QTcpSocket;
class QTimer;

// Ends an upload whose sender is gone or stuck, the way any broken connection ends: TCP keepalive
// lets the system find a peer that vanished, and a watchdog shuts a connection down that has been
// silent for silenceLimit. Only the sender's silence counts: while bytes wait unread, the service
// was busy, not the sender silent. Either way the socket reports an error and the upload ends
// through it. Lives as a child of the socket it guards.
class ConnectionGuard : public QObject
{
    Q_OBJECT

public:
    ConnectionGuard(QTcpSocket *socket, std::chrono::milliseconds silenceLimit);

private:
    void restartWatchdog();
    void endSilentConnection();

    QTcpSocket *m_socket = nullptr;
    QTimer *m_watchdog = nullptr;
};
