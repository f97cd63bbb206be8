// SPDX-FileCopyrightText: 2026 The tavServer developers
// SPDX-License-Identifier: Apache-2.0

#pragma once

#include "lib/compressionlevel.h"

#include <QElapsedTimer>
#include <QLoggingCategory>
#include <QString>
#include <QVector>

#include <functional>
#include <mutex>
#include <vector>

Q_DECLARE_LOGGING_CATEGORY(lcLevel)

namespace Tav::Push {

// --level auto: the level of each block of a package built while it is sent, chosen as the block
// is handed to the compressor's workers from what holds the push back right then, one step of the
// ladder at a time. When the fastest host has almost nothing queued, it waits for the compressor:
// the next block is made faster. When its queue is full and the spool is ahead of what it has
// taken by a quarter of a second of what it takes, the compressor waits for the link: the next
// block is made denser, once the blocks already handed over at the level before are made.
// Otherwise the level holds. A fleet follows its fastest host; the others read the spool at their
// own pace.
class LevelController
{
public:
    // produced: how many bytes of the package the spool holds so far, asked on the compressing
    // thread.
    // blocksInFlight: how many blocks the compressor holds at once, whose level is chosen before
    // a change of level shows.
    explicit LevelController(std::function<qint64()> produced, int blocksInFlight,
                             std::vector<CompressionLevel> ladder = levelLadder());

    // On the push's thread, each time a host was handed what it could take: offset, the bytes
    // it has been given; queued, those of them it has not taken yet.
    void hostFed(int host, qint64 offset, qint64 queued);
    // On the push's thread: the host takes no more.
    void hostFinished(int host);

    // On the compressing thread: the level of the next block.
    CompressionLevel next();

    const std::vector<CompressionLevel> &ladder() const { return m_ladder; }
    // The step of the first blocks: the middle of the compressing steps, a few steps from the
    // level any link settles at.
    static int firstStep(const std::vector<CompressionLevel> &ladder);
    // Blocks made at each step of the ladder so far.
    std::vector<int> blocksPerStep() const;
    // "isal1: 12 blocks, 6: 40 blocks": the steps that were used, in ladder order.
    QString summary() const;

private:
    struct Host
    {
        qint64 offset = 0;
        qint64 queued = 0;
        bool finished = false;
        // What it takes per second, over the last stretch of at least RateWindow.
        double bytesPerSecond = 0;
        QElapsedTimer window;
        qint64 windowTaken = 0;
    };

    std::function<qint64()> m_produced;
    const int m_blocksInFlight;
    const std::vector<CompressionLevel> m_ladder;

    mutable std::mutex m_mutex;
    QVector<Host> m_hosts;
    int m_step = 0;
    std::vector<int> m_blocks;
    int m_blockCount = 0;
    int m_blocksSinceDenser = 0;
    // Blocks handed out at the current step since it was taken.
    int m_blocksAtStep = 0;
};

} // namespace Tav::Push
