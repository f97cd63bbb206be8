// SPDX-FileCopyrightText: 2026 The tavServer developers
// SPDX-License-Identifier: Apache-2.0

#include "levelcontroller.h"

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
// ... and the spool is this far ahead of what the host has taken: enough that the host still has
// bytes while the blocks already handed over at a denser, slower level are made, and the next
// ones can be made faster again.
constexpr qint64 FarAhead = 4 * 1024 * 1024;

} // namespace

LevelController::LevelController(std::function<qint64()> produced,
                                 std::vector<CompressionLevel> ladder)
    : m_produced(std::move(produced))
    , m_ladder(std::move(ladder))
    // From the middle: a few steps from the level any link settles at.
    , m_step(int(m_ladder.size() / 2))
    , m_blocks(m_ladder.size(), 0)
{
}

void LevelController::hostFed(int host, qint64 offset, qint64 queued)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_hosts.size() <= host)
        m_hosts.resize(host + 1);
    m_hosts[host].offset = offset;
    m_hosts[host].queued = queued;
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
    if (fastest && fastest->queued < Starving)
        m_step = qMax(0, m_step - 1);
    else if (fastest && fastest->queued >= BackedUp && ahead >= FarAhead)
        m_step = qMin(int(m_ladder.size()) - 1, m_step + 1);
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
