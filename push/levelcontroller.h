// SPDX-FileCopyrightText: 2026 The tavServer developers
// SPDX-License-Identifier: Apache-2.0

#pragma once

#include "compressionlevel.h"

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
// the next block is made faster. When its queue is full and the spool is far ahead of what it has
// taken, the compressor waits for the link: the next block is made denser. Otherwise the level
// holds. A fleet follows its fastest host; the others read the spool at their own pace.
class LevelController
{
public:
    // produced: how many bytes of the package the spool holds so far, asked on the compressing
    // thread.
    explicit LevelController(std::function<qint64()> produced,
                             std::vector<CompressionLevel> ladder = levelLadder());

    // On the push's thread, each time a host was handed what it could take: offset, the bytes
    // it has been given; queued, those of them it has not taken yet.
    void hostFed(int host, qint64 offset, qint64 queued);
    // On the push's thread: the host takes no more.
    void hostFinished(int host);

    // On the compressing thread: the level of the next block.
    CompressionLevel next();

    const std::vector<CompressionLevel> &ladder() const { return m_ladder; }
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
    };

    std::function<qint64()> m_produced;
    const std::vector<CompressionLevel> m_ladder;

    mutable std::mutex m_mutex;
    QVector<Host> m_hosts;
    int m_step = 0;
    std::vector<int> m_blocks;
    int m_blockCount = 0;
};

} // namespace Tav::Push
