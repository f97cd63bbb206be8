// SPDX-FileCopyrightText: 2026 The tavServer developers
// SPDX-License-Identifier: Apache-2.0

#include "push/internal/connectionracer.h"

#include "push/internal/socketerror.h"

#include <QTcpSocket>
#include <QTimer>

namespace Tav::Push {

namespace {

// Attempts trying at once; each holds a descriptor.
constexpr int MaxAttemptsAtOnce = 2;

// The cause of an attempt's failure: "connection refused", "network unreachable".
QString attemptError(const QTcpSocket &attempt)
{
    // Refused and timed-out attempts get short texts; other errors get socketErrorText().
    switch (attempt.error()) {
    case QAbstractSocket::ConnectionRefusedError:
        return QStringLiteral("connection refused");
    case QAbstractSocket::SocketTimeoutError:
        return QStringLiteral("connection timed out");
    default:
        return socketErrorText(attempt);
    }
}

void closeAttempt(QTcpSocket *attempt, QObject *owner)
{
    // Disconnecting first means nothing the abort raises reaches the racer's slots. deleteLater()
    // lets this run inside the socket's own signal.
    attempt->disconnect(owner);
    attempt->abort();
    attempt->deleteLater();
}

} // namespace

ConnectionRacer::ConnectionRacer(QObject *parent)
    : QObject(parent)
    , m_attemptTimer(new QTimer(this))
    , m_timeoutTimer(new QTimer(this))
{
    m_attemptTimer->setSingleShot(true);
    m_attemptTimer->setInterval(AttemptDelay);
    // Each time the timer fires, the next address gets its turn: a slow address delays the next
    // one by AttemptDelay at most.
    connect(m_attemptTimer, &QTimer::timeout, this, &ConnectionRacer::startNextAttempt);
    m_timeoutTimer->setSingleShot(true);
    connect(m_timeoutTimer, &QTimer::timeout, this, &ConnectionRacer::on_timeout);
}

ConnectionRacer::~ConnectionRacer() = default;

QList<QHostAddress> ConnectionRacer::interleaved(const QList<QHostAddress> &addresses)
{
    // Addresses are grouped by the protocol of the first one and then alternated: [A4, B4, C6]
    // gives A4, C6, B4.
    if (addresses.isEmpty())
        return addresses;
    const auto protocol = addresses.first().protocol();
    QList<QHostAddress> first;
    QList<QHostAddress> second;
    for (const QHostAddress &address : addresses)
        (address.protocol() == protocol ? first : second).append(address);
    QList<QHostAddress> order;
    for (int i = 0; i < qMax(first.size(), second.size()); ++i) {
        if (i < first.size())
            order.append(first.at(i));
        if (i < second.size())
            order.append(second.at(i));
    }
    return order;
}

void ConnectionRacer::start(const QList<QHostAddress> &addresses, quint16 port,
                            std::chrono::seconds timeout)
{
    // The racer runs only once: any later start() is ignored, even after it has finished.
    if (m_started)
        return;
    m_started = true;
    m_addresses = addresses;
    m_port = port;
    m_timeout = timeout;
    m_running = true;
    // One deadline covers all attempts together, not each one.
    m_timeoutTimer->start(timeout);
    startNextAttempt();
}

void ConnectionRacer::abandon()
{
    endAttempts(nullptr);
}

void ConnectionRacer::startNextAttempt()
{
    if (!m_running || m_next >= m_addresses.size())
        return;
    // With two attempts open, the timer tries again after AttemptDelay instead of opening a third.
    if (m_attempts.size() >= MaxAttemptsAtOnce) {
        m_attemptTimer->start();
        return;
    }
    auto *attempt = new QTcpSocket(this);
    m_attempts.append(attempt);
    connect(attempt, &QTcpSocket::connected, this,
            [this, attempt] { on_attemptConnected(attempt); });
    connect(attempt, &QAbstractSocket::errorOccurred, this,
            [this, attempt] { on_attemptFailed(attempt); });
    m_attemptAddresses.insert(attempt, m_addresses.at(m_next));
    attempt->connectToHost(m_addresses.at(m_next++), m_port);
    // The timer runs only while addresses remain, so the last attempt gets no follow-up.
    if (m_next < m_addresses.size())
        m_attemptTimer->start();
}

void ConnectionRacer::on_attemptFailed(QTcpSocket *attempt)
{
    // Ignores signals from attempts already closed or from a race already ended.
    if (!m_running || !m_attempts.contains(attempt))
        return;
    m_attempts.removeOne(attempt);
    // The race reports Refused if any attempt was refused, even when the last failure was of
    // another kind.
    m_anyRefused = m_anyRefused || attempt->error() == QAbstractSocket::ConnectionRefusedError;
    m_lastError = attemptError(*attempt);
    m_lastFailedAddress = m_attemptAddresses.take(attempt).toString();
    closeAttempt(attempt, this);
    if (m_next < m_addresses.size()) {
        // A failed attempt hands its head start on to the next address at once.
        m_attemptTimer->stop();
        startNextAttempt();
        return;
    }
    // Attempts still open decide the outcome.
    if (!m_attempts.isEmpty())
        return;
    endAttempts(nullptr);
    OutcomeFacts facts;
    facts.address = m_lastFailedAddress;
    if (m_anyRefused) {
        emit failed(Outcome::Refused, facts);
    } else {
        facts.detail = m_lastError;
        emit failed(Outcome::Unreachable, facts);
    }
}

void ConnectionRacer::on_attemptConnected(QTcpSocket *attempt)
{
    if (!m_running || !m_attempts.contains(attempt))
        return;
    // Passing the winner keeps it open while every other attempt is closed.
    endAttempts(attempt);
    attempt->disconnect(this);
    // The socket leaves the racer's ownership, so the receiver of connected() must own and delete
    // it.
    attempt->setParent(nullptr);
    emit connected(attempt);
}

void ConnectionRacer::on_timeout()
{
    if (!m_running)
        return;
    endAttempts(nullptr);
    OutcomeFacts facts;
    facts.secondsWaited = int(m_timeout.count());
    // The address is empty when the deadline passes before any attempt has failed.
    facts.address = m_lastFailedAddress;
    emit failed(Outcome::Unreachable, facts);
}

void ConnectionRacer::endAttempts(QTcpSocket *winner)
{
    // With m_running false, late signals and timer ticks find nothing to do.
    m_running = false;
    m_attemptTimer->stop();
    m_timeoutTimer->stop();
    for (QTcpSocket *attempt : qAsConst(m_attempts)) {
        if (attempt != winner)
            closeAttempt(attempt, this);
    }
    m_attempts.clear();
    m_attemptAddresses.clear();
}

} // namespace Tav::Push
