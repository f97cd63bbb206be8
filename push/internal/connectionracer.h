// SPDX-FileCopyrightText: 2026 The tavServer developers
// SPDX-License-Identifier: Apache-2.0

#pragma once

#ifndef TAV_PUSH_INTERNALS
#error "An internal header of the push engine; front ends include the headers of push/ only"
#endif

#include "push/outcome.h"

#include <QHash>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QString>
#include <QVector>

#include <chrono>

class QTcpSocket;
class QTimer;

namespace Tav::Push {

// Connects to one of a host's addresses: they are tried in turn, each next one given a head start
// while the ones before it are still trying (RFC 8305), and the first to connect wins; the others
// are closed. Ends in connected() or failed(), once, unless abandoned first.
class ConnectionRacer : public QObject
{
    Q_OBJECT

public:
    // The head start of each attempt over the next (RFC 8305's Connection Attempt Delay).
    static constexpr std::chrono::milliseconds AttemptDelay { 250 };

    explicit ConnectionRacer(QObject *parent = nullptr);
    ~ConnectionRacer() override;

    // The addresses in the resolver's order, the two families taking turns from the family of
    // the first (RFC 8305, section 4): the order to race them in.
    static QList<QHostAddress> interleaved(const QList<QHostAddress> &addresses);

    // Starts trying the addresses, in the order given, at the port; the race fails when no
    // attempt has connected within the timeout. Only once. An address that fails at once (no
    // route) fails within the call, so the race may end before this returns.
    void start(const QList<QHostAddress> &addresses, quint16 port, std::chrono::seconds timeout);
    // Closes every attempt; no signal follows.
    void abandon();
    // The address of the attempt that failed last; empty while none has.
    QString lastFailedAddress() const { return m_lastFailedAddress; }

signals:
    // The winner, connected: the receiver owns it now (it has no parent).
    void connected(QTcpSocket *socket);
    // No attempt connected: Refused when an address refused (a machine where no service
    // listens says more than an address that could not be reached), else Unreachable with the
    // system's words for the last failure, or with the seconds waited when the timeout passed.
    // facts.address is the address of the attempt that failed last, if one did.
    void failed(Tav::Push::Outcome outcome, const Tav::Push::OutcomeFacts &facts);

private:
    void startNextAttempt();
    void on_attemptConnected(QTcpSocket *attempt);
    void on_attemptFailed(QTcpSocket *attempt);
    void on_timeout();
    // Closes the attempts but the winner, if any, and stops the race.
    void endAttempts(QTcpSocket *winner);

    QList<QHostAddress> m_addresses;
    quint16 m_port = 0;
    std::chrono::seconds m_timeout { 0 };
    bool m_started = false;
    bool m_running = false;
    // The next address to try, and the attempts still trying.
    int m_next = 0;
    QVector<QTcpSocket *> m_attempts;
    QHash<QTcpSocket *, QHostAddress> m_attemptAddresses;
    bool m_anyRefused = false;
    QString m_lastError;
    QString m_lastFailedAddress;
    QTimer *m_attemptTimer = nullptr;
    QTimer *m_timeoutTimer = nullptr;
};

} // namespace Tav::Push
