/*
 * Drives one upload to one host as a state machine: resolve() fixes the address, start() connects
 * to the upload port, and write() and finishSending() stream the package while drained() asks the
 * caller for more. handleStatus() takes in status texts that some other receiver has matched to
 * this host through matches(). A single single-shot timer guards three waits: the connection, the
 * wait for a final status after our sending side is closed, and a short grace after a broken
 * connection. The state at the moment the timer fires decides which wait has ended. finish() is
 * the only way into Finished: it records outcome, text and elapsed time, stops the timer, aborts
 * the socket and emits finished() at most once. start() does nothing unless the state is still
 * Resolving.
 */
#include "pushsession.h"

#include "statusreceiver.h"
#include "tavconstants.h"

#include <QHostInfo>
#include <QTcpSocket>
#include <QTimer>

#include <sys/socket.h>

namespace TavSend {

namespace {

// Below this many queued bytes a session asks for the next piece.
constexpr qint64 LowWater = 512 * 1024;
// How long a connection that broke before any status may still hear from the service.
constexpr int GraceMs = 2000;

// A status counts as final unless it is Connected or Updating, so any unknown text also ends the
// session.
bool isFinal(const QString &text)
{
    return text != QLatin1String(Tav::Status::Connected)
            && text != QLatin1String(Tav::Status::Updating);
}

} // namespace

PushSession::PushSession(const QString &host, int timeoutSeconds, QObject *parent)
    : QObject(parent)
    , m_host(host)
    , m_timeoutSeconds(timeoutSeconds)
    , m_timer(new QTimer(this))
{
    m_timer->setSingleShot(true);
    m_timer->setInterval(timeoutSeconds * 1000);
    connect(m_timer, &QTimer::timeout, this, &PushSession::on_timeout);
}

bool PushSession::resolve()
{
    // Started here so that a failed lookup still has a duration; start() restarts it for hosts
    // that go on.
    m_sinceStart.start();
    QString literal = m_host;
    // A bracketed IPv6 literal such as [::1] is unwrapped so QHostAddress can parse it; anything
    // it still cannot parse is looked up by name, which blocks until the lookup ends.
    if (literal.startsWith(QLatin1Char('[')) && literal.endsWith(QLatin1Char(']')))
        literal = literal.mid(1, literal.size() - 2);
    QHostAddress address(literal);
    if (address.isNull()) {
        const QHostInfo info = QHostInfo::fromName(m_host);
        if (info.error() != QHostInfo::NoError || info.addresses().isEmpty()) {
            finish(ExitCode::NetworkError, QLatin1String("host not found: ") + info.errorString());
            return false;
        }
        // Only the first of the resolved addresses is ever tried.
        address = info.addresses().constFirst();
    }
    m_target = address;
    // m_address is the normalised form that matches() compares status senders against, kept apart
    // from m_target, which is the address connected to.
    m_address = StatusReceiver::normalised(address);
    return true;
}

void PushSession::start()
{
    if (m_state != State::Resolving)
        return;
    // A host that waited for its turn counts from now.
    m_sinceStart.start();
    // Here the timer bounds the connection attempt; on_connected() stops it.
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
    // Between connecting and closing the sending side no timer runs, so a slow upload is never cut
    // off for taking long.
    m_timer->stop();
    m_state = State::Ready;
    emit ready();
}

void PushSession::write(const QByteArray &piece)
{
    if (!acceptsPieces())
        return;
    // The first piece, or finishSending() with no piece at all, moves Ready to Sending and starts
    // the clock that rate() divides by.
    if (m_state == State::Ready) {
        m_state = State::Sending;
        m_sinceSending.start();
    }
    m_socket->write(piece);
}

void PushSession::finishSending()
{
    if (!acceptsPieces())
        return;
    m_noMorePieces = true;
    if (m_state == State::Ready) {
        m_state = State::Sending;
        m_sinceSending.start();
    }
    // With nothing queued no further bytesWritten will arrive to close the side, so it is closed
    // here.
    if (m_socket->bytesToWrite() == 0)
        closeSendingSide();
}

qint64 PushSession::bytesToWrite() const
{
    // Zero when there is no socket or pieces are no longer taken, so a caller pacing on it does
    // not wait on a finished session.
    return m_socket && acceptsPieces() ? m_socket->bytesToWrite() : 0;
}

void PushSession::on_bytesWritten(qint64 bytes)
{
    // Counted in every state, so bytesSent reflects what left the socket even after sending ended.
    m_bytesSent += bytes;
    emit bytesSentChanged();
    if (m_state != State::Sending)
        return;
    // After the last piece, an empty queue closes our side; otherwise a queue below LowWater (512
    // KiB), say 300 KiB, emits drained() to ask for the next piece.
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
    // restart() with no argument uses the constructor's interval, timeoutSeconds, now as the wait
    // for a final status.
    m_state = State::AwaitingFinal;
    m_timer->start();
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
        // The service still reports what it made of the bytes it got, so wait for that. A
        // connection dropped before any report was never taken: it was still queued when the
        // service began serving another sender.
        m_brokenReason
                = QLatin1String("the connection broke while sending: ") + m_socket->errorString();
        m_state = State::AwaitingFinal;
        // The grace applies only when no status has come yet; a status already heard means the
        // service took the upload, so the full timeout waits for its final word.
        m_inGrace = m_statuses.isEmpty();
        m_timer->start(m_inGrace ? GraceMs : m_timeoutSeconds * 1000);
        // Wakes a caller waiting for room to send, which now finds the session in AwaitingFinal.
        emit drained();
        return;
    case State::Resolving:
    case State::AwaitingFinal:
    case State::Finished:
        // The service closing its side after the upload is the normal course.
        return;
    }
}

void PushSession::on_timeout()
{
    switch (m_state) {
    case State::Resolving:
    case State::Connecting:
        finish(ExitCode::NetworkError,
               QStringLiteral("no connection within %1 s").arg(m_timeoutSeconds));
        return;
    case State::AwaitingFinal:
        // Three outcomes: silence through the grace means the service never took us; a break after
        // a status reports the break; otherwise the close went unanswered.
        if (m_inGrace && m_statuses.isEmpty())
            finish(ExitCode::Refused,
                   QStringLiteral("connection dropped before the service took it: it is busy "
                                  "with another sender"));
        else if (!m_brokenReason.isEmpty())
            finish(ExitCode::NetworkError, m_brokenReason);
        else
            finish(ExitCode::Timeout,
                   QStringLiteral("no final status within %1 s after the close")
                           .arg(m_timeoutSeconds));
        return;
    case State::Ready:
    case State::Sending:
    case State::Finished:
        return;
    }
}

bool PushSession::matches(const QHostAddress &sender) const
{
    // A session whose address never resolved matches no sender.
    return !m_address.isNull() && sender == m_address;
}

void PushSession::handleStatus(const QString &text)
{
    // Statuses are ignored before start() and after the end, so a late report cannot change a
    // recorded outcome.
    if (m_state == State::Finished || m_state == State::Resolving)
        return;
    m_statuses.append(text);
    // The first status ends the grace: the service has taken this connection, so the full timeout
    // applies from here.
    if (m_inGrace) {
        m_inGrace = false;
        m_timer->start(m_timeoutSeconds * 1000);
    }
    emit statusReceived(text);
    if (isFinal(text))
        finish(outcomeOfStatus(text), text);
}

void PushSession::abort(ExitCode outcome, const QString &detail)
{
    finish(outcome, detail);
}

void PushSession::finish(ExitCode outcome, const QString &text)
{
    // Makes every later call a no-op, so the first cause (timeout, error, final status or abort)
    // is the one kept.
    if (m_state == State::Finished)
        return;
    m_state = State::Finished;
    // Fixes the duration that seconds() reports from now on, instead of its running clock.
    m_finishedAfterMs = m_sinceStart.isValid() ? m_sinceStart.elapsed() : 0;
    m_outcome = outcome;
    m_finalText = text;
    m_timer->stop();
    if (m_socket)
        m_socket->abort();
    emit finished();
}

QString PushSession::summaryText() const
{
    const QString name = label(m_outcome);
    // Outcomes with no label fall back to the text they were finished with.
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
    // Bytes per second since the first piece: 1,048,576 bytes over 2000 ms gives 524,288.
    return double(m_bytesSent) * 1000.0 / double(m_sinceSending.elapsed());
}

} // namespace TavSend
