// The hand-over of the payload from the inflating thread to the thread that hashes and stages it:
// every byte arrives once and in order, and the digest is of exactly those bytes, whether the
// stager keeps up or the ring of buffers runs full.
#include "payloadpipeline.h"
#include "qtpackage.h"

#include <QTest>
#include <QThread>

#include <atomic>

class TestPayloadPipeline : public QObject
{
    Q_OBJECT

private slots:
    void stagesEveryByteInOrder_data();
    void stagesEveryByteInOrder();
    void nothingWritten();
};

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
    std::atomic<bool> stagedOnAnotherThread { true };
    QThread *const writerThread = QThread::currentThread();
    PayloadPipeline pipeline([&](const char *data, qint64 size) {
        if (QThread::currentThread() == writerThread)
            stagedOnAnotherThread = false;
        if (slowStager)
            QThread::usleep(2000);
        staged.append(data, int(size));
    });
    QVERIFY(pipeline.hashesPayload());
    int offset = 0;
    quint32 step = 1;
    while (offset < payload.size()) {
        step = step * 1103515245u + 12345u;
        const int piece = qMin(int(step % quint32(maxPiece)) + 1, payload.size() - offset);
        QVERIFY(pipeline.write(payload.constData() + offset, piece));
        offset += piece;
    }
    QCOMPARE(pipeline.payloadMd5(), QtPackage::md5(payload));
    QCOMPARE(staged.size(), payload.size());
    QVERIFY(staged == payload);
    QVERIFY(stagedOnAnotherThread);
    // Once drained, nothing more is taken.
    QVERIFY(!pipeline.write("x", 1));
    QCOMPARE(staged.size(), payload.size());
}

void TestPayloadPipeline::nothingWritten()
{
    bool called = false;
    PayloadPipeline pipeline([&](const char *, qint64) { called = true; });
    QCOMPARE(pipeline.payloadMd5(), QtPackage::md5(QByteArray()));
    QVERIFY(!called);
}

QTEST_GUILESS_MAIN(TestPayloadPipeline)
#include "tst_payloadpipeline.moc"
