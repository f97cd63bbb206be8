// SPDX-FileCopyrightText: 2026 The tavServer developers
// SPDX-License-Identifier: Apache-2.0

#include "server/payloadpipeline.h"
#include "server/standarderror.h"

#include <QThread>

#include <cstring>

PayloadPipeline::PayloadPipeline() = default;

PayloadPipeline::~PayloadPipeline()
{
    if (!m_thread)
        return;
    end();
    {
        QMutexLocker lock(&m_mutex);
        m_stopping = true;
        m_slotFull.wakeOne();
    }
    m_thread->wait();
}

void PayloadPipeline::begin(Stage stage)
{
    end();
    // No slot is full, so the worker waits and touches neither of these.
    m_stage = std::move(stage);
    m_md5 = std::make_unique<Tav::Md5>();
    m_open = true;
    // A worker that could not be had last time may be had now.
    m_inline = false;
}

bool PayloadPipeline::startWorker()
{
    for (QByteArray &slot : m_slots)
        slot.resize(SlotSize);
    m_thread.reset(QThread::create([this] { work(); }));
    m_thread->setObjectName(QLatin1String(WorkerName));
    m_thread->start();
    if (m_thread->isRunning()) {
        m_workerFailed = false;
        return true;
    }
    // Out of tasks or address space: QThread says only that it failed, and the upload must not
    // wait for a worker that never comes.
    m_thread.reset();
    for (QByteArray &slot : m_slots)
        slot = QByteArray();
    if (!m_workerFailed)
        StandardError::writeLine(QByteArrayLiteral("cannot start the payload's thread; the "
                                                   "payload is hashed and staged on the reading "
                                                   "thread"));
    m_workerFailed = true;
    return false;
}

void PayloadPipeline::write(const char *data, qint64 size)
{
    if (!m_open)
        return;
    if (!m_thread && !m_inline)
        m_inline = !startWorker();
    if (m_inline) {
        m_md5->addData(data, size);
        m_stage(data, size);
        return;
    }
    while (size > 0) {
        if (m_fillUsed == 0) {
            // The slot to fill must be free: wait while the worker still holds every slot.
            QMutexLocker lock(&m_mutex);
            while (m_full == SlotCount)
                m_slotFree.wait(&m_mutex);
        }
        const qint64 take = qMin<qint64>(size, SlotSize - m_fillUsed);
        std::memcpy(m_slots[m_fillSlot].data() + m_fillUsed, data, size_t(take));
        m_fillUsed += int(take);
        data += take;
        size -= take;
        if (m_fillUsed == SlotSize)
            publish();
    }
}

void PayloadPipeline::publish()
{
    QMutexLocker lock(&m_mutex);
    m_lengths[m_fillSlot] = m_fillUsed;
    ++m_full;
    m_slotFull.wakeOne();
    m_fillSlot = (m_fillSlot + 1) % SlotCount;
    m_fillUsed = 0;
}

void PayloadPipeline::work()
{
    for (;;) {
        int length = 0;
        {
            QMutexLocker lock(&m_mutex);
            while (m_full == 0 && !m_stopping)
                m_slotFull.wait(&m_mutex);
            if (m_full == 0)
                return; // stopping, and every slot is done
            length = m_lengths[m_takeSlot];
        }
        const char *data = m_slots[m_takeSlot].constData();
        m_md5->addData(data, length);
        m_stage(data, length);
        m_takeSlot = (m_takeSlot + 1) % SlotCount;
        QMutexLocker lock(&m_mutex);
        --m_full;
        m_slotFree.wakeOne();
    }
}

void PayloadPipeline::end()
{
    if (!m_open)
        return;
    m_open = false;
    if (!m_thread) {
        m_stage = nullptr;
        return;
    }
    // The slot being filled was free when its first byte went in.
    if (m_fillUsed > 0)
        publish();
    QMutexLocker lock(&m_mutex);
    while (m_full > 0)
        m_slotFree.wait(&m_mutex);
    m_stage = nullptr;
}

QByteArray PayloadPipeline::payloadMd5()
{
    end();
    return m_md5 ? m_md5->result() : QByteArray();
}
