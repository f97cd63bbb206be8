// SPDX-FileCopyrightText: 2026 The tavServer developers
// SPDX-License-Identifier: Apache-2.0
// The hand-over of the payload from the inflating thread to the thread that hashes and stages it:
// every byte arrives once and in order, and the digest is of exactly those bytes, whether the
// stager keeps up or the ring of buffers runs full; one worker serves payload after payload.
#include "server/payloadpipeline.h"
#include "tests/support/qtpackage.h"

#include <QTest>
#include <QThread>

#include <set>

class TestPayloadPipeline : public QObject
{
    Q_OBJECT

private slots:
    void stagesEveryByteInOrder_data();
    void stagesEveryByteInOrder();
    void payloadsOneAfterAnotherOnOneWorker();
    void nothingWritten();
};

namespace {

// Writes payload in pieces of 1 to maxPiece bytes, a fixed pseudo-random sequence.
void writeInPieces(PayloadPipeline &pipeline, const QByteArray &payload, int maxPiece)
{
    int offset = 0;
    quint32 step = 1;
    while (offset < payload.size()) {
        step = step * 1103515245u + 12345u;
        const int piece = qMin(int(step % quint32(maxPiece)) + 1, payload.size() - offset);
        pipeline.write(payload.constData() + offset, piece);
        offset += piece;
    }
}

} // namespace

void TestPayloadPipeline::stagesEveryByteInOrder_data()
{
    QTest::addColumn<int>("payloadSize");
    QTest::addColumn<int>("maxPiece");
    QTest::addColumn<bool>("slowStager");

    const int slot = PayloadPipeline::SlotSize;
    const int ring = PayloadPipeline::SlotCount * slot;
    QTest::newRow("one byte") << 1 << 1 << false;
    QTest::newRow("one slot exactly, whole") << slot << slot << false;
    QTest::newRow("one byte more than the ring, in pieces of up to 7 bytes")
            << ring + 1 << 7 << false;
    QTest::newRow("three rings in pieces larger than a slot") << 3 * ring + 5 << 3 * slot << false;
    QTest::newRow("two rings while the stager lags: the writer waits")
            << 2 * ring + 11 << slot / 3 << true;
}

void TestPayloadPipeline::stagesEveryByteInOrder()
{
    QFETCH(int, payloadSize);
    QFETCH(int, maxPiece);
    QFETCH(bool, slowStager);

    const QByteArray payload = QtPackage::randomBytes(payloadSize, quint32(payloadSize));
    QByteArray staged;
    QThread *stagingThread = nullptr;
    PayloadPipeline pipeline;
    pipeline.begin([&](const char *data, qint64 size) {
        stagingThread = QThread::currentThread();
        if (slowStager)
            QThread::usleep(2000);
        staged.append(data, int(size));
    });
    QVERIFY(pipeline.hashesPayload());
    writeInPieces(pipeline, payload, maxPiece);
    QCOMPARE(pipeline.payloadMd5(), QtPackage::md5(payload));
    QCOMPARE(staged.size(), payload.size());
    QVERIFY(staged == payload);
    QVERIFY(stagingThread && stagingThread != QThread::currentThread());
    // Once ended, nothing more is taken.
    pipeline.write("x", 1);
    pipeline.end();
    QCOMPARE(staged.size(), payload.size());
}

void TestPayloadPipeline::payloadsOneAfterAnotherOnOneWorker()
{
    PayloadPipeline pipeline;
    std::set<QThread *> stagingThreads;
    const int sizes[] = { PayloadPipeline::SlotSize * 3 + 17, 5, PayloadPipeline::SlotSize };
    for (const int size : sizes) {
        const QByteArray payload = QtPackage::randomBytes(size, quint32(size));
        QByteArray staged;
        pipeline.begin([&](const char *data, qint64 pieceSize) {
            stagingThreads.insert(QThread::currentThread());
            staged.append(data, int(pieceSize));
        });
        writeInPieces(pipeline, payload, 4096);
        QCOMPARE(pipeline.payloadMd5(), QtPackage::md5(payload));
        QVERIFY(staged == payload);
    }
    // A payload cut short (its step ended without asking for the digest) leaves nothing behind
    // for the next one.
    QByteArray cutStaged;
    pipeline.begin([&](const char *data, qint64 size) { cutStaged.append(data, int(size)); });
    pipeline.write("abc", 3);
    pipeline.end();
    QCOMPARE(cutStaged, QByteArray("abc"));
    QByteArray staged;
    pipeline.begin([&](const char *data, qint64 size) { staged.append(data, int(size)); });
    pipeline.write("xyz", 3);
    QCOMPARE(pipeline.payloadMd5(), QtPackage::md5("xyz"));
    QCOMPARE(staged, QByteArray("xyz"));
    QCOMPARE(cutStaged, QByteArray("abc"));
    QCOMPARE(stagingThreads.size(), std::size_t(1));
}

void TestPayloadPipeline::nothingWritten()
{
    bool called = false;
    PayloadPipeline pipeline;
    pipeline.begin([&](const char *, qint64) { called = true; });
    QCOMPARE(pipeline.payloadMd5(), QtPackage::md5(QByteArray()));
    QVERIFY(!called);
}

QTEST_GUILESS_MAIN(TestPayloadPipeline)
#include "tst_payloadpipeline.moc"
