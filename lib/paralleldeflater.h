// SPDX-FileCopyrightText: 2026 The tavServer developers
// SPDX-License-Identifier: Apache-2.0

#pragma once

#include "lib/compressionlevel.h"

#include <QByteArray>
#include <QString>

#include <memory>

namespace Tav {

// One zlib stream (RFC 1950) compressed on several threads. The input is cut into blocks; each
// block is deflated on a worker with the 32 KiB before it as its dictionary and ends on a byte
// boundary (a sync flush), so the blocks, written in order behind one zlib header and followed by
// the combined Adler-32, form one ordinary stream that any inflater reads. Memory is bounded by
// the ring of blocks in flight, twice the number of workers, whatever the length of the input.
// Each block may have a level of its own, made by zlib or by ISA-L.
//
// Used from one thread: write() the input, finish(), and take the output with read() meanwhile.
class ParallelDeflater
{
public:
    static constexpr int DefaultBlockSize = 256 * 1024;

    // level: every block's, unless a chooser is set; it also sets the header's level class.
    // jobs: worker threads, at least 1.
    ParallelDeflater(CompressionLevel level, int jobs, int blockSize = DefaultBlockSize);
    ~ParallelDeflater();

    ParallelDeflater(const ParallelDeflater &) = delete;
    ParallelDeflater &operator=(const ParallelDeflater &) = delete;

    // Asks the chooser, on the caller's thread, for the level of each block as it is handed to
    // the workers; its answer counts as CompressionLevel::available() makes it.
    void setLevelChooser(LevelChooser chooser);
    // Tells the observer, on the caller's thread, of each block as its output is taken.
    void setBlockObserver(BlockObserver observer);

    // Appends input. Waits only when every block of the ring is taken; the output of a block it
    // had to wait for is kept for read().
    void write(const char *data, qint64 size);
    void write(const QByteArray &bytes) { write(bytes.constData(), bytes.size()); }
    // No more input: the last block ends the stream.
    void finish();

    // Whether write() can take more without waiting for a worker.
    bool hasRoom() const;
    // Whether read() has output without waiting: the oldest block in flight is made.
    bool hasOutput() const;
    // The output that follows what was read before, at least one whole block of it once one was
    // submitted; waits for the oldest block in flight when nothing is ready. Empty when there is
    // nothing in flight (before the first full block, or after the end).
    QByteArray read();
    // finish() was called and all output has been read.
    bool atEnd() const;

    bool hasFailed() const;
    QString errorString() const;

private:
    struct Private;
    std::unique_ptr<Private> d;
};

} // namespace Tav
