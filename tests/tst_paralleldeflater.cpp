// SPDX-FileCopyrightText: 2026 The tavServer developers
// SPDX-License-Identifier: Apache-2.0
// The parallel deflater's stream against Qt's own inflate, for blocks smaller and larger than
// deflate's 32 KiB window, so that a block's dictionary spans several blocks before it.
#include "paralleldeflater.h"
#include "qtpackage.h"

#include <QRandomGenerator>
#include <QTest>
#include <QtEndian>

class tst_ParallelDeflater : public QObject
{
    Q_OBJECT

private slots:
    void oneStreamInAnyPieces_data();
    void oneStreamInAnyPieces();
};

void tst_ParallelDeflater::oneStreamInAnyPieces_data()
{
    QTest::addColumn<int>("blockSize");
    QTest::addColumn<int>("jobs");
    for (int blockSize : { 1, 1000, 32767, 32768, 32769, 100000 }) {
        for (int jobs : { 2, 3 })
            QTest::newRow(qPrintable(
                    QStringLiteral("blocks of %1 bytes, %2 jobs").arg(blockSize).arg(jobs)))
                    << blockSize << jobs;
    }
}

void tst_ParallelDeflater::oneStreamInAnyPieces()
{
    QFETCH(int, blockSize);
    QFETCH(int, jobs);
    // Repeats at distances up to the whole window, between stretches of noise.
    QByteArray input;
    for (quint32 seed = 1; input.size() < 300 * 1024; ++seed) {
        const QByteArray noise = QtPackage::randomBytes(20 * 1024, seed);
        input += noise + QByteArray("code and tables ").repeated(500) + noise;
    }
    if (blockSize == 1)
        input.truncate(20000);

    Tav::ParallelDeflater deflater(-1, jobs, blockSize);
    QByteArray stream;
    QRandomGenerator random(7);
    for (int at = 0; at < input.size();) {
        const int n = qMin(int(random.bounded(1, 70000)), input.size() - at);
        deflater.write(input.constData() + at, n);
        at += n;
        while (!deflater.hasRoom() && !deflater.hasFailed())
            stream += deflater.read();
    }
    deflater.finish();
    while (!deflater.atEnd())
        stream += deflater.read();
    QVERIFY2(!deflater.hasFailed(), qPrintable(deflater.errorString()));

    QByteArray package(4, Qt::Uninitialized);
    qToBigEndian(quint32(input.size()), package.data());
    QVERIFY(qUncompress(package + stream) == input);
    // The dictionaries do their work: barely larger than one stream over the whole input.
    if (blockSize >= 32768)
        QVERIFY2(stream.size() <= qCompress(input).size() * 102 / 100,
                 qPrintable(QString::number(stream.size())));
}

QTEST_GUILESS_MAIN(tst_ParallelDeflater)
#include "tst_paralleldeflater.moc"
