// SPDX-FileCopyrightText: 2026 The tavServer developers
// SPDX-License-Identifier: Apache-2.0

#pragma once

#include "server/unixdatagramsocket.h"

#include <QByteArray>
#include <QObject>
#include <QString>

class QHostAddress;
class QTimer;

// Tells systemd, when it started the service with Type=notify, that the service is ready and
// what it is doing: the STATUS= line of `systemctl status`. Never waits for systemd: what it has
// no room for is sent again later, the latest state only. Does nothing when not started that
// way, and compiles to nothing when built without systemd support (TAV_SYSTEMD=OFF).
class SystemdNotifier : public QObject
{
    Q_OBJECT

public:
    explicit SystemdNotifier(QObject *parent = nullptr);
    ~SystemdNotifier() override;

    // The listener is up (READY=1 the first time), or could not be set up.
    void listening(bool ok, const QString &error);
    // An upload is open and has brought this many bytes so far; rate-limited, so it may be
    // called for every piece that arrives.
    void receiving(const QHostAddress &sender, qint64 bytes);
    // A status message went to the sender; a final one becomes the last outcome.
    void statusSent(const QHostAddress &sender, const QString &message);
    // Something the next final status does not say, such as an updater that was not started;
    // shown after it in the status line. Empty: nothing to add.
    void noteForOutcome(const QString &note);

private:
    void publishReceiving();
    void notify(const QByteArray &state);

    UnixDatagramSocket m_socket;
    bool m_enabled = false;
    bool m_readySent = false;
    QString m_lastOutcome;
    QString m_outcomeNote;
    QString m_receivingText;
    bool m_receivingPending = false;
    QTimer *m_receivingTimer = nullptr;
    // The state that did not fit into systemd's queue yet; empty when none waits.
    QByteArray m_unsent;
    QTimer *m_retryTimer = nullptr;
};
