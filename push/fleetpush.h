// SPDX-FileCopyrightText: 2026 The tavServer developers
// SPDX-License-Identifier: Apache-2.0

#pragma once

#include "exitcodes.h"
#include "hostprogress.h"

#include <QObject>
#include <QString>
#include <QStringList>
#include <QVector>

#include <chrono>

class QEventLoop;
class QHostAddress;

namespace Tav::Push {

class LevelController;
class PushSession;
class Spool;
class StatusReceiver;

// Pushes one package to one or several hosts side by side, at most `parallel` at once; the others
// wait, in the order given, for one to end. Every host reads the spool from its own offset as fast
// as it takes the bytes, so a slow host delays no other, and compressing overlaps with sending.
class FleetPush : public QObject
{
    Q_OBJECT

public:
    FleetPush(Spool &spool, const QStringList &hosts, std::chrono::seconds timeout, int parallel,
              QObject *parent = nullptr);
    ~FleetPush() override;

    // Tells the controller, before run(), how far each host has taken the spool and whether it
    // could take more: --level auto follows the hosts.
    void setLevelController(LevelController *controller) { m_levels = controller; }

    // Runs until every host has its outcome, and returns the worst. For a failure on this machine
    // (status port taken, source unreadable), *error holds one line for the user.
    ExitCode run(QString *error);

    // Host, final status, bytes, seconds: one row per host.
    QString summaryTable() const;
    // One sentence on the whole run.
    QString verdict() const;

signals:
    // The host's push begins.
    void hostStarted(int host);
    // A status message of the host, or what ended its push.
    void hostMessage(int host, const QString &text);
    void hostProgress(int host, const Tav::Push::HostProgress &progress);

private:
    void on_statusReceived(const QHostAddress &from, const QString &text);
    void on_spoolGrown();
    void startNext();
    void feed(int index);
    void reportProgress(int index);
    void checkAllFinished();

    Spool &m_spool;
    LevelController *m_levels = nullptr;
    QStringList m_hosts;
    std::chrono::seconds m_timeout;
    int m_parallel = 1;
    StatusReceiver *m_receiver = nullptr;
    QVector<PushSession *> m_sessions;
    // Where each host is in the spool.
    QVector<qint64> m_offsets;
    // Hosts started so far, in order; the next to start is m_sessions[m_started].
    int m_started = 0;
    int m_running = 0;
    QEventLoop *m_loop = nullptr;
    QString m_localError;
    ExitCode m_result = ExitCode::Ok;
};

} // namespace Tav::Push
