// SPDX-FileCopyrightText: 2026 The tavServer developers
// SPDX-License-Identifier: Apache-2.0
// The parallel deflater's stream against Qt's own inflate, for blocks smaller and larger than
// deflate's 32 KiB window, so that a block's dictionary spans several blocks before it, and for
// blocks of different levels and compressors, ISA-L's and zlib's, side by side in one stream.
#include "lib/compressionlevel.h"
#include "lib/paralleldeflater.h"
#include "tests/support/qtpackage.h"

#include <QRandomGenerator>
#include <QTest>
#include <QtEndian>

namespace {

// Repeats at distances up to the whole window, between stretches of noise.
QByteArray windowTestInput(int size)
{
    QByteArray input;
    for (quint32 seed = 1; input.size() < size; ++seed) {
        const QByteArray noise = QtPackage::randomBytes(20 * 1024, seed);
        input += noise + QByteArray("code and tables ").repeated(500) + noise;
    }
    input.truncate(size);
    return input;
}

// Every step of the ladder once up and once down, so that each step follows each of its
// neighbours.
QStringList upAndDownTheLadder()
{
    QStringList names;
    for (const Tav::CompressionLevel &level : Tav::levelLadder())
        names.append(level.name());
    for (int i = names.size() - 2; i > 0; --i)
        names.append(names.at(i));
    return names;
}

// The whole stream, the input written in pieces of random sizes, each block's level the next of
// `levels` in turn.
QByteArray deflateAll(const QByteArray &input, const QStringList &levels, int jobs, int blockSize,
                      QString *error)
{
    QVector<Tav::CompressionLevel> cycle;
    for (const QString &name : levels) {
        Tav::CompressionLevel level;
        if (!Tav::CompressionLevel::fromName(name, &level)) {
            *error = QLatin1String("no level is called ") + name;
            return QByteArray();
        }
        cycle.append(level);
    }
    Tav::ParallelDeflater deflater(cycle.first(), jobs, blockSize);
    if (cycle.size() > 1)
        deflater.setLevelChooser(
                [cycle, next = 0]() mutable { return cycle[next++ % cycle.size()]; });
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
    *error = deflater.errorString();
    return stream;
}

QByteArray withLengthHeader(const QByteArray &stream, int length)
{
    QByteArray package(4, Qt::Uninitialized);
    qToBigEndian(quint32(length), package.data());
    return package + stream;
}

} // namespace

class tst_ParallelDeflater : public QObject
{
    Q_OBJECT

private slots:
    void oneStreamInAnyPieces_data();
    void oneStreamInAnyPieces();
    void isalLevelsAreIsalsWhereBuilt();
    void invalidLevelFails();
};

void tst_ParallelDeflater::oneStreamInAnyPieces_data()
{
    QTest::addColumn<int>("blockSize");
    QTest::addColumn<int>("jobs");
    QTest::addColumn<QStringList>("levels");
    const struct
    {
        const char *name;
        QStringList levels;
    } mixes[] = {
        { "zlib's default", { QStringLiteral("6") } },
        { "each ISA-L level in turn",
          { QStringLiteral("isal0"), QStringLiteral("isal1"), QStringLiteral("isal2"),
            QStringLiteral("isal3") } },
        { "up and down the ladder", upAndDownTheLadder() },
        // Stored blocks next to ISA-L's and zlib's densest.
        { "the fastest, the densest and none in turn",
          { QStringLiteral("isal0"), QStringLiteral("9"), QStringLiteral("0") } },
    };
    for (const auto &mix : mixes) {
        for (int blockSize : { 1, 1000, 32767, 32768, 32769, 100000 }) {
            for (int jobs : { 2, 3 })
                QTest::newRow(qPrintable(QStringLiteral("%1, blocks of %2 bytes, %3 jobs")
                                                 .arg(QLatin1String(mix.name))
                                                 .arg(blockSize)
                                                 .arg(jobs)))
                        << blockSize << jobs << mix.levels;
        }
    }
}

void tst_ParallelDeflater::oneStreamInAnyPieces()
{
    QFETCH(int, blockSize);
    QFETCH(int, jobs);
    QFETCH(QStringList, levels);
    const QByteArray input = windowTestInput(blockSize == 1 ? 20000 : 300 * 1024);

    QString error;
    const QByteArray stream = deflateAll(input, levels, jobs, blockSize, &error);
    QVERIFY2(error.isEmpty(), qPrintable(error));
    QVERIFY(qUncompress(withLengthHeader(stream, input.size())) == input);
    // The dictionaries do their work: barely larger than one stream over the whole input.
    if (blockSize >= 32768 && levels == QStringList { QStringLiteral("6") })
        QVERIFY2(stream.size() <= qCompress(input).size() * 102 / 100,
                 qPrintable(QString::number(stream.size())));
}

void tst_ParallelDeflater::isalLevelsAreIsalsWhereBuilt()
{
    // Without ISA-L its levels are zlib's level 1, byte for byte; with it, its own.
    const QByteArray input = windowTestInput(600 * 1024);
    QString error;
    const QByteArray zlibFastest = deflateAll(input, { QStringLiteral("1") }, 2, 65536, &error);
    QVERIFY2(error.isEmpty(), qPrintable(error));
    for (int value = 0; value <= Tav::CompressionLevel::IsalMax; ++value) {
        const QString name = Tav::CompressionLevel::isal(value).name();
        const QByteArray stream = deflateAll(input, { name }, 2, 65536, &error);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        QVERIFY(qUncompress(withLengthHeader(stream, input.size())) == input);
        if (Tav::isalDeflateAvailable())
            QVERIFY2(stream != zlibFastest, qPrintable(name));
        else
            QVERIFY2(stream == zlibFastest, qPrintable(name));
    }
}

void tst_ParallelDeflater::invalidLevelFails()
{
    for (const Tav::CompressionLevel &level :
         { Tav::CompressionLevel::zlib(10), Tav::CompressionLevel::zlib(-2),
           Tav::CompressionLevel::isal(4), Tav::CompressionLevel::isal(-1) }) {
        Tav::ParallelDeflater deflater(level, 2);
        QVERIFY2(deflater.hasFailed(), qPrintable(level.name()));
        QVERIFY(deflater.errorString().contains(level.name()));
        deflater.write("data", 4);
        deflater.finish();
        QVERIFY(deflater.read().isEmpty());
        QVERIFY(deflater.atEnd());
    }
}

QTEST_GUILESS_MAIN(tst_ParallelDeflater)
#include "tst_paralleldeflater.moc"
