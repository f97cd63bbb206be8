// SPDX-FileCopyrightText: 2026 The tavServer developers
// SPDX-License-Identifier: Apache-2.0

#pragma once

#include "push/hostprogress.h"
#include "push/outcome.h"
#include "push/rolloutpolicy.h"

#include <QHash>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVector>

#include <chrono>
#include <memory>

class QHostAddress;
class QTimer;

namespace Tav::Push {

class LevelController;
class PushSession;
class StatusReceiver;

// How many hosts of a push are where, counted by the engine so that no front end recounts them.
struct FleetTally
{
    int hosts = 0;
    // Not yet started: waiting for a turn, or for their name to be looked up.
    int waiting = 0;
    int underWay = 0;
    // Ended, in any way; of them, those that took the update and those cancelled.
    int done = 0;
    int took = 0;
    int cancelled = 0;
    // Never started: the rollout stopped before their turn.
    int notStarted = 0;

    // Ended without taking the update, the cancelled among them.
    int failed() const { return done - took; }
};

// Pushes packages to one or several hosts side by side, at most `parallel` at once (fewer when
// the limit of open files allows no more); the others wait, in the order given, for one to end.
// Every host reads its spool from its own offset as fast as it takes the bytes, so a slow host
// delays no other, and compressing overlaps with sending. It runs on the caller's event loop and
// never waits in it: start() returns at once, and the signals tell how each host is doing.
class FleetPush : public QObject
{
    Q_OBJECT

public:
    // Hosts pushed at once unless the user asks for another number.
    static constexpr int DefaultParallel = 16;

    FleetPush(std::chrono::seconds timeout, int parallel, QObject *parent = nullptr);
    ~FleetPush() override;

    // Hosts are added by the job (PushJob::addHost()), which gives each the package it is sent.

    // Stages the push, before start(): canaries first, a failure limit, a rate, retries.
    void setRollout(const RolloutOptions &options) { m_policy = RolloutPolicy(options); }
    const RolloutPolicy &rollout() const { return m_policy; }

    // Begins: binds the status port, looks every name up at once, and starts the first hosts.
    // False when the push cannot begin (the status port is taken or cannot be bound): nothing was
    // sent, and failure() and errorString() say why. Otherwise
    // finished() follows once every host has its outcome.
    bool start();
    // Ends the push at once: every connection is reset, so an instrument that had not taken its
    // whole package answers "Corrupted data!" and keeps what it had staged before; the spools are
    // stopped. finished() follows.
    void cancel();
    // Starts no more hosts (the first Ctrl+C): those under way finish, the others end as
    // NotStarted. finished() follows once the running ones have ended.
    void stopStarting();

    bool isFinished() const { return m_finished; }
    bool isCancelled() const { return m_cancelled; }
    // Why the push could not begin, or failed on this machine's account; None while it runs, and
    // once it ended with the hosts' own outcomes (rollout().end() says whether it stopped early).
    PushFailure failure() const { return m_failure; }
    // One line for the user on a failure of this machine (status port, spool), else empty.
    QString errorString() const { return m_localError; }
    // Hosts pushed at once, once started: --parallel, or fewer where open files run short.
    int hostsAtOnce() const { return m_hostsAtOnce; }
    // What the engineer should know about how the push runs, said once, e.g. that the limit of
    // open files holds the hosts pushed at once below --parallel.
    QStringList notices() const { return m_notices; }

    int hostCount() const { return m_sessions.size(); }
    // The host's last attempt.
    const PushSession &host(int index) const { return *m_sessions.at(index); }
    // Where the hosts are now.
    FleetTally tally() const;
    // Where one host is now.
    HostPhase phaseOf(int index) const;
    // Whether the host's turn came (a host whose turn never came ends as NotStarted; one whose
    // name was not found ends before its turn), and how many attempts it had.
    bool wasStarted(int index) const { return m_attempts.at(index) > 0; }
    int attempts(int index) const { return m_attempts.at(index); }

signals:
    // The host's turn came: it is connecting.
    void hostStarted(int host);
    // The host's attempt failed for the network and is tried again after the pause; attempt is
    // the one that comes next, from 2.
    void hostRetrying(int host, int attempt, std::chrono::milliseconds pause,
                      const Tav::Push::HostResult &failed);
    // Each status message of the host as it arrives (a repeated one only once).
    void hostStatus(int host, const QString &text);
    // Bytes sent and taken, rate and the latest status.
    void hostProgress(int host, const Tav::Push::HostProgress &progress);
    // The host's outcome and its facts.
    void hostFinished(int host, const Tav::Push::HostResult &result);
    // Every host has its outcome.
    void finished();

private:
    // The engine's own way in: the spools that hold the packages, which no front end names.
    friend class FleetSpools;
    struct Spools;

    // A host of the spool last given (FleetSpools::addHost()), before start().
    int addSession(const QString &host);
    void on_statusReceived(const QHostAddress &from, quint16 port, const QString &text);
    void on_resolved(int index);
    void on_finished(int index);
    void on_spoolGrown(int firstHost);
    void fail(const QString &error);
    bool claimAddresses(int index, QString *conflict);
    void attach(int index);
    void startNext();
    void startHost(int index);
    void retry(int index);
    void endUnstarted();
    void conclude(int index);
    bool wholePackageTaken(int index) const;
    void feed(int index);
    void reportProgress(int index);
    void sampleLevels();
    void finishIfDone();
    int allowedByOpenFiles();
    LevelController *levelsOf(int index) const;

    // Each host's spool, and the level controller of each spool built with one.
    std::unique_ptr<Spools> m_spools;
    QTimer *m_levelTimer = nullptr;
    std::chrono::seconds m_timeout;
    int m_parallel = 1;
    int m_hostsAtOnce = 1;
    StatusReceiver *m_receiver = nullptr;
    QVector<PushSession *> m_sessions;
    QVector<bool> m_started;
    QVector<int> m_attempts;
    // The host pauses before its next attempt.
    QVector<bool> m_retryPending;
    // The host's next attempt is new and starts once looked up.
    QVector<bool> m_retrying;
    RolloutPolicy m_policy;
    // Wakes startNext() when the rate allows the next start.
    QTimer *m_paceTimer = nullptr;
    // Which host each address belongs to, in the form statuses come from.
    QHash<QString, int> m_owners;
    int m_running = 0;
    bool m_begun = false;
    bool m_finished = false;
    bool m_cancelled = false;
    QString m_localError;
    QStringList m_notices;
    PushFailure m_failure = PushFailure::None;
};

} // namespace Tav::Push
