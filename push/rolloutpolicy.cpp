// SPDX-FileCopyrightText: 2026 The tavServer developers
// SPDX-License-Identifier: Apache-2.0

#include "push/rolloutpolicy.h"

#include <algorithm>

namespace Tav::Push {

RolloutPolicy::RolloutPolicy(const RolloutOptions &options)
    : m_options(options)
{
}

// The checks run in order: a stopped rollout, then the canaries, then the rate. Only indices at or
// past canary wait for the canaries. With canary 3, indices 0 to 2 get Now, while index 3 gets
// AfterCanaries until all three took it. *wait is written only for Later.
RolloutPolicy::Turn RolloutPolicy::turnOf(int index, Clock::time_point now,
                                          Clock::duration *wait) const
{
    if (hasStopped())
        return Turn::Never;
    if (index >= m_options.canary && m_canariesTook < m_options.canary)
        return Turn::AfterCanaries;
    // The rate applies only after a first start, so the first host never waits. With perMinute 4
    // the interval is 15 s: asked 10 s after the last start, turnOf returns Later with *wait 5 s.
    if (m_options.perMinute > 0 && m_hasStarted) {
        const auto interval = std::chrono::duration_cast<Clock::duration>(std::chrono::minutes(1))
                / m_options.perMinute;
        const Clock::time_point next = m_lastStart + interval;
        if (now < next) {
            *wait = next - now;
            return Turn::Later;
        }
    }
    return Turn::Now;
}

// This must be called on each start, because turnOf measures the interval from the latest start
// only.
void RolloutPolicy::started(Clock::time_point now)
{
    m_hasStarted = true;
    m_lastStart = now;
}

bool RolloutPolicy::retries(int attempt, Outcome outcome, bool instrumentAnswered,
                            Clock::duration *pause) const
{
    // attempt counts from 1. With retries 2, attempts 1 and 2 may be tried again, and attempt 3 is
    // the last.
    if (attempt > m_options.retries || instrumentAnswered || hasStopped())
        return false;
    switch (outcome) {
    case Outcome::Refused:
    case Outcome::Busy:
    case Outcome::NameNotFound:
    case Outcome::Unreachable:
    case Outcome::ConnectionBroke:
    case Outcome::AnsweredEarly:
    case Outcome::TwoSenders:
    case Outcome::Stalled:
    case Outcome::NoFinalStatus:
        break;
    default:
        return false;
    }
    // The pause doubles from FirstRetryPause (1 s, 2 s, 4 s...) up to the LongestRetryPause cap,
    // so attempt 6 gets 30 s instead of 32 s. Limiting the shift to 16 keeps the product from
    // overflowing.
    const auto growing = FirstRetryPause * (1LL << std::min(attempt - 1, 16));
    *pause = std::min<Clock::duration>(growing, LongestRetryPause);
    return true;
}

void RolloutPolicy::ended(int index, bool tookIt)
{
    // Every ended host is counted, canaries included, so the share below is over all hosts that
    // ended.
    ++m_ended;
    if (tookIt) {
        if (index < m_options.canary)
            ++m_canariesTook;
        return;
    }
    ++m_failures;
    // A failed canary stops the rollout at once, whatever the limits. stop() keeps this first
    // reason even if later failures cross a limit.
    if (index < m_options.canary) {
        m_failedCanary = index;
        stop(RolloutEnd::Canary);
        return;
    }
    if (m_options.maxFailures > 0 && m_failures >= m_options.maxFailures)
        stop(RolloutEnd::FailureLimit);
    // The share is compared without dividing. With 20% and 10 hosts ended, the rollout stops at 2
    // failures, since 200 >= 200. Nothing is judged before MinimumSample hosts have ended.
    if (m_options.maxFailurePercent > 0.0 && m_ended >= MinimumSample
        && m_failures * 100.0 >= m_options.maxFailurePercent * m_ended)
        stop(RolloutEnd::FailureLimit);
}

void RolloutPolicy::interrupt()
{
    stop(RolloutEnd::Interrupted);
}

void RolloutPolicy::stop(RolloutEnd why)
{
    // The first reason stands: a canary's failure is not a failure limit too.
    if (m_end == RolloutEnd::Done)
        m_end = why;
}

// Only the canary's index is kept here, so the caller must supply the host's name.
QString RolloutPolicy::notStartedCause(const QString &failedCanaryHost) const
{
    switch (m_end) {
    case RolloutEnd::Canary:
        return QLatin1String("not started: the canary ") + failedCanaryHost
                + QLatin1String(" did not take the update");
    case RolloutEnd::FailureLimit:
        return QStringLiteral("not started: the rollout stopped after %1 %2")
                .arg(m_failures)
                .arg(m_failures == 1 ? QStringLiteral("failure") : QStringLiteral("failures"));
    case RolloutEnd::Interrupted:
        return QStringLiteral("not started: the rollout was interrupted");
    case RolloutEnd::Done:
        break;
    }
    return QStringLiteral("not started");
}

QString rolloutEndName(RolloutEnd end)
{
    switch (end) {
    case RolloutEnd::Canary:
        return QStringLiteral("canary");
    case RolloutEnd::FailureLimit:
        return QStringLiteral("failure-limit");
    case RolloutEnd::Interrupted:
        // An interrupted rollout is named "signal" for scripts.
        return QStringLiteral("signal");
    case RolloutEnd::Done:
        break;
    }
    return QStringLiteral("done");
}

} // namespace Tav::Push
