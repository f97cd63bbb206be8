// SPDX-FileCopyrightText: 2026 The tavServer developers
// SPDX-License-Identifier: Apache-2.0

#pragma once

#include "lib/md5.h"
#include "lib/packagereader.h"

#include <QByteArray>
#include <QMutex>
#include <QWaitCondition>

#include <array>
#include <functional>
#include <memory>

class QThread;

// Hands the payload from the thread that inflates it to a second thread that hashes it and gives
// it to the upload's `stage`: the two cores work side by side. The pieces go through a small ring
// of buffers allocated once, with a wait on each side (the reader waits for a free buffer, the
// worker for a full one), so memory stays flat whatever the payload's size. One worker serves
// every upload for the life of the pipeline: a thread started and ended per upload costs memory
// that is not all given back (under the ARM emulator, megabytes per upload). When no thread can
// be started (a tasks or address-space limit), the payload is hashed and staged on the writing
// thread instead, and a later upload tries again.
class PayloadPipeline : public Tav::PayloadSink
{
public:
    using Stage = std::function<void(const char *, qint64)>;

    PayloadPipeline();
    ~PayloadPipeline() override;
    PayloadPipeline(const PayloadPipeline &) = delete;
    PayloadPipeline &operator=(const PayloadPipeline &) = delete;

    // Starts the next payload: the bytes written from here on go to `stage`, on the worker.
    void begin(Stage stage);
    void write(const char *data, qint64 size) override;
    bool hashesPayload() const override { return true; }
    // Ends the payload (see end()) and returns the MD5 of every byte written since begin().
    QByteArray payloadMd5() override;
    // Waits until every byte written since begin() is staged; writes after it are dropped until
    // the next begin(). The worker then holds nothing of the payload nor of `stage`.
    void end();

    static constexpr int SlotCount = 8;
    static constexpr int SlotSize = 128 * 1024;
    // The worker's name, as `top -H` and /proc/PID/task/TID/comm show it.
    static constexpr char WorkerName[] = "tavPayload";

private:
    // False when the system would not start it.
    bool startWorker();
    void publish();
    void work();

    std::array<QByteArray, SlotCount> m_slots;
    std::unique_ptr<QThread> m_thread;

    // Reader side only.
    int m_fillSlot = 0;
    int m_fillUsed = 0;
    bool m_open = false;
    // No worker for this payload: it is hashed and staged in write().
    bool m_inline = false;
    bool m_workerFailed = false;

    // Shared, under m_mutex.
    QMutex m_mutex;
    QWaitCondition m_slotFree;
    QWaitCondition m_slotFull;
    std::array<int, SlotCount> m_lengths {};
    int m_full = 0;
    bool m_stopping = false;

    // Worker side while a payload is open; the reader's once end() has seen every slot free.
    int m_takeSlot = 0;
    Stage m_stage;
    std::unique_ptr<Tav::Md5> m_md5;
};
