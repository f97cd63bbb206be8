// SPDX-FileCopyrightText: 2026 The tavServer developers
// SPDX-License-Identifier: Apache-2.0

#pragma once

#include "push/outcome.h"

#include <QString>
#include <QVector>

#include <chrono>

namespace Tav::Push {

// How a push to many hosts is staged; the defaults start every host as soon as a slot is free.
struct RolloutOptions
{
    // The first hosts, in the order given, pushed before any other; the rest start only once
    // all of them took the update.
    int canary = 0;
    // No host is started once this many did not take it (0: no such limit)...
    int maxFailures = 0;
    // ...or once this share of those that ended did not, counted after MinimumSample ended
    // (0: no such limit).
    double maxFailurePercent = 0.0;
    // At most this many hosts started a minute (0: no limit).
    int perMinute = 0;
    // Attempts again after a failure of the network, each pause twice the one before.
    int retries = 0;
};

// Why a rollout ended.
enum class RolloutEnd { Done, Canary, FailureLimit, Interrupted };

// Decides, from the outcomes so far, which host may start and when, and whether a failed attempt
// is tried again. It only counts: the fleet asks it and does what it says.
class RolloutPolicy
{
public:
    using Clock = std::chrono::steady_clock;

    // Hosts that must have ended before a share of failures stops the rollout.
    static constexpr int MinimumSample = 10;
    static constexpr auto FirstRetryPause = std::chrono::seconds(1);
    static constexpr auto LongestRetryPause = std::chrono::seconds(30);

    enum class Turn {
        Now,
        // The rate allows the next start only after *wait.
        Later,
        // The canaries have not all ended yet.
        AfterCanaries,
        // The rollout stopped: the host is never started.
        Never,
    };

    explicit RolloutPolicy(const RolloutOptions &options = RolloutOptions());

    const RolloutOptions &options() const { return m_options; }

    // Whether the host at this index in the order given may start now.
    Turn turnOf(int index, Clock::time_point now, Clock::duration *wait) const;
    void started(Clock::time_point now);
    // Whether an attempt that ended so is tried again, and after what pause. attempt counts from
    // 1. Only a failure of the network is, when the instrument gave no verdict: a verdict
    // ("Wrong instrument!") would be the same the next time.
    bool retries(int attempt, Outcome outcome, bool instrumentAnswered,
                 Clock::duration *pause) const;
    // The host's last attempt ended; a canary that did not take it stops the rollout.
    void ended(int index, bool tookIt);
    // Ctrl+C: no more hosts are started.
    void interrupt();

    bool hasStopped() const { return m_end != RolloutEnd::Done; }
    RolloutEnd end() const { return m_end; }
    int failures() const { return m_failures; }
    // The index of the canary that did not take it, or -1.
    int failedCanary() const { return m_failedCanary; }
    // The outcome a host that was never started gets, in words: "not started: the rollout
    // stopped after 3 failures"; the canary that failed is named by its host.
    QString notStartedCause(const QString &failedCanaryHost = QString()) const;

private:
    void stop(RolloutEnd why);

    RolloutOptions m_options;
    RolloutEnd m_end = RolloutEnd::Done;
    int m_ended = 0;
    int m_failures = 0;
    int m_canariesTook = 0;
    // The canary that did not take it.
    int m_failedCanary = -1;
    bool m_hasStarted = false;
    Clock::time_point m_lastStart;
};

// The end's name for scripts ("failure-limit").
QString rolloutEndName(RolloutEnd end);

} // namespace Tav::Push
