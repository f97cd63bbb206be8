// SPDX-FileCopyrightText: 2026 The tavServer developers
// SPDX-License-Identifier: Apache-2.0

#pragma once

#include "lib/compressionlevel.h"

#include <QLoggingCategory>
#include <QString>
#include <QVector>

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <vector>

Q_DECLARE_LOGGING_CATEGORY(lcLevel)

namespace Tav::Push {

// --level auto: the level of each block of a package built while it is sent, from a model renewed
// as measurements come in: the fastest host's intake (bytes it takes per second, over a sliding
// window), each level's time per block on a worker and the size it gives on this payload (levels
// not made yet are estimated from the ladder's benchmark figures, scaled by those that were), and
// the workers. The next blocks get the densest step of the ladder, or the mix of two neighbouring
// steps, whose output keeps pace with the intake, so that the compressor and the link end
// together; a spool already ahead of the host buys denser blocks. Until the intake is known the
// blocks are made at the fastest compressing step, and no more than a short stretch of them, so
// that the first bytes leave at once and a small package is not all made before the link is
// measured. A fleet follows its fastest host; the others read the spool at their own pace.
class LevelController
{
public:
    // Milliseconds on a monotonic clock.
    using Clock = std::function<qint64()>;

    // What the model chose for the next blocks: the step `faster`, and the share of them made at
    // the step above it, `denser`.
    struct Choice
    {
        int faster = 0;
        int denser = 0;
        double denserShare = 0;
        // The fastest host's intake in bytes per second; 0 while unknown.
        double intake = 0;
        bool intakeKnown = false;
    };

    // produced: how many bytes of the package the spool holds so far, asked on the compressing
    // thread. workers: the compressor's threads. clock: for tests; the steady clock otherwise.
    LevelController(std::function<qint64()> produced, int workers,
                    std::vector<CompressionLevel> ladder = levelLadder(), Clock clock = {});

    // The payload's size: what is left to make weighs the spool's lead. Unknown (0), the lead
    // counts for nothing.
    void setPayloadSize(qint64 bytes);

    // On the push's thread, each time a host was fed or looked at: offset, the bytes it has been
    // given; queued, those of them it has not taken yet.
    void hostFed(int host, qint64 offset, qint64 queued);
    // On the push's thread: the host takes no more.
    void hostFinished(int host);
    // On the compressing thread: a block is made.
    void blockMade(const MadeBlock &block);
    // Ends any wait in next(): nothing will measure the link any more.
    void stop();

    // On the compressing thread: the level of the next block. While the intake is unknown, waits
    // (a second at most) once a short stretch is made.
    CompressionLevel next();

    // The model's choice from what it has seen so far.
    Choice choice() const;
    const std::vector<CompressionLevel> &ladder() const { return m_ladder; }
    // The step made while the intake is unknown: the fastest that compresses.
    static int firstStep(const std::vector<CompressionLevel> &ladder);
    // Blocks made at each step of the ladder so far.
    std::vector<int> blocksPerStep() const;
    // "isal1: 12 blocks, 6: 40 blocks": the steps that were used, in ladder order.
    QString summary() const;

private:
    struct Sample
    {
        qint64 ms = 0;
        qint64 taken = 0;
        qint64 queued = 0;
    };
    struct Host
    {
        qint64 offset = 0;
        qint64 queued = 0;
        bool finished = false;
        std::deque<Sample> window;
        // Its link's rate, from the last window in which it had bytes queued.
        double linkRate = 0;
    };
    // A step's cost and yield per byte of input, measured or estimated.
    struct Figures
    {
        // Seconds per input byte on one worker.
        double seconds = 0;
        // Output bytes per input byte.
        double size = 1;
        bool measured = false;
    };
    struct Intake
    {
        double bytesPerSecond = 0;
        bool known = false;
        // It has taken what it was given and waits for more.
        bool waiting = false;
        qint64 taken = 0;
    };

    qint64 now() const;
    const Host *fastestHost() const;
    Intake intakeOf(const Host *host) const;
    std::vector<Figures> figures() const;
    Choice choose(qint64 produced) const;
    bool mustHold() const;
    void log(const Choice &choice, qint64 produced) const;

    std::function<qint64()> m_produced;
    const int m_workers;
    const std::vector<CompressionLevel> m_ladder;
    Clock m_clock;

    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_stopped = false;
    qint64 m_payloadSize = 0;
    QVector<Host> m_hosts;
    // Per step: the measured figures (exponentially weighted), and the blocks made.
    std::vector<Figures> m_measured;
    std::vector<int> m_blocks;
    std::vector<int> m_madeAt;
    int m_blockCount = 0;
    int m_blocksMade = 0;
    qint64 m_inputMade = 0;
    // Error diffusion between the two steps of a mix.
    double m_credit = 0;
    qint64 m_firstAskMs = -1;
    int m_lastFaster = -1;
    int m_lastDenser = -1;
    int m_lastShareTenths = -1;
};

} // namespace Tav::Push
