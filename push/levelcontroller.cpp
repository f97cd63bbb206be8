// SPDX-FileCopyrightText: 2026 The tavServer developers
// SPDX-License-Identifier: Apache-2.0

#include "push/levelcontroller.h"

#include "lib/paralleldeflater.h"

#include <QStringList>

#include <chrono>
#include <cmath>

Q_LOGGING_CATEGORY(lcLevel, "tav.push.level", QtWarningMsg)

namespace Tav::Push {

namespace {

// A host with less than this queued waits for the compressor: what it takes is a lower bound of
// what its link could.
constexpr qint64 Starving = 256 * 1024;
// The intake is measured over the last stretch of this long...
constexpr qint64 WindowMs = 300;
// ... once it spans at least this.
constexpr qint64 MinSpanMs = 20;
// What the spool may hold beyond this many seconds of intake is a lead that denser blocks spend.
constexpr double ReserveSeconds = 0.5;
// While the intake is unknown, the compressor makes about this much and then waits for the link
// to be measured, at most HoldMs.
constexpr double FirstStretch = 512 * 1024;
constexpr qint64 HoldMs = 1000;
// Each new block's figures weigh this much against those before.
constexpr double NewWeight = 0.3;
// A host that waits for the compressor is assumed to take at least this many times what the
// chosen mix gives, so that the blocks get faster until it no longer waits.
constexpr double ProbeFactor = 2.0;

// From the level benchmark on firmware-like data (docs/benchmark.md): MB/s of input per core and
// the ratio. What a push has not measured yet is estimated from these, scaled by what it has.
struct Prior
{
    CompressionLevel level;
    double megabytesPerSecond;
    double ratio;
};
const Prior Priors[] = {
    { CompressionLevel::zlib(0), 1500, 1.0 },   { CompressionLevel::isal(0), 221, 2.087 },
    { CompressionLevel::isal(1), 210, 2.356 },  { CompressionLevel::isal(2), 200, 2.394 },
    { CompressionLevel::isal(3), 104, 2.435 },  { CompressionLevel::zlib(1), 46, 2.449 },
    { CompressionLevel::zlib(2), 43, 2.502 },   { CompressionLevel::zlib(3), 32.4, 2.544 },
    { CompressionLevel::zlib(4), 30, 2.606 },   { CompressionLevel::zlib(5), 22.7, 2.658 },
    { CompressionLevel::zlib(6), 15.7, 2.679 }, { CompressionLevel::zlib(-1), 15.7, 2.679 },
    { CompressionLevel::zlib(7), 13, 2.684 },   { CompressionLevel::zlib(8), 8.3, 2.689 },
    { CompressionLevel::zlib(9), 5.9, 2.690 },
};

const Prior &priorOf(const CompressionLevel &level)
{
    for (const Prior &prior : Priors) {
        if (prior.level == level)
            return prior;
    }
    return Priors[2];
}

bool isStored(const CompressionLevel &level)
{
    return level == CompressionLevel::zlib(0);
}

} // namespace

LevelController::LevelController(std::function<qint64()> produced, int workers,
                                 std::vector<CompressionLevel> ladder, Clock clock)
    : m_produced(std::move(produced))
    , m_workers(qMax(1, workers))
    , m_ladder(std::move(ladder))
    , m_clock(std::move(clock))
    , m_measured(m_ladder.size())
    , m_blocks(m_ladder.size(), 0)
    , m_madeAt(m_ladder.size(), 0)
{
}

int LevelController::firstStep(const std::vector<CompressionLevel> &ladder)
{
    for (size_t i = 0; i < ladder.size(); ++i) {
        if (!isStored(ladder[i]))
            return int(i);
    }
    return 0;
}

qint64 LevelController::now() const
{
    if (m_clock)
        return m_clock();
    return std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::steady_clock::now().time_since_epoch())
            .count();
}

void LevelController::setPayloadSize(qint64 bytes)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_payloadSize = bytes;
}

void LevelController::hostFed(int host, qint64 offset, qint64 queued)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_hosts.size() <= host)
            m_hosts.resize(host + 1);
        Host &state = m_hosts[host];
        state.offset = offset;
        state.queued = queued;
        const qint64 ms = now();
        state.window.push_back({ ms, offset - queued, queued });
        // The oldest sample kept spans the window at least.
        while (state.window.size() > 2 && ms - state.window[1].ms >= WindowMs)
            state.window.pop_front();
        // The link's rate outlives the window: a host that waits for bytes says nothing new of it.
        const Intake intake = intakeOf(&state);
        if (intake.known && !intake.waiting && intake.bytesPerSecond > 0)
            state.linkRate = intake.bytesPerSecond;
    }
    m_changed.notify_all();
}

void LevelController::hostFinished(int host)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_hosts.size() <= host)
            m_hosts.resize(host + 1);
        m_hosts[host].finished = true;
    }
    m_changed.notify_all();
}

void LevelController::stop()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stopped = true;
    }
    m_changed.notify_all();
}

void LevelController::blockMade(const MadeBlock &block)
{
    if (block.input <= 0)
        return;
    std::lock_guard<std::mutex> lock(m_mutex);
    ++m_blocksMade;
    m_inputMade += block.input;
    for (size_t i = 0; i < m_ladder.size(); ++i) {
        if (m_ladder[i] != block.level)
            continue;
        ++m_madeAt[i];
        Figures &figures = m_measured[i];
        const double seconds = block.seconds / double(block.input);
        const double size = double(block.output) / double(block.input);
        if (!figures.measured) {
            figures = { seconds, size, true };
        } else {
            figures.seconds += NewWeight * (seconds - figures.seconds);
            figures.size += NewWeight * (size - figures.size);
        }
        return;
    }
}

const LevelController::Host *LevelController::fastestHost() const
{
    // The one that has taken the most; a host not fed yet takes nothing.
    const Host *fastest = nullptr;
    for (const Host &host : m_hosts) {
        if (!host.finished && host.offset > 0
            && (!fastest || host.offset - host.queued > fastest->offset - fastest->queued))
            fastest = &host;
    }
    return fastest;
}

LevelController::Intake LevelController::intakeOf(const Host *host) const
{
    Intake intake;
    if (!host || host->window.empty())
        return intake;
    intake.taken = host->window.back().taken;
    // Only what it took while it had bytes queued from one look to the next measures its link;
    // while it waited for bytes it took what it got.
    qint64 bytes = 0;
    qint64 ms = 0;
    for (size_t i = 1; i < host->window.size(); ++i) {
        const Sample &before = host->window[i - 1];
        const Sample &after = host->window[i];
        if (before.queued <= 0 || after.queued <= 0)
            continue;
        bytes += after.taken - before.taken;
        ms += after.ms - before.ms;
    }
    if (ms >= MinSpanMs && bytes > 0) {
        intake.bytesPerSecond = double(bytes) * 1000.0 / double(ms);
        intake.known = true;
    } else if (host->linkRate > 0) {
        intake.bytesPerSecond = host->linkRate;
        intake.known = true;
    }
    // It has taken what it was given after a span: it waits for more.
    const Sample &first = host->window.front();
    const Sample &last = host->window.back();
    // Not before it has taken the first stretch: until then it waits for the compressor's first
    // blocks, which says nothing of its link, and a probe would send stored blocks down a slow one.
    intake.waiting = last.taken >= qint64(FirstStretch) && last.queued < Starving
            && last.ms - first.ms >= MinSpanMs;
    intake.known = intake.known || intake.waiting;
    return intake;
}

std::vector<LevelController::Figures> LevelController::figures() const
{
    // The measured steps scale the benchmark's figures: how much slower this machine is, and
    // how much less this payload shrinks.
    double logSpeed = 0;
    int speeds = 0;
    double shrink = 0;
    int shrinks = 0;
    for (size_t i = 0; i < m_ladder.size(); ++i) {
        const Figures &measured = m_measured[i];
        if (!measured.measured)
            continue;
        const Prior &prior = priorOf(m_ladder[i]);
        const double priorSeconds = 1.0 / (prior.megabytesPerSecond * 1e6);
        if (measured.seconds > 0) {
            logSpeed += std::log(measured.seconds / priorSeconds);
            ++speeds;
        }
        if (!isStored(m_ladder[i])) {
            shrink += (1.0 - measured.size) / (1.0 - 1.0 / prior.ratio);
            ++shrinks;
        }
    }
    const double speedScale = speeds > 0 ? std::exp(logSpeed / speeds) : 1.0;
    const double shrinkScale = shrinks > 0 ? qBound(0.0, shrink / shrinks, 2.0) : 1.0;
    std::vector<Figures> all(m_ladder.size());
    for (size_t i = 0; i < m_ladder.size(); ++i) {
        if (m_measured[i].measured) {
            all[i] = m_measured[i];
            continue;
        }
        const Prior &prior = priorOf(m_ladder[i]);
        all[i].seconds = speedScale / (prior.megabytesPerSecond * 1e6);
        all[i].size = isStored(m_ladder[i])
                ? 1.0
                : qBound(0.02, 1.0 - (1.0 - 1.0 / prior.ratio) * shrinkScale, 1.0);
    }
    return all;
}

LevelController::Choice LevelController::choose(qint64 produced) const
{
    Choice choice;
    const int top = int(m_ladder.size()) - 1;
    choice.faster = choice.denser = firstStep(m_ladder);
    const Host *fastest = fastestHost();
    const Intake intake = intakeOf(fastest);
    choice.intakeKnown = intake.known;
    choice.intake = intake.bytesPerSecond;
    if (!intake.known || top < 1)
        return choice;
    const std::vector<Figures> steps = figures();
    double rate = intake.bytesPerSecond;
    // It has taken almost all there is and waits for more. When its link was never seen busy, or
    // took all that the last mix gave, it could take more than it got.
    if (intake.waiting && fastest->offset + Starving >= produced) {
        const int from = qBound(0, m_lastFaster < 0 ? choice.faster : m_lastFaster, top);
        const Figures &made = steps[size_t(from)];
        const double given = m_workers * made.size / made.seconds;
        if (rate <= 0 || rate >= given / ProbeFactor)
            rate = qMax(rate, ProbeFactor * given);
    }
    if (rate <= 0) {
        choice.faster = choice.denser = 0;
        return choice;
    }
    choice.intake = rate;
    // Balance: the time the workers take for what is left equals the time the link takes for it
    // and for the spool's lead beyond the reserve. Per byte of input, a step's excess
    // rate * seconds / workers - size must equal lead / left; it grows with density.
    const qint64 ahead = qMax<qint64>(0, produced - intake.taken);
    const qint64 lead = qMax<qint64>(0, ahead - qint64(rate * ReserveSeconds));
    const qint64 left = m_payloadSize - m_inputMade;
    const double target = m_payloadSize > 0 ? double(lead) / double(qMax<qint64>(left, 1)) : 0.0;
    auto excess = [&](int step) {
        const Figures &f = steps[size_t(step)];
        return rate * f.seconds / m_workers - f.size;
    };
    int step = -1;
    for (int i = top; i >= 0 && step < 0; --i) {
        if (excess(i) <= target)
            step = i;
    }
    if (step < 0) {
        // Even the fastest step falls behind the link.
        choice.faster = choice.denser = 0;
        return choice;
    }
    choice.faster = step;
    choice.denser = qMin(step + 1, top);
    if (choice.denser != step) {
        const double low = excess(step);
        const double high = excess(choice.denser);
        choice.denserShare = high > low ? qBound(0.0, (target - low) / (high - low), 1.0) : 0.0;
    }
    return choice;
}

bool LevelController::mustHold() const
{
    if (m_stopped || now() - m_firstAskMs >= HoldMs)
        return false;
    const int first = firstStep(m_ladder);
    const double handedOut = double(m_blockCount) * Tav::ParallelDeflater::DefaultBlockSize
            * (m_ladder.empty() ? 1.0 : figures()[size_t(first)].size);
    // Nothing in the spool yet: the host has nothing to be measured by.
    if (handedOut < FirstStretch || m_produced() <= 0)
        return false;
    // Every host that showed up has finished: there is no link to wait for.
    bool anyLeft = m_hosts.isEmpty();
    for (const Host &host : m_hosts)
        anyLeft = anyLeft || !host.finished;
    return anyLeft && !intakeOf(fastestHost()).known;
}

CompressionLevel LevelController::next()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    if (m_firstAskMs < 0)
        m_firstAskMs = now();
    while (mustHold())
        m_changed.wait_for(lock, std::chrono::milliseconds(10));
    const qint64 produced = m_produced();
    const Choice choice = choose(produced);
    int step = choice.faster;
    if (choice.denser != choice.faster) {
        m_credit += choice.denserShare;
        if (m_credit >= 0.5) {
            step = choice.denser;
            m_credit -= 1.0;
        }
    }
    // A step not measured yet is sampled with one block before more are handed to it: its
    // estimate may be far off on this machine, and a ring of blocks at it would be the price.
    if (!m_measured[size_t(step)].measured && m_blocks[size_t(step)] > m_madeAt[size_t(step)]) {
        int fallback = firstStep(m_ladder);
        for (int i = step - 1; i > fallback; --i) {
            if (m_measured[size_t(i)].measured) {
                fallback = i;
                break;
            }
        }
        step = qMin(step, fallback);
    }
    ++m_blocks[size_t(step)];
    ++m_blockCount;
    const CompressionLevel level = m_ladder[size_t(step)];
    const int shareTenths = int(choice.denserShare * 10.0 + 0.5);
    if (choice.faster != m_lastFaster || choice.denser != m_lastDenser
        || shareTenths != m_lastShareTenths)
        log(choice, produced);
    m_lastFaster = choice.faster;
    m_lastDenser = choice.denser;
    m_lastShareTenths = shareTenths;
    if (lcLevel().isDebugEnabled()) {
        const Host *fastest = fastestHost();
        qCDebug(lcLevel,
                "block %d: level %s, %lld bytes ahead of the fastest host, %lld queued for it",
                m_blockCount, qPrintable(level.name()),
                static_cast<long long>(fastest ? produced - (fastest->offset - fastest->queued)
                                               : 0),
                static_cast<long long>(fastest ? fastest->queued : 0));
    }
    return level;
}

void LevelController::log(const Choice &choice, qint64 produced) const
{
    if (!lcLevel().isInfoEnabled())
        return;
    const std::vector<Figures> steps = figures();
    QStringList levels;
    for (size_t i = 0; i < m_ladder.size(); ++i) {
        const Figures &f = steps[i];
        levels.append(QStringLiteral("%1 %2 MB/s a worker, ratio %3%4")
                              .arg(m_ladder[i].name())
                              .arg(f.seconds > 0 ? 1e-6 / f.seconds : 0.0, 0, 'f', 1)
                              .arg(f.size > 0 ? 1.0 / f.size : 0.0, 0, 'f', 3)
                              .arg(QLatin1String(f.measured ? "" : " (estimated)")));
    }
    const QString mix = choice.denser == choice.faster || choice.denserShare <= 0
            ? m_ladder[size_t(choice.faster)].name()
            : QStringLiteral("%1% %2, %3% %4")
                      .arg(qRound((1.0 - choice.denserShare) * 100))
                      .arg(m_ladder[size_t(choice.faster)].name())
                      .arg(qRound(choice.denserShare * 100))
                      .arg(m_ladder[size_t(choice.denser)].name());
    const QString intake = choice.intakeKnown
            ? QStringLiteral("%1 MB/s").arg(choice.intake / 1e6, 0, 'f', 2)
            : QStringLiteral("unknown");
    qCInfo(lcLevel, "block %d: intake %s, %lld bytes made, %d workers; %s; next blocks: %s",
           m_blockCount, qPrintable(intake), static_cast<long long>(produced), m_workers,
           qPrintable(levels.join(QLatin1String("; "))), qPrintable(mix));
}

LevelController::Choice LevelController::choice() const
{
    const qint64 produced = m_produced();
    std::lock_guard<std::mutex> lock(m_mutex);
    return choose(produced);
}

std::vector<int> LevelController::blocksPerStep() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_blocks;
}

QString LevelController::summary() const
{
    const std::vector<int> blocks = blocksPerStep();
    QStringList parts;
    for (size_t i = 0; i < blocks.size(); ++i) {
        if (blocks[i] > 0)
            parts.append(QStringLiteral("%1: %2 blocks").arg(m_ladder[i].name()).arg(blocks[i]));
    }
    return parts.join(QLatin1String(", "));
}

} // namespace Tav::Push
