// SPDX-FileCopyrightText: 2026 The tavServer developers
// SPDX-License-Identifier: Apache-2.0

#include "push/levelcontroller.h"

#include <QStringList>

Q_LOGGING_CATEGORY(lcLevel, "tav.push.level", QtWarningMsg)

namespace Tav::Push {

namespace {

// The fastest host waits for the compressor once less than this is queued for it: the link is
// about to run dry.
constexpr qint64 Starving = 256 * 1024;
// The link holds the push back once this much is queued for the host, the socket's share and the
// kernel's (the fleet hands out no more while the socket's holds 1 MiB)...
constexpr qint64 BackedUp = 1024 * 1024;
// ... and the spool is this far ahead of what the host has taken, and at least ReserveSeconds of
// what it takes: enough that the host still has bytes while the blocks handed over at a denser,
// slower level are made. On a fast link that is far more than on a slow one.
constexpr qint64 FarAhead = 1024 * 1024;
constexpr double ReserveSeconds = 0.25;
// A host's intake is measured over stretches at least this long.
constexpr qint64 RateWindowMs = 50;
// Stored blocks: two and a half times the bytes, for a link faster than the fastest compressor.
bool isStored(const CompressionLevel &level)
{
    return level == CompressionLevel::zlib(0);
}

} // namespace

LevelController::LevelController(std::function<qint64()> produced, int blocksInFlight,
                                 std::vector<CompressionLevel> ladder)
    : m_produced(std::move(produced))
    , m_blocksInFlight(qMax(1, blocksInFlight))
    , m_ladder(std::move(ladder))
    , m_step(firstStep(m_ladder))
    , m_blocks(m_ladder.size(), 0)
    // No block is in flight at a denser level yet.
    , m_blocksSinceDenser(m_blocksInFlight)
{
}

int LevelController::firstStep(const std::vector<CompressionLevel> &ladder)
{
    return int(ladder.size() > 0 ? (ladder.size() - 1) / 2 : 0);
}

void LevelController::hostFed(int host, qint64 offset, qint64 queued)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_hosts.size() <= host)
        m_hosts.resize(host + 1);
    Host &state = m_hosts[host];
    state.offset = offset;
    state.queued = queued;
    const qint64 taken = offset - queued;
    if (!state.window.isValid()) {
        state.window.start();
        state.windowTaken = taken;
    } else if (state.window.elapsed() >= RateWindowMs) {
        state.bytesPerSecond
                = double(taken - state.windowTaken) * 1000.0 / double(state.window.restart());
        state.windowTaken = taken;
    }
}

void LevelController::hostFinished(int host)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_hosts.size() <= host)
        m_hosts.resize(host + 1);
    m_hosts[host].finished = true;
}

CompressionLevel LevelController::next()
{
    const qint64 produced = m_produced();
    std::lock_guard<std::mutex> lock(m_mutex);
    // The fastest host is the one that has taken the most; a host not fed yet takes nothing.
    const Host *fastest = nullptr;
    for (const Host &host : qAsConst(m_hosts)) {
        if (!host.finished && host.offset > 0
            && (!fastest || host.offset - host.queued > fastest->offset - fastest->queued))
            fastest = &host;
    }
    const int before = m_step;
    const qint64 ahead = fastest ? produced - (fastest->offset - fastest->queued) : 0;
    ++m_blocksSinceDenser;
    if (fastest && fastest->queued < Starving) {
        // Into stored blocks only when the host still waits once the blocks in flight at the
        // fastest compressor are made: at a push's start every host waits, for the first blocks.
        const bool storedNext = m_step == 1 && isStored(m_ladder.front());
        if (!storedNext || m_blocksAtStep > m_blocksInFlight)
            m_step = qMax(0, m_step - 1);
    } else if (fastest && fastest->queued >= BackedUp
               && ahead >= qMax(FarAhead, qint64(fastest->bytesPerSecond * ReserveSeconds))
               && m_blocksSinceDenser > m_blocksInFlight) {
        m_step = qMin(int(m_ladder.size()) - 1, m_step + 1);
        m_blocksSinceDenser = 0;
    }
    m_blocksAtStep = m_step == before ? m_blocksAtStep + 1 : 1;
    ++m_blocks[size_t(m_step)];
    ++m_blockCount;
    const CompressionLevel level = m_ladder[size_t(m_step)];
    if (lcLevel().isDebugEnabled()) {
        const char *move = m_step > before ? "denser" : m_step < before ? "faster" : "held";
        qCDebug(lcLevel,
                "block %d: level %s, %lld bytes ahead of the fastest host, %lld queued "
                "for it: %s",
                m_blockCount, qPrintable(level.name()), static_cast<long long>(ahead),
                static_cast<long long>(fastest ? fastest->queued : 0), move);
    }
    return level;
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
