// SPDX-FileCopyrightText: 2026 The tavServer developers
// SPDX-License-Identifier: Apache-2.0

#include "push/pushsession.h"

#include "push/hostaddress.h"
#include "push/internal/connectionracer.h"
#include "push/internal/hostlookup.h"
#include "push/internal/socketerror.h"

#include <QSocketNotifier>
#include <QTcpSocket>
#include <QTimer>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <unistd.h>

namespace Tav::Push {

namespace {

// Below this many queued bytes a session asks for the next piece.
constexpr qint64 LowWater = 512 * 1024;
// The most one sendfile() call is asked for: the socket takes what its buffer holds anyway.
constexpr qint64 MaxSendfile = 4 * 1024 * 1024;
// A piece read from the file where the kernel cannot send it.
constexpr qint64 CopyPiece = 256 * 1024;
// How often the send queue is looked at while the instrument still has bytes to take.
constexpr std::chrono::milliseconds ProgressPollInterval { 100 };
// Statuses kept while connecting: the service sends one on accept, a stranger may send more.
constexpr int MaxEarlyStatuses = 4;

QString addressKey(const QHostAddress &address)
{
    return instrumentAddress(address).toString();
}

// sendfile() to a connection the instrument reset raises SIGPIPE, which would end the process;
// as Qt does for its own writes, the signal is ignored once, and the error comes back as EPIPE.
void ignoreBrokenPipes()
{
    static const bool ignored = [] {
        struct sigaction ignore
        {
        };
        ignore.sa_handler = SIG_IGN;
        return ::sigaction(SIGPIPE, &ignore, nullptr) == 0;
    }();
    Q_UNUSED(ignored);
}

} // namespace

PushSession::PushSession(const QString &host, std::chrono::seconds timeout, QObject *parent)
    : QObject(parent)
    , m_host(host)
    , m_name(host)
    , m_timeout(timeout)
    , m_racer(new ConnectionRacer(this))
    , m_timer(new QTimer(this))
    , m_progressTimer(new QTimer(this))
{
    connect(m_racer, &ConnectionRacer::connected, this, &PushSession::on_connected);
    connect(m_racer, &ConnectionRacer::failed, this,
            [this](Outcome outcome, const OutcomeFacts &facts) { finish(outcome, facts); });
    m_timer->setSingleShot(true);
    m_timer->setInterval(timeout);
    connect(m_timer, &QTimer::timeout, this, &PushSession::on_timeout);
    m_progressTimer->setInterval(ProgressPollInterval);
    connect(m_progressTimer, &QTimer::timeout, this, &PushSession::checkProgress);
}

PushSession::~PushSession() = default;

void PushSession::resolve()
{
    if (m_state != State::Resolving || m_lookup)
        return;
    HostAndPort parts;
    QString error;
    if (!splitHostPort(m_host, &parts, &error)) {
        finish(Outcome::BadHost, facts(error));
        return;
    }
    m_name = parts.host;
    m_port = parts.port;
    const QHostAddress literal = literalAddress(m_name);
    if (!literal.isNull()) {
        m_candidates = { literal };
        m_state = State::Waiting;
        return;
    }
    m_lookup = new HostLookup(this);
    connect(m_lookup, &HostLookup::finished, this, &PushSession::on_lookedUp);
    m_timer->start();
    m_lookup->lookUp(m_name);
}

void PushSession::on_lookedUp(const QList<QHostAddress> &addresses, const QString &error)
{
    if (m_state != State::Resolving)
        return;
    m_timer->stop();
    if (addresses.isEmpty()) {
        finish(Outcome::NameNotFound, facts(error));
        return;
    }
    m_candidates = ConnectionRacer::interleaved(addresses);
    m_state = State::Waiting;
    emit stateChanged();
    emit resolved();
}

void PushSession::dropCandidate(const QHostAddress &address)
{
    const QString key = addressKey(address);
    for (int i = m_candidates.size() - 1; i >= 0; --i) {
        if (addressKey(m_candidates.at(i)) == key)
            m_candidates.removeAt(i);
    }
}

QHostAddress PushSession::address() const
{
    if (!m_address.isNull())
        return m_address;
    return m_candidates.isEmpty() ? QHostAddress() : instrumentAddress(m_candidates.first());
}

void PushSession::start()
{
    if (m_state != State::Waiting)
        return;
    // A host that waited for its turn counts from now.
    m_sinceStart.start();
    m_state = State::Connecting;
    emit stateChanged();
    m_racer->start(m_candidates, m_port, m_timeout);
}

void PushSession::on_connected(QTcpSocket *socket)
{
    if (m_state != State::Connecting) {
        socket->deleteLater();
        return;
    }
    m_socket = socket;
    m_socket->setParent(this);
    connect(m_socket, &QTcpSocket::bytesWritten, this, &PushSession::on_bytesWritten);
    connect(m_socket, &QAbstractSocket::errorOccurred, this, &PushSession::on_errorOccurred);
    m_address = instrumentAddress(m_socket->peerAddress());
    m_state = State::Ready;
    const QVector<Status> early = m_early;
    m_early.clear();
    for (const Status &status : early) {
        if (!isFinished())
            handleStatus(status.from, status.port, status.text);
    }
    if (!isFinished())
        emit ready();
}

void PushSession::sendFile(int descriptor, qint64 end)
{
    if (!acceptsPieces() || end <= m_fileEnd)
        return;
    startSending();
    m_file = descriptor;
    m_fileEnd = end;
    if (!m_writable || !m_writable->isEnabled())
        sendFromFile();
}

void PushSession::sendFromFile()
{
    if (m_writable)
        m_writable->setEnabled(false);
    if (!acceptsPieces() || m_file < 0)
        return;
    if (m_copyFile) {
        copyFromFile();
        return;
    }
    ignoreBrokenPipes();
    const int socket = int(m_socket->socketDescriptor());
    qint64 sent = 0;
    while (m_fileOffset < m_fileEnd) {
        off_t from = m_fileOffset;
        const ssize_t n = ::sendfile(socket, m_file, &from,
                                     size_t(qMin<qint64>(m_fileEnd - m_fileOffset, MaxSendfile)));
        if (n > 0) {
            m_fileOffset += n;
            sent += n;
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (!m_writable) {
                m_writable = new QSocketNotifier(socket, QSocketNotifier::Write, this);
                connect(m_writable, &QSocketNotifier::activated, this, &PushSession::sendFromFile);
            }
            m_writable->setEnabled(true);
            break;
        }
        if (n < 0 && sent == 0 && m_fileOffset == 0 && (errno == EINVAL || errno == ENOSYS)) {
            // The file system cannot hand its pages to a socket.
            m_copyFile = true;
            copyFromFile();
            return;
        }
        if (n == 0 || errno == EIO) {
            emit fileUnreadable(n == 0 ? 0 : errno);
            return;
        }
        // Worded as when Qt's own writes meet the break.
        connectionBroke(errno == ECONNRESET || errno == EPIPE
                                ? QStringLiteral("reset")
                                : QString::fromLocal8Bit(std::strerror(errno)).toLower());
        return;
    }
    if (sent > 0)
        on_bytesWritten(sent);
    else if (m_fileOffset >= m_fileEnd && m_noMorePieces)
        closeSendingSide();
}

void PushSession::copyFromFile()
{
    while (m_fileOffset < m_fileEnd && m_socket->bytesToWrite() < LowWater) {
        QByteArray piece(int(qMin<qint64>(m_fileEnd - m_fileOffset, CopyPiece)), Qt::Uninitialized);
        const ssize_t n = ::pread(m_file, piece.data(), size_t(piece.size()), m_fileOffset);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            emit fileUnreadable(n == 0 ? 0 : errno);
            return;
        }
        piece.truncate(int(n));
        m_fileOffset += n;
        m_socket->write(piece);
    }
}

void PushSession::startSending()
{
    if (m_state != State::Ready)
        return;
    m_state = State::Sending;
    m_sinceSending.start();
    m_sinceProgress.start();
    m_progressTimer->start();
    emit stateChanged();
}

void PushSession::finishSending()
{
    if (!acceptsPieces())
        return;
    m_noMorePieces = true;
    startSending();
    if (bytesToWrite() == 0)
        closeSendingSide();
}

qint64 PushSession::bytesToWrite() const
{
    return m_socket && acceptsPieces() ? m_socket->bytesToWrite() + (m_fileEnd - m_fileOffset) : 0;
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
    if (m_copyFile)
        copyFromFile();
    if (m_noMorePieces && bytesToWrite() == 0)
        closeSendingSide();
    else if (bytesToWrite() < LowWater)
        emit drained();
}

void PushSession::closeSendingSide()
{
    if (m_writable)
        m_writable->setEnabled(false);
    // Only our side: the end of the stream is the end of the package, and the service may still
    // be reading what the network holds.
    ::shutdown(int(m_socket->socketDescriptor()), SHUT_WR);
    m_closedSendingSide = true;
    m_state = State::AwaitingFinal;
    emit stateChanged();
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
    const bool instrumentOwesBytes
            = pending > 0 || m_socket->bytesToWrite() > 0 || m_fileOffset < m_fileEnd;
    if (!instrumentOwesBytes && !m_closedSendingSide)
        m_sinceProgress.restart();
    else if (std::chrono::milliseconds(m_sinceProgress.elapsed()) >= m_timeout)
        finish(Outcome::Stalled, waitedFacts());
}

void PushSession::delivered()
{
    m_delivered = true;
    m_bytesTaken = m_bytesSent;
    m_progressTimer->stop();
    m_timer->start(m_timeout);
}

void PushSession::connectionBroke(const QString &reason)
{
    // What the instrument acknowledged up to the break tells a busy service from a broken push.
    checkProgress();
    if (m_state == State::Finished || m_delivered)
        return;
    if (!reason.isEmpty())
        m_brokenReason = reason;
    else if (m_socket->error() == QAbstractSocket::RemoteHostClosedError)
        m_brokenReason = QStringLiteral("reset");
    else
        m_brokenReason = socketErrorText(*m_socket);
    if (m_writable)
        m_writable->setEnabled(false);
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
    case State::Waiting:
    case State::Connecting:
    case State::Finished:
        return;
    }
}

void PushSession::on_timeout()
{
    switch (m_state) {
    case State::Resolving:
        finish(Outcome::NameNotFound, waitedFacts());
        return;
    case State::AwaitingFinal:
        if (m_inGrace && !m_heardStatus) {
            // Refused means that nothing was taken; once the instrument took bytes, a reset is
            // a broken connection, whether or not its "Connected..." got through.
            if (m_bytesTaken > 0)
                finish(Outcome::ConnectionBroke, facts(m_brokenReason));
            else
                finish(Outcome::Busy, facts(QString()));
        } else if (!m_brokenReason.isEmpty()) {
            finish(Outcome::ConnectionBroke, facts(m_brokenReason));
        } else {
            finish(Outcome::NoFinalStatus, waitedFacts());
        }
        return;
    case State::Waiting:
    case State::Connecting:
    case State::Ready:
    case State::Sending:
    case State::Finished:
        return;
    }
}

void PushSession::handleStatus(const QHostAddress &from, quint16 port, const QString &text)
{
    switch (m_state) {
    case State::Resolving:
    case State::Waiting:
    case State::Finished:
        return;
    case State::Connecting:
        if (m_early.size() < MaxEarlyStatuses)
            m_early.append({ from, port, text });
        return;
    case State::Ready:
    case State::Sending:
    case State::AwaitingFinal:
        if (addressKey(from) == m_address.toString())
            acceptStatus(port, text);
        return;
    }
}

void PushSession::acceptStatus(quint16 port, const QString &text)
{
    if (m_statusPort == 0) {
        m_statusPort = port;
    } else if (port != m_statusPort) {
        // Another process of the instrument, or anyone who can send as its address, speaks for
        // this push too: no status can be trusted now, a final one least of all.
        finish(Outcome::TwoSenders, facts(QString()));
        return;
    }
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
    m_finalStatus = text;
    // The service decides only once it has read to the end of the stream: an answer before that
    // is about a package it never had whole.
    if (!m_brokenReason.isEmpty()) {
        finish(Outcome::ConnectionBroke, facts(m_brokenReason));
        return;
    }
    if (!m_closedSendingSide) {
        finish(Outcome::AnsweredEarly, facts(QString()));
        return;
    }
    // Its answer says it read the whole stream, though the send queue may not have shown it yet.
    m_bytesTaken = m_bytesSent;
    finish(outcomeOfFinalStatus(text), facts(QString()));
}

void PushSession::abort(Outcome outcome, const QString &detail)
{
    finish(outcome, facts(detail));
}

void PushSession::cancel()
{
    if (isFinished())
        return;
    m_cancelled = true;
    if (m_socket && m_socket->socketDescriptor() >= 0) {
        // A reset, not an orderly close: the kernel drops what it still holds for the
        // instrument instead of delivering it, the end of a package perhaps.
        const linger reset { 1, 0 };
        ::setsockopt(int(m_socket->socketDescriptor()), SOL_SOCKET, SO_LINGER, &reset,
                     sizeof reset);
    }
    finish(Outcome::Cancelled, facts(QString()));
}

OutcomeFacts PushSession::facts(const QString &detail) const
{
    OutcomeFacts facts;
    facts.bytesTaken = m_bytesTaken;
    facts.address = !m_address.isNull() ? m_address.toString() : m_racer->lastFailedAddress();
    facts.detail = detail;
    return facts;
}

OutcomeFacts PushSession::waitedFacts() const
{
    OutcomeFacts waited = facts(QString());
    waited.secondsWaited = int(m_timeout.count());
    return waited;
}

void PushSession::finish(Outcome outcome, const OutcomeFacts &facts)
{
    if (m_state == State::Finished)
        return;
    m_state = State::Finished;
    m_finishedAfterMs = m_sinceStart.isValid() ? m_sinceStart.elapsed() : 0;
    m_result.outcome = outcome;
    m_result.finalStatus = m_finalStatus;
    m_result.facts = facts;
    m_timer->stop();
    m_progressTimer->stop();
    // Before the socket's descriptor goes.
    delete m_writable;
    m_writable = nullptr;
    if (m_lookup)
        m_lookup->abandon();
    m_racer->abandon();
    m_early.clear();
    if (m_socket)
        m_socket->abort();
    emit finished();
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
