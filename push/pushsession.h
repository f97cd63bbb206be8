// SPDX-FileCopyrightText: 2026 The tavServer developers
// SPDX-License-Identifier: Apache-2.0

#pragma once

#include "exitcodes.h"

#include <QElapsedTimer>
#include <QHostAddress>
#include <QObject>
#include <QString>

#include <chrono>

class QTcpSocket;
class QTimer;

namespace Tav::Push {

// The push to one instrument: resolve, connect to the upload port, take the pieces of the package
// as the fleet hands them out, close the sending side, wait until the instrument has taken every
// byte, then wait for the final status datagram. While sending, the timeout bounds how long the
// instrument may take no byte at all; after that, how long the final status may take.
class PushSession : public QObject
{
    Q_OBJECT

public:
    enum class State { Resolving, Connecting, Ready, Sending, AwaitingFinal, Finished };

    PushSession(const QString &host, std::chrono::seconds timeout, QObject *parent = nullptr);

    // Looks the host up, blocking; false, with the session finished, when that fails.
    bool resolve();
    QHostAddress address() const { return m_address; }
    // Connects to the resolved address.
    void start();
    // Queues a piece for sending; only in Ready or Sending.
    void write(const QByteArray &piece);
    // No more pieces: once the queued bytes are out, the sending side is closed.
    void finishSending();
    // Ends the session with the given outcome unless it has one already.
    void abort(ExitCode outcome, const QString &detail);

    // Whether a status datagram from this address belongs to this session.
    bool matches(const QHostAddress &sender) const;
    void handleStatus(const QString &text);

    QString host() const { return m_host; }
    State state() const { return m_state; }
    bool isFinished() const { return m_state == State::Finished; }
    bool acceptsPieces() const { return m_state == State::Ready || m_state == State::Sending; }
    qint64 bytesToWrite() const;
    // Bytes handed to the session that the instrument has not taken yet: in the socket's buffer,
    // or in the kernel's, not yet acknowledged.
    qint64 bytesQueued() const { return bytesToWrite() + qMax<qint64>(0, unacknowledged()); }
    qint64 bytesSent() const { return m_bytesSent; }
    // Seconds from the first connection attempt to the end, or to now while it runs.
    double seconds() const;
    // Bytes per second while sending.
    double rate() const;

    ExitCode outcome() const { return m_outcome; }
    // The final status text, or what went wrong when there was none.
    QString finalText() const { return m_finalText; }
    // What a summary table shows: the final status, or a short label for an outcome without one.
    QString summaryText() const;
    QString lastStatus() const { return m_lastStatus; }

signals:
    void ready();
    void statusReceived(const QString &text);
    void bytesSentChanged();
    // Queued bytes fell below the low-water mark: room for more pieces.
    void drained();
    void finished();

private:
    void on_connected();
    void on_bytesWritten(qint64 bytes);
    void on_errorOccurred();
    void on_timeout();
    void checkProgress();

    void connectTo(const QHostAddress &address);
    void startSending();
    void closeSendingSide();
    // The instrument has acknowledged every byte and the end of the stream.
    void delivered();
    void connectionBroke();
    // Bytes the kernel still holds for this connection: not yet sent, or not yet acknowledged.
    qint64 unacknowledged() const;
    void finish(ExitCode outcome, const QString &text);

    QString m_host;
    std::chrono::seconds m_timeout;
    // Where to connect (a link-local address keeps its scope), and the form that status
    // datagrams are matched against.
    QHostAddress m_target;
    QHostAddress m_address;
    QTcpSocket *m_socket = nullptr;
    QTimer *m_timer = nullptr;
    // Polls the connection's send queue while sending and until the instrument has taken it all.
    QTimer *m_progressTimer = nullptr;
    State m_state = State::Resolving;
    bool m_noMorePieces = false;
    bool m_closedSendingSide = false;
    // Every byte, the end of the stream included, was acknowledged: the final status may come.
    bool m_delivered = false;
    QString m_brokenReason;
    bool m_inGrace = false;
    qint64 m_bytesSent = 0;
    // The most bytes the instrument was seen to have acknowledged.
    qint64 m_bytesTaken = 0;
    QElapsedTimer m_sinceStart;
    qint64 m_finishedAfterMs = -1;
    QElapsedTimer m_sinceSending;
    QElapsedTimer m_sinceProgress;
    bool m_heardStatus = false;
    QString m_lastStatus;
    ExitCode m_outcome = ExitCode::Timeout;
    QString m_finalText;
};

} // namespace Tav::Push
