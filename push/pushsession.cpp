// SPDX-FileCopyrightText: 2026 The tavServer developers
// SPDX-License-Identifier: Apache-2.0

#include "pushsession.h"

#include "statusreceiver.h"
#include "tavconstants.h"

#include <QHostInfo>
#include <QTcpSocket>
#include <QTimer>

#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

namespace Tav::Push {

namespace {

// Below this many queued bytes a session asks for the next piece.
constexpr qint64 LowWater = 512 * 1024;
// How often the send queue is looked at while the instrument still has bytes to take.
constexpr std::chrono::milliseconds ProgressPollInterval { 100 };

} // namespace

PushSession::PushSession(const QString &host, std::chrono::seconds timeout, QObject *parent)
    : QObject(parent)
    , m_host(host)
    , m_timeout(timeout)
    , m_timer(new QTimer(this))
    , m_progressTimer(new QTimer(this))
{
    m_timer->setSingleShot(true);
    m_timer->setInterval(timeout);
    connect(m_timer, &QTimer::timeout, this, &PushSession::on_timeout);
    m_progressTimer->setInterval(ProgressPollInterval);
    connect(m_progressTimer, &QTimer::timeout, this, &PushSession::checkProgress);
}

bool PushSession::resolve()
{
    m_sinceStart.start();
    QString literal = m_host;
    if (literal.startsWith(QLatin1Char('[')) && literal.endsWith(QLatin1Char(']')))
        literal = literal.mid(1, literal.size() - 2);
    QHostAddress address(literal);
    if (address.isNull()) {
        const QHostInfo info = QHostInfo::fromName(m_host);
        if (info.error() != QHostInfo::NoError || info.addresses().isEmpty()) {
            finish(ExitCode::NetworkError, QLatin1String("host not found: ") + info.errorString());
            return false;
        }
        address = info.addresses().constFirst();
    }
    m_target = address;
    m_address = StatusReceiver::normalised(address);
    return true;
}

void PushSession::start()
{
    if (m_state != State::Resolving)
        return;
    // A host that waited for its turn counts from now.
    m_sinceStart.start();
    m_timer->start();
    connectTo(m_target);
}

void PushSession::connectTo(const QHostAddress &address)
{
    m_state = State::Connecting;
    m_socket = new QTcpSocket(this);
    connect(m_socket, &QTcpSocket::connected, this, &PushSession::on_connected);
    connect(m_socket, &QTcpSocket::bytesWritten, this, &PushSession::on_bytesWritten);
    connect(m_socket, &QAbstractSocket::errorOccurred, this, &PushSession::on_errorOccurred);
    m_socket->connectToHost(address, Tav::UploadPort);
}

void PushSession::on_connected()
{
    if (m_state != State::Connecting)
        return;
    m_timer->stop();
    m_state = State::Ready;
    emit ready();
}

void PushSession::write(const QByteArray &piece)
{
    if (!acceptsPieces())
        return;
    startSending();
    m_socket->write(piece);
}

void PushSession::startSending()
{
    if (m_state != State::Ready)
        return;
    m_state = State::Sending;
    m_sinceSending.start();
    m_sinceProgress.start();
    m_progressTimer->start();
}

void PushSession::finishSending()
{
    if (!acceptsPieces())
        return;
    m_noMorePieces = true;
    startSending();
    if (m_socket->bytesToWrite() == 0)
        closeSendingSide();
}

qint64 PushSession::bytesToWrite() const
{
    return m_socket && acceptsPieces() ? m_socket->bytesToWrite() : 0;
}

void PushSession::on_bytesWritten(qint64 bytes)
{
    m_bytesSent += bytes;
    checkProgress();
    if (m_state == State::Finished)
        return;
    emit bytesSentChanged();
    if (m_state != State::Sending)
        return;
    if (m_noMorePieces && m_socket->bytesToWrite() == 0)
        closeSendingSide();
    else if (m_socket->bytesToWrite() < LowWater)
        emit drained();
}

void PushSession::closeSendingSide()
{
    // Only our side: the end of the stream is the end of the package, and the service may still
    // be reading what the network holds.
    ::shutdown(int(m_socket->socketDescriptor()), SHUT_WR);
    m_closedSendingSide = true;
    m_state = State::AwaitingFinal;
    checkProgress();
}

qint64 PushSession::unacknowledged() const
{
    const qintptr descriptor = m_socket ? m_socket->socketDescriptor() : -1;
    int pending = 0;
    if (descriptor < 0 || ::ioctl(int(descriptor), SIOCOUTQ, &pending) != 0)
        return -1;
    return pending;
}

void PushSession::checkProgress()
{
    if (m_state != State::Sending && !(m_state == State::AwaitingFinal && !m_delivered))
        return;
    if (!m_brokenReason.isEmpty())
        return;
    const qint64 pending = unacknowledged();
    if (pending >= 0) {
        const qint64 taken = m_bytesSent - pending;
        if (taken > m_bytesTaken) {
            m_bytesTaken = taken;
            m_sinceProgress.restart();
        }
        // The queue counts the end of the stream too: empty, the instrument has it all.
        if (m_closedSendingSide && pending == 0) {
            delivered();
            return;
        }
    }
    // Waiting for the next piece of the package is not the instrument's stall.
    const bool instrumentOwesBytes = pending > 0 || m_socket->bytesToWrite() > 0;
    if (!instrumentOwesBytes && !m_closedSendingSide)
        m_sinceProgress.restart();
    else if (std::chrono::milliseconds(m_sinceProgress.elapsed()) >= m_timeout)
        finish(ExitCode::Timeout,
               QStringLiteral("no progress for %1 s: the instrument took no byte of the package "
                              "(--timeout)")
                       .arg(m_timeout.count()));
}

void PushSession::delivered()
{
    m_delivered = true;
    m_progressTimer->stop();
    m_timer->start(m_timeout);
}

void PushSession::connectionBroke()
{
    // What the instrument acknowledged up to the break tells a busy service from a broken push.
    checkProgress();
    if (m_state == State::Finished || m_delivered)
        return;
    m_brokenReason
            = QLatin1String("the connection broke while sending: ") + m_socket->errorString();
    m_progressTimer->stop();
    m_state = State::AwaitingFinal;
    // The service still reports what it made of the bytes it got, so wait for that.
    m_inGrace = !m_heardStatus;
    if (m_inGrace)
        m_timer->start(Tav::SenderTiming::BrokenConnectionGrace);
    else
        m_timer->start(m_timeout);
    emit drained();
}

void PushSession::on_errorOccurred()
{
    const QAbstractSocket::SocketError error = m_socket->error();
    switch (m_state) {
    case State::Connecting:
        if (error == QAbstractSocket::ConnectionRefusedError)
            finish(ExitCode::Refused, explanation(ExitCode::Refused));
        else
            finish(ExitCode::NetworkError, m_socket->errorString());
        return;
    case State::Ready:
    case State::Sending:
        connectionBroke();
        return;
    case State::AwaitingFinal:
        // The service closing its side after the upload is the normal course; it reads to the
        // end of our stream before it does.
        if (m_delivered || !m_brokenReason.isEmpty())
            return;
        if (error == QAbstractSocket::RemoteHostClosedError)
            delivered();
        else
            connectionBroke();
        return;
    case State::Resolving:
    case State::Finished:
        return;
    }
}

void PushSession::on_timeout()
{
    switch (m_state) {
    case State::Resolving:
    case State::Connecting:
        finish(ExitCode::NetworkError,
               QStringLiteral("no connection within %1 s").arg(m_timeout.count()));
        return;
    case State::AwaitingFinal:
        if (m_inGrace && !m_heardStatus) {
            // Refused means that nothing was taken; once the instrument took bytes, a reset is
            // a broken connection, whether or not its "Connected..." got through.
            if (m_bytesTaken > 0)
                finish(ExitCode::NetworkError,
                       m_brokenReason
                               + QStringLiteral(" (the instrument had taken %1 bytes)")
                                         .arg(m_bytesTaken));
            else
                finish(ExitCode::Refused,
                       QStringLiteral("connection dropped before the service took it: it is "
                                      "busy with another sender"));
        } else if (!m_brokenReason.isEmpty()) {
            finish(ExitCode::NetworkError, m_brokenReason);
        } else {
            finish(ExitCode::Timeout,
                   QStringLiteral("no final status within %1 s after the instrument took the "
                                  "whole package")
                           .arg(m_timeout.count()));
        }
        return;
    case State::Ready:
    case State::Sending:
    case State::Finished:
        return;
    }
}

bool PushSession::matches(const QHostAddress &sender) const
{
    return !m_address.isNull() && sender == m_address;
}

void PushSession::handleStatus(const QString &text)
{
    if (m_state == State::Finished || m_state == State::Resolving)
        return;
    const bool final = Tav::Status::isFinal(text);
    // A repeated status says nothing new; shown once, it costs nothing however often it comes.
    if (!final && m_heardStatus && text == m_lastStatus)
        return;
    m_heardStatus = true;
    m_lastStatus = text;
    if (m_inGrace) {
        m_inGrace = false;
        m_timer->start(m_timeout);
    }
    emit statusReceived(text);
    if (!final)
        return;
    // The service decides only once it has read to the end of the stream: an answer before that
    // is about a package it never had whole.
    if (!m_brokenReason.isEmpty())
        finish(ExitCode::NetworkError,
               m_brokenReason + QLatin1String("; the instrument answered: ") + text);
    else if (!m_closedSendingSide)
        finish(ExitCode::NetworkError,
               QLatin1String("the instrument answered before it had the whole package: ") + text);
    else
        finish(outcomeOfStatus(text), text);
}

void PushSession::abort(ExitCode outcome, const QString &detail)
{
    finish(outcome, detail);
}

void PushSession::finish(ExitCode outcome, const QString &text)
{
    if (m_state == State::Finished)
        return;
    m_state = State::Finished;
    m_finishedAfterMs = m_sinceStart.isValid() ? m_sinceStart.elapsed() : 0;
    m_outcome = outcome;
    m_finalText = text;
    m_timer->stop();
    m_progressTimer->stop();
    if (m_socket)
        m_socket->abort();
    emit finished();
}

QString PushSession::summaryText() const
{
    const QString name = label(m_outcome);
    return name.isEmpty() ? m_finalText : name;
}

double PushSession::seconds() const
{
    if (m_finishedAfterMs >= 0)
        return double(m_finishedAfterMs) / 1000.0;
    return m_sinceStart.isValid() ? double(m_sinceStart.elapsed()) / 1000.0 : 0.0;
}

double PushSession::rate() const
{
    if (!m_sinceSending.isValid() || m_sinceSending.elapsed() <= 0)
        return 0.0;
    return double(m_bytesSent) * 1000.0 / double(m_sinceSending.elapsed());
}

} // namespace Tav::Push
