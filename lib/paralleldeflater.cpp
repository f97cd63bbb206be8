// SPDX-FileCopyrightText: 2026 The tavServer developers
// SPDX-License-Identifier: Apache-2.0

#include "lib/paralleldeflater.h"

#include "lib/blockdeflater.h"

#include <QtEndian>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include <zlib.h>

namespace Tav {

namespace {

// Deflate's window: the most of the data before a block that can help compress it.
constexpr int WindowSize = 32 * 1024;
// The base-2 logarithm of WindowSize; the header stores it less 8 as CINFO, so 15 gives 7.
constexpr int WindowBits = 15;

// RFC 1950: method 8 with a 32 KiB window, the level's class in FLEVEL, no preset dictionary, and
// FCHECK making the pair a multiple of 31.
QByteArray zlibHeader(const CompressionLevel &level)
{
    // Z_DEFLATED is 8 and CINFO 7, so the first byte is 0x78; the level class fills the top two
    // bits of the second byte. For class 2 this gives 0x7880 = 30848, whose remainder by 31 is 3;
    // adding 28 gives 0x789C. The low five bits are zero before the addition, so the 1 to 31 added
    // lands only in FCHECK.
    int header = (Z_DEFLATED | (WindowBits - 8) << 4) << 8 | level.headerClass() << 6;
    header += 31 - header % 31;
    QByteArray bytes(2, Qt::Uninitialized);
    qToBigEndian(quint16(header), bytes.data());
    return bytes;
}

} // namespace

// The caller's thread and the workers share each block, which moves through Free, Filling
// (acquire() and write()), Queued (submit()), Done (a worker) and back to Free (collectOldest()).
struct ParallelDeflater::Private
{
    enum class State { Free, Filling, Queued, Done };

    struct Block
    {
        State state = State::Free;
        std::vector<char> input;
        int inputSize = 0;
        std::vector<char> dictionary;
        int dictionarySize = 0;
        bool last = false;
        CompressionLevel level;
        // Filled by the deflater, which sets outputSize to the bytes it wrote.
        std::vector<char> output;
        int outputSize = 0;
        // The Adler-32 of this block's input alone, seeded with 1, so collectOldest() can combine
        // the blocks in order.
        uLong adler = 0;
        // The time compress() took, reported to the observer.
        double seconds = 0;
        bool failed = false;
    };

    // A worker's compressors, each made when its first block comes.
    struct Worker
    {
        std::unique_ptr<BlockDeflater> zlib;
        std::unique_ptr<BlockDeflater> isal;
    };

    // The constructor's level as available() makes it; used for the header and for every block
    // when there is no chooser.
    CompressionLevel level;
    LevelChooser chooser;
    BlockObserver observer;
    int blockSize = DefaultBlockSize;
    QString error;

    // Shared with the workers, under the mutex: each block's state, and the queue of work.
    std::mutex mutex;
    std::condition_variable workQueued;
    std::condition_variable blockDone;
    std::deque<int> work;
    bool stopping = false;
    // Sized once in the constructor and never resized, so the indices in work and inFlight and the
    // workers' references stay valid.
    std::vector<Block> ring;
    // Fully sized before the first thread starts, since each thread keeps a reference to its own
    // element.
    std::vector<Worker> workerState;
    std::vector<std::thread> workers;

    // The caller's own.
    int filling = -1;
    // Blocks that are not Free; when it reaches the ring's size, acquire() must wait for the
    // oldest.
    int used = 0;
    // Submitted blocks in input order; output is taken only from the front, so it comes out in
    // input order whatever order the workers finish in.
    std::deque<int> inFlight;
    // The last 32 KiB, at most, of all input submitted so far.
    std::vector<char> history;
    QByteArray pending;
    // The running Adler-32 of all collected input, starting at 1 as Adler-32 does.
    uLong adler = 1;
    bool headerWritten = false;
    bool finished = false;
    bool ended = false;

    void run(Worker &worker);
    void compress(Worker &worker, Block &block);
    void fail(const QString &text)
    {
        if (error.isEmpty())
            error = text;
    }
    int acquire();
    void submit(bool last);
    void collectOldest();
};

void ParallelDeflater::Private::run(Worker &worker)
{
    for (;;) {
        int index = -1;
        {
            std::unique_lock<std::mutex> lock(mutex);
            // stopping is tested first, so blocks still queued at destruction are abandoned.
            workQueued.wait(lock, [this] { return stopping || !work.empty(); });
            if (stopping)
                return;
            index = work.front();
            work.pop_front();
        }
        // The block is this worker's alone until it is marked done.
        compress(worker, ring[size_t(index)]);
        {
            std::lock_guard<std::mutex> lock(mutex);
            ring[size_t(index)].state = State::Done;
        }
        blockDone.notify_all();
    }
}

void ParallelDeflater::Private::compress(Worker &worker, Block &block)
{
    const bool isal = block.level.engine == CompressionLevel::Engine::Isal;
    std::unique_ptr<BlockDeflater> &deflater = isal ? worker.isal : worker.zlib;
    // Made on first use for each engine; if the factory gives none, the block is marked failed.
    if (!deflater)
        deflater = isal ? makeIsalBlockDeflater() : makeZlibBlockDeflater();
    const auto started = std::chrono::steady_clock::now();
    block.outputSize = 0;
    block.failed = !deflater
            || !deflater->deflate(block.level.value, block.dictionary.data(), block.dictionarySize,
                                  block.input.data(), block.inputSize, block.last, block.output,
                                  &block.outputSize);
    if (!block.failed)
        block.adler = deflater->adler32(1, block.input.data(), block.inputSize);
    block.seconds
            = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
}

// When every block is taken, it first waits for the oldest in flight and moves its output to
// pending, which frees that block.
int ParallelDeflater::Private::acquire()
{
    if (used == int(ring.size()))
        collectOldest();
    for (size_t i = 0; i < ring.size(); ++i) {
        Block &block = ring[i];
        if (block.state != State::Free)
            continue;
        block.state = State::Filling;
        block.inputSize = 0;
        block.last = false;
        // history never exceeds WindowSize, so the copy fits the dictionary buffer the constructor
        // sized.
        block.dictionarySize = int(history.size());
        // std::copy, not memcpy: the first block's history is empty, and its data() may be null.
        std::copy(history.begin(), history.end(), block.dictionary.begin());
        ++used;
        return int(i);
    }
    return -1;
}

void ParallelDeflater::Private::submit(bool last)
{
    Block &block = ring[size_t(filling)];
    block.last = last;
    // The chooser is asked here on the caller's thread, once per block, just before the block is
    // queued.
    block.level = chooser ? chooser().available() : level;
    // The next block's dictionary: the last 32 KiB of everything so far.
    const int size = block.inputSize;
    // For a 256 KiB block the history becomes its last 32 KiB. For a 10 KiB final block after 32
    // KiB of history, the history grows to 42 KiB and its first 10 KiB are erased.
    if (size >= WindowSize) {
        history.assign(block.input.begin() + (size - WindowSize), block.input.begin() + size);
    } else {
        history.insert(history.end(), block.input.begin(), block.input.begin() + size);
        if (history.size() > size_t(WindowSize))
            history.erase(history.begin(), history.end() - WindowSize);
    }
    {
        std::lock_guard<std::mutex> lock(mutex);
        // The state change and the queue entry are made under the mutex, so a worker sees both or
        // neither.
        block.state = State::Queued;
        work.push_back(filling);
    }
    workQueued.notify_one();
    inFlight.push_back(filling);
    filling = -1;
}

void ParallelDeflater::Private::collectOldest()
{
    const int index = inFlight.front();
    inFlight.pop_front();
    Block &block = ring[size_t(index)];
    {
        std::unique_lock<std::mutex> lock(mutex);
        // Waits for this block in particular, even if later blocks are already done.
        blockDone.wait(lock, [&block] { return block.state == State::Done; });
    }
    // The output is still appended, but the error then keeps read() from returning it.
    if (block.failed)
        fail(QStringLiteral("compression failed"));
    if (!headerWritten) {
        // The header comes from the constructor's level, not from any block's chosen level.
        pending += zlibHeader(level);
        headerWritten = true;
    }
    pending.append(block.output.data(), block.outputSize);
    if (observer && !block.failed)
        observer({ block.level, block.inputSize, block.outputSize, block.seconds });
    // adler32_combine() joins the running checksum with this block's; the block length is what it
    // needs to do so.
    adler = adler32_combine(adler, block.adler, z_off_t(block.inputSize));
    // RFC 1950 ends the stream with the big-endian Adler-32 of all uncompressed data.
    if (block.last) {
        QByteArray trailer(4, Qt::Uninitialized);
        qToBigEndian(quint32(adler), trailer.data());
        pending += trailer;
        ended = true;
    }
    block.state = State::Free;
    --used;
}

ParallelDeflater::ParallelDeflater(CompressionLevel level, int jobs, int blockSize)
    : d(new Private)
{
    d->level = level.available();
    // A block size of zero or below becomes 1.
    d->blockSize = qMax(blockSize, 1);
    // Either failure leaves no ring and no threads; write() and finish() then return at once
    // because hasFailed() is true.
    if (!level.isValid()) {
        d->fail(QStringLiteral("compression level %1 is not valid").arg(level.name()));
        return;
    }
    if (jobs < 1) {
        d->fail(QStringLiteral("at least one compression job is needed"));
        return;
    }
    // Twice the workers: each worker has a block queued behind the one it compresses while the
    // caller waits for the oldest.
    d->ring.resize(size_t(jobs) * 2);
    for (Private::Block &block : d->ring) {
        block.input.resize(size_t(d->blockSize));
        block.dictionary.resize(WindowSize);
    }
    d->workerState.resize(size_t(jobs));
    for (Private::Worker &worker : d->workerState)
        d->workers.emplace_back([this, &worker] { d->run(worker); });
}

ParallelDeflater::~ParallelDeflater()
{
    {
        std::lock_guard<std::mutex> lock(d->mutex);
        // Set under the mutex so that a worker cannot miss it between testing its predicate and
        // waiting.
        d->stopping = true;
    }
    d->workQueued.notify_all();
    // Joined before d is destroyed, since the workers use the ring and the mutex.
    for (std::thread &worker : d->workers)
        worker.join();
}

void ParallelDeflater::setLevelChooser(LevelChooser chooser)
{
    d->chooser = std::move(chooser);
}

void ParallelDeflater::setBlockObserver(BlockObserver observer)
{
    d->observer = std::move(observer);
}

void ParallelDeflater::write(const char *data, qint64 size)
{
    if (hasFailed() || d->finished)
        return;
    while (size > 0) {
        if (d->filling < 0)
            d->filling = d->acquire();
        Private::Block &block = d->ring[size_t(d->filling)];
        // For example, with 262144-byte blocks, 200000 already filled and 100000 offered, 62144
        // fill this block, which is submitted, and the other 37856 go into the next block
        // acquired.
        const int n = int(qMin<qint64>(size, d->blockSize - block.inputSize));
        std::memcpy(block.input.data() + block.inputSize, data, size_t(n));
        block.inputSize += n;
        data += n;
        size -= n;
        if (block.inputSize == d->blockSize)
            d->submit(false);
    }
}

void ParallelDeflater::finish()
{
    if (hasFailed() || d->finished)
        return;
    d->finished = true;
    // When the input ended on a block boundary, or there was none, a new empty block is acquired,
    // so a last block still ends the stream.
    if (d->filling < 0)
        d->filling = d->acquire();
    d->submit(true);
}

bool ParallelDeflater::hasRoom() const
{
    // Output already taken must be read before more input is accepted.
    if (hasFailed() || d->finished || !d->pending.isEmpty())
        return false;
    // A block being filled is never full, since write() submits it as soon as it is.
    if (d->filling >= 0)
        return true;
    return d->used < int(d->ring.size());
}

bool ParallelDeflater::hasOutput() const
{
    if (!d->pending.isEmpty())
        return true;
    if (d->inFlight.empty())
        return false;
    std::lock_guard<std::mutex> lock(d->mutex);
    // Only the front counts, because a later done block cannot be output before it; the lock is
    // needed because workers write the state.
    return d->ring[size_t(d->inFlight.front())].state == Private::State::Done;
}

QByteArray ParallelDeflater::read()
{
    // Output left in pending, such as that of a block acquire() had to wait for, is returned
    // without waiting for another block.
    if (d->pending.isEmpty() && !d->inFlight.empty() && !hasFailed())
        d->collectOldest();
    // After a failure nothing more is returned, even output already in pending.
    if (hasFailed())
        return QByteArray();
    QByteArray out;
    out.swap(d->pending);
    return out;
}

bool ParallelDeflater::atEnd() const
{
    // True on failure as well, so a loop that runs until atEnd() also stops on an error.
    return hasFailed() || (d->ended && d->pending.isEmpty());
}

bool ParallelDeflater::hasFailed() const
{
    return !d->error.isEmpty();
}

QString ParallelDeflater::errorString() const
{
    return d->error;
}

} // namespace Tav
