#pragma once

#include "md5.h"
#include "packagereader.h"

#include <QByteArray>
#include <QMutex>
#include <QWaitCondition>

#include <array>
#include <functional>
#include <memory>

class QThread;

// Hands the payload from the thread that inflates it to a second thread that hashes it and gives
// it to `stage`: the two cores work side by side. The pieces go through a small ring of buffers
// allocated once, with a wait on each side (the reader waits for a free buffer, the worker for a
// full one), so memory stays flat whatever the payload's size.
class PayloadPipeline : public Tav::PayloadSink
{
public:
    explicit PayloadPipeline(std::function<void(const char *, qint64)> stage);
    ~PayloadPipeline() override;

    bool write(const char *data, qint64 size) override;
    bool hashesPayload() const override { return true; }
    // Waits until the worker has hashed and staged every byte written.
    QByteArray payloadMd5() override;
    // Waits until every byte written is staged and stops the worker; writes after it are lost.
    void drain();

    static constexpr int SlotCount = 8;
    static constexpr int SlotSize = 128 * 1024;

private:
    void publish();
    void work();

    std::function<void(const char *, qint64)> m_stage;
    std::array<QByteArray, SlotCount> m_slots;
    std::unique_ptr<QThread> m_thread;

    // Reader side only.
    int m_fillSlot = 0;
    int m_fillUsed = 0;
    bool m_drained = false;

    // Shared, under m_mutex.
    QMutex m_mutex;
    QWaitCondition m_slotFree;
    QWaitCondition m_slotFull;
    std::array<int, SlotCount> m_lengths {};
    int m_full = 0;
    bool m_ending = false;

    // Worker side only until drain() has joined it.
    int m_takeSlot = 0;
    Tav::Md5 m_md5;
};
