// SPDX-FileCopyrightText: 2026 The tavServer developers
// SPDX-License-Identifier: Apache-2.0

#pragma once

#include "lib/tavconstants.h"
#include "push/outcome.h"

#include <QElapsedTimer>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QString>
#include <QVector>

#include <chrono>

class QSocketNotifier;
class QTcpSocket;
class QTimer;

namespace Tav::Push {

class ConnectionRacer;
class HostLookup;

// The push to one instrument: look the host up, connect to the upload port, take the pieces of
// the package as the fleet hands them out, close the sending side, wait until the instrument has
// taken every byte, then wait for the final status datagram. The lookup and the connection are
// each bounded by the timeout; while sending, it bounds how long the instrument may take no byte
// at all; after that, how long the final status may take. Nothing here blocks: every step is an
// event of the caller's loop.
class PushSession : public QObject
{
    Q_OBJECT

public:
    enum class State { Resolving, Waiting, Connecting, Ready, Sending, AwaitingFinal, Finished };

    // The host as given: a name or an address, with the upload port after it when a forwarding
    // changes it (HOST:PORT, [IPv6]:PORT).
    PushSession(const QString &host, std::chrono::seconds timeout, QObject *parent = nullptr);
    ~PushSession() override;

    // Finds the addresses to connect to: at once for a host given as an address (the session is
    // Waiting when this returns), else by a lookup in the background that ends in resolved() or,
    // when it fails, in finished().
    void resolve();
    // The addresses to try, in the order they will be tried; none before resolved().
    QList<QHostAddress> candidates() const { return m_candidates; }
    // Takes the address away from those to try, because another host of the push has it.
    void dropCandidate(const QHostAddress &address);

    // Connects, trying the addresses in turn, IPv6 and IPv4 interleaved, each next one given a
    // head start while the ones before it are still trying (RFC 8305); the first to connect wins.
    void start();
    // Sends the bytes of the file from the session's offset in it up to end, as fast as the
    // connection takes them; only in Ready or Sending. Called again as the file grows. The
    // kernel copies them from the file to the socket: no buffer of ours, and no thread or lock
    // shared with the other hosts, so a slow one holds no other back.
    void sendFile(int descriptor, qint64 end);
    // No more pieces: once the queued bytes are out, the sending side is closed.
    void finishSending();
    // Ends the session with the given outcome unless it has one already.
    void abort(Outcome outcome, const QString &detail);
    // Ends the session at once: the connection is reset, so that the instrument judges only what
    // it has, which is not a whole package unless it had taken it all already.
    void cancel();

    // A status datagram from one of the session's addresses (the fleet routes them).
    void handleStatus(const QHostAddress &from, quint16 port, const QString &text);

    QString host() const { return m_host; }
    // The TCP port the package goes to.
    quint16 port() const { return m_port; }
    // The address connected to, in the form statuses are matched against; until there is one,
    // the first candidate.
    QHostAddress address() const;
    State state() const { return m_state; }
    bool isFinished() const { return m_state == State::Finished; }
    bool wasCancelled() const { return m_cancelled; }
    bool acceptsPieces() const { return m_state == State::Ready || m_state == State::Sending; }
    // Bytes handed to the session not yet in the kernel's hands.
    qint64 bytesToWrite() const;
    // Bytes handed to the session that the instrument has not taken yet: not yet sent, or in the
    // kernel's buffer, not yet acknowledged.
    qint64 bytesQueued() const { return bytesToWrite() + qMax<qint64>(0, unacknowledged()); }
    qint64 bytesSent() const { return m_bytesSent; }
    // The most bytes the instrument was seen to have acknowledged.
    qint64 bytesTaken() const { return m_bytesTaken; }
    // Seconds from the first connection attempt to the end, or to now while it runs.
    double seconds() const;
    // Bytes per second while sending.
    double rate() const;

    // The outcome and its facts, once finished.
    const HostResult &result() const { return m_result; }
    // The instrument's final status when one came, whether or not it decided the outcome; else
    // empty.
    QString finalStatus() const { return m_finalStatus; }
    // Whether the outcome is what the final status says, no more: the status tells it all.
    bool decidedByStatus() const { return isFinished() && isDecidedByStatus(m_result.outcome); }
    QString lastStatus() const { return m_lastStatus; }

signals:
    // The lookup found addresses: the session is Waiting for its turn.
    void resolved();
    void ready();
    void statusReceived(const QString &text);
    void bytesSentChanged();
    // It moved on to another state: waiting for its turn, connecting, sending, waiting for the
    // final status (finished() says when it ends).
    void stateChanged();
    // Queued bytes fell below the low-water mark: room for more pieces.
    void drained();
    // The file given to sendFile() holds less than its end, or cannot be read: error is errno,
    // or 0 when it became shorter.
    void fileUnreadable(int error);
    void finished();

private:
    struct Status
    {
        QHostAddress from;
        quint16 port = 0;
        QString text;
    };

    void on_lookedUp(const QList<QHostAddress> &addresses, const QString &error);
    void on_connected(QTcpSocket *socket);
    void on_bytesWritten(qint64 bytes);
    // Sends what the file holds beyond the offset until the socket takes no more.
    void sendFromFile();
    // Without sendfile() (a file system that lacks it): a piece read and written through the
    // socket's buffer.
    void copyFromFile();
    void on_errorOccurred();
    void on_timeout();
    void checkProgress();

    void acceptStatus(quint16 port, const QString &text);
    void startSending();
    void closeSendingSide();
    // The instrument has acknowledged every byte and the end of the stream.
    void delivered();
    // reason: the socket's error when empty.
    void connectionBroke(const QString &reason = QString());
    // Bytes the kernel still holds for this connection: not yet sent, or not yet acknowledged.
    qint64 unacknowledged() const;
    // The facts of an outcome now; waitedFacts() adds the timeout as the time waited.
    OutcomeFacts facts(const QString &detail) const;
    OutcomeFacts waitedFacts() const;
    void finish(Outcome outcome, const OutcomeFacts &facts);

    QString m_host;
    // m_host without the port.
    QString m_name;
    quint16 m_port = Tav::UploadPort;
    std::chrono::seconds m_timeout;
    HostLookup *m_lookup = nullptr;
    QList<QHostAddress> m_candidates;
    ConnectionRacer *m_racer = nullptr;
    // Statuses that came while connecting, before it was known which address would win.
    QVector<Status> m_early;
    // The address connected to, in the form statuses are matched against.
    QHostAddress m_address;
    // The port of the first status: the service sends all of its statuses from one port, which
    // no other process on the instrument can hold.
    quint16 m_statusPort = 0;
    QTcpSocket *m_socket = nullptr;
    // The file the package is sent from, how far into it the session has sent, and the end it
    // was given; the notifier wakes it when the socket takes more.
    int m_file = -1;
    qint64 m_fileOffset = 0;
    qint64 m_fileEnd = 0;
    bool m_copyFile = false;
    QSocketNotifier *m_writable = nullptr;
    QTimer *m_timer = nullptr;
    // Polls the connection's send queue while sending and until the instrument has taken it all.
    QTimer *m_progressTimer = nullptr;
    State m_state = State::Resolving;
    bool m_noMorePieces = false;
    bool m_closedSendingSide = false;
    // Every byte, the end of the stream included, was acknowledged: the final status may come.
    bool m_delivered = false;
    bool m_cancelled = false;
    QString m_brokenReason;
    bool m_inGrace = false;
    qint64 m_bytesSent = 0;
    qint64 m_bytesTaken = 0;
    QElapsedTimer m_sinceStart;
    qint64 m_finishedAfterMs = -1;
    QElapsedTimer m_sinceSending;
    QElapsedTimer m_sinceProgress;
    bool m_heardStatus = false;
    QString m_lastStatus;
    HostResult m_result;
    QString m_finalStatus;
};

} // namespace Tav::Push
