// SPDX-FileCopyrightText: 2026 The tavServer developers
// SPDX-License-Identifier: Apache-2.0
// The streaming package writer against Qt's own decoder: qUncompress() and QDataStream version 17.
#include "lib/packagereader.h"
#include "lib/packagewriter.h"
#include "lib/paralleldeflater.h"
#include "tests/support/qtpackage.h"
#include "tests/support/testidentity.h"

#include <QBuffer>
#include <QDataStream>
#include <QTemporaryDir>
#include <QTest>
#include <QtEndian>

// Checks the streaming package writer against Qt's own decoder. Each test writes a payload to a
// file in a temporary directory and has a writer package it, either through writeTo() into a
// QBuffer or by calling read() until atEnd(). The result is unpacked with qUncompress(), compared
// byte for byte with QtPackage::serialise() and read back field by field through QDataStream. The
// cases vary compression levels, job counts, payload sizes around piece and block edges, and
// unusual instruments; others cover piece size bounds, failed opens and the service's size limit.
// The metatype declaration lets CompressionLevel values, and vectors of them, be QTest data
// columns.
Q_DECLARE_METATYPE(Tav::CompressionLevel)

namespace {

// What QDataStream recovered from an unpacked package. The tests require status Ok and atEnd
// together, so a stream that runs short and one with bytes left over both fail.
struct Decoded
{
    QString instrument;
    QByteArray payload;
    QByteArray digest;
    QDataStream::Status status = QDataStream::Ok;
    bool atEnd = false;
};

// Reads the instrument, payload and digest in that order. A stream too short for any field leaves
// status other than Ok.
Decoded decodeWithQt(const QByteArray &inner)
{
    Decoded decoded;
    QDataStream in(inner);
    in.setVersion(QDataStream::Qt_5_6);
    in >> decoded.instrument >> decoded.payload >> decoded.digest;
    decoded.status = in.status();
    decoded.atEnd = in.atEnd();
    return decoded;
}

// The largest payload whose package the service takes: its fields around the payload are the
// instrument's (4 bytes and two per character), the payload's length and the 16-byte digest's.
qint64 maxPayloadFor(const QString &instrument)
{
    // For an 8-character instrument the fields come to 4 + 16 + 4 + 4 + 16 = 44 bytes, so the
    // limit is maxByteArraySize() - 1 - 44. opensAtTheServiceLimit() relies on this making the
    // package exactly maxByteArraySize() - 1 bytes.
    return Tav::PackageReader::maxByteArraySize() - 1 - (4 + 2 * instrument.size() + 4 + 4 + 16);
}

// One row of payloadSizes(): a label used in row names and a payload length in bytes.
struct PayloadSize
{
    const char *name;
    int size;
};

// Payloads around the edges of the parallel deflater's blocks.
QVector<PayloadSize> payloadSizes()
{
    // The three "package" rows place the serialised stream, not the payload, on the block edge. A
    // payload of block - 36 bytes plus the 36 bytes of fields gives a stream of exactly one block.
    const int block = Tav::ParallelDeflater::DefaultBlockSize;
    // The package around the payload: count and "A17\n", payload length, digest length and MD5.
    const int fields = 4 + 8 + 4 + 4 + 16;
    return {
        { "empty payload", 0 },
        { "one byte", 1 },
        { "payload one byte short of a block", block - 1 },
        { "payload of one block", block },
        { "payload one byte over a block", block + 1 },
        { "package one byte short of a block", block - fields - 1 },
        { "package of exactly one block", block - fields },
        { "package one byte over a block", block - fields + 1 },
        { "several MiB", 3 * 1024 * 1024 + 7 },
    };
}

// The first four bytes of a qCompress() result: the big-endian uncompressed length. The package
// needs at least four bytes.
quint32 headerOf(const QByteArray &package)
{
    return qFromBigEndian<quint32>(package.constData());
}

// Code-like repetition between stretches of noise, as in a firmware image.
QByteArray firmwareLike(int size)
{
    // Each round adds 21 * 3000 = 63000 bytes of repeated text and 102400 seeded random bytes,
    // 165400 in all, so about 38% is repetition. The reserve covers the overshoot of the last
    // round, which is smaller than 400 KiB.
    QByteArray bytes;
    bytes.reserve(size + 400 * 1024);
    for (quint32 seed = 1; bytes.size() < size; ++seed)
        bytes += QByteArray("\x7f"
                            "ELF header and code ",
                            21)
                         .repeated(3000)
                + QtPackage::randomBytes(100 * 1024, seed);
    bytes.truncate(size);
    return bytes;
}

} // namespace

// Test cases share one temporary directory; m_files numbers the payload files so that each call
// gets a new name.
class tst_PackageWriter : public QObject
{
    Q_OBJECT

private slots:
    void decodesWithQt_data();
    void decodesWithQt();
    void parallelDecodesWithQt_data();
    void parallelDecodesWithQt();
    void mixedLevelsDecodeWithQt_data();
    void mixedLevelsDecodeWithQt();
    void nullAndEmptyInstrumentKeepTheirEncoding_data();
    void nullAndEmptyInstrumentKeepTheirEncoding();
    void producesPiecesOfBoundedSize_data();
    void producesPiecesOfBoundedSize();
    void failures_data();
    void failures();
    void opensAtTheServiceLimit();

private:
    QString writePayload(const QByteArray &payload);
    QByteArray writePackage(const QString &instrument, const QString &path, int level, int jobs);
    QByteArray writePackage(const QString &instrument, const QString &path,
                            const QVector<Tav::CompressionLevel> &levels, int jobs);
    QTemporaryDir m_dir;
    int m_files = 0;
};

// Returns an empty path if the file cannot be opened or the write is short; callers check for
// that.
QString tst_PackageWriter::writePayload(const QByteArray &payload)
{
    const QString path = m_dir.filePath(QStringLiteral("payload-%1").arg(m_files++));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(payload) != payload.size())
        return QString();
    return path;
}

QByteArray tst_PackageWriter::writePackage(const QString &instrument, const QString &path,
                                           int level, int jobs)
{
    // Wraps a zlib level into a one-element list, so no level chooser is installed.
    return writePackage(instrument, path, { Tav::CompressionLevel::zlib(level) }, jobs);
}

// Each block's level the next of `levels` in turn.
QByteArray tst_PackageWriter::writePackage(const QString &instrument, const QString &path,
                                           const QVector<Tav::CompressionLevel> &levels, int jobs)
{
    // levels must not be empty. Its first entry goes to the constructor, and the chooser is only
    // set when there is more than one entry.
    Tav::PackageWriter writer(levels.first(), jobs);
    if (levels.size() > 1)
        writer.setLevelChooser(
                [levels, next = 0]() mutable { return levels[next++ % levels.size()]; });
    QByteArray package;
    QBuffer buffer(&package);
    buffer.open(QIODevice::WriteOnly);
    // atEnd() after writeTo() confirms that no output was left unread. On any failure an empty
    // array comes back, which every caller rejects.
    if (!writer.open(instrument, path) || !writer.writeTo(buffer) || !writer.atEnd()) {
        qWarning("writer failed: %s", qPrintable(writer.errorString()));
        return QByteArray();
    }
    return package;
}

void tst_PackageWriter::decodesWithQt_data()
{
    QTest::addColumn<QString>("instrument");
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<int>("level");

    // 21 * 5000 bytes of repeated text followed by 300 KiB of noise, enough for several pieces at
    // once. A level of -1 marks the default-level rows.
    const QByteArray firmware = QByteArray("\x7f"
                                           "ELF header and code ",
                                           21)
                                        .repeated(5000)
            + QtPackage::randomBytes(300 * 1024, 3);
    const int pieces = int(Tav::PackageWriter::PieceSize);
    // An empty file is an empty payload, never a null one.
    QTest::newRow("empty payload") << Identity << QByteArray("") << -1;
    QTest::newRow("one byte") << Identity << QByteArray("x") << -1;
    QTest::newRow("exactly one piece") << Identity << QtPackage::randomBytes(pieces, 4) << -1;
    QTest::newRow("one piece and one byte")
            << Identity << QtPackage::randomBytes(pieces + 1, 5) << -1;
    QTest::newRow("firmware-like, several pieces, default level") << Identity << firmware << -1;
    for (int level : { 0, 1, 9 })
        QTest::newRow(qPrintable(QStringLiteral("firmware-like at level %1").arg(level)))
                << Identity << firmware << level;
    // QDataStream writes a QString as UTF-16 behind a 32-bit byte count. These rows check
    // non-Latin-1 characters, CR LF and an embedded NUL against that encoding.
    QTest::newRow("instrument beyond Latin-1 and with CR LF")
            << QStringLiteral("Gerät Ω 7\r\n") << QByteArray("payload") << -1;
    QTest::newRow("instrument with a NUL inside")
            << QString::fromLatin1("A\0B\n", 4) << QByteArray("payload") << -1;
}

void tst_PackageWriter::decodesWithQt()
{
    QFETCH(QString, instrument);
    QFETCH(QByteArray, payload);
    QFETCH(int, level);
    const QString path = writePayload(payload);
    QVERIFY(!path.isEmpty());

    Tav::PackageWriter writer(level);
    QVERIFY2(writer.open(instrument, path), qPrintable(writer.errorString()));
    QByteArray package;
    QBuffer buffer(&package);
    buffer.open(QIODevice::WriteOnly);
    QVERIFY2(writer.writeTo(buffer), qPrintable(writer.errorString()));
    QVERIFY(writer.atEnd());

    const QByteArray inner = qUncompress(package);
    QVERIFY(!inner.isEmpty());
    // The header is exact, not merely a starting size, and matches what Qt serialises.
    QCOMPARE(quint64(headerOf(package)), quint64(inner.size()));
    QCOMPARE(inner, QtPackage::serialise(instrument, payload, QtPackage::md5(payload)));
    const Decoded decoded = decodeWithQt(inner);
    QCOMPARE(int(decoded.status), int(QDataStream::Ok));
    QVERIFY(decoded.atEnd);
    QCOMPARE(decoded.instrument, instrument);
    QCOMPARE(decoded.payload, payload);
    QCOMPARE(decoded.digest, QtPackage::md5(payload));
    QCOMPARE(writer.digest(), QtPackage::md5(payload));
    QCOMPARE(writer.uncompressedLength(), quint64(inner.size()));
    // Stored output carries block overhead on top of the payload, so level 0 must come out larger
    // and level 9 smaller. Only the firmware rows use these levels.
    if (level == 0)
        QVERIFY(package.size() > payload.size());
    if (level == 9)
        QVERIFY(package.size() < payload.size());
}

void tst_PackageWriter::parallelDecodesWithQt_data()
{
    QTest::addColumn<int>("level");
    QTest::addColumn<int>("payloadSize");
    QTest::addColumn<int>("jobs");

    // 11 levels by 9 sizes by 3 job counts gives 297 rows, named as in "level 3, one byte, 2
    // jobs".
    for (int level = -1; level <= 9; ++level) {
        for (const auto &size : payloadSizes()) {
            for (int jobs : { 1, 2, 4 })
                QTest::newRow(qPrintable(QStringLiteral("level %1, %2, %3 job%4")
                                                 .arg(level)
                                                 .arg(QLatin1String(size.name))
                                                 .arg(jobs)
                                                 .arg(QLatin1String(jobs == 1 ? "" : "s"))))
                        << level << size.size << jobs;
        }
    }
}

void tst_PackageWriter::parallelDecodesWithQt()
{
    QFETCH(int, level);
    QFETCH(int, payloadSize);
    QFETCH(int, jobs);
    // Built once for all rows; its length equals the largest entry of payloadSizes(), so left()
    // always has enough bytes.
    static const QByteArray firmware = firmwareLike(3 * 1024 * 1024 + 7);
    const QByteArray payload = firmware.left(payloadSize);
    const QString instrument = Identity;
    const QString path = writePayload(payload);
    QVERIFY(!path.isEmpty());

    const QByteArray package = writePackage(instrument, path, level, jobs);
    QVERIFY(!package.isEmpty());
    const QByteArray inner = qUncompress(package);
    QCOMPARE(quint64(headerOf(package)), quint64(inner.size()));
    QCOMPARE(inner, QtPackage::serialise(instrument, payload, QtPackage::md5(payload)));
    const Decoded decoded = decodeWithQt(inner);
    QCOMPARE(int(decoded.status), int(QDataStream::Ok));
    QVERIFY(decoded.atEnd);
    QCOMPARE(decoded.payload, payload);
    QCOMPARE(decoded.digest, QtPackage::md5(payload));

    // One job is the single stream qCompress() itself makes (but for level 0, whose stored blocks
    // end where the pieces read end); more cost at most 1% in size.
    const QByteArray single = qCompress(inner, level);
    // Apart from the exact case, the bound is 1% plus 16 bytes. A single stream of 100000 bytes
    // allows a package of up to 101016.
    if (jobs == 1 && level != 0)
        QCOMPARE(package, single);
    else
        QVERIFY2(package.size() <= single.size() + single.size() / 100 + 16,
                 qPrintable(QStringLiteral("%1 bytes against %2 in a single stream")
                                    .arg(package.size())
                                    .arg(single.size())));
}

void tst_PackageWriter::mixedLevelsDecodeWithQt_data()
{
    QTest::addColumn<QVector<Tav::CompressionLevel>>("levels");
    QTest::addColumn<int>("payloadSize");
    QTest::addColumn<int>("jobs");

    // One mix per isal value from 0 to IsalMax, each a single level used for every block.
    QVector<std::pair<QString, QVector<Tav::CompressionLevel>>> mixes;
    for (int value = 0; value <= Tav::CompressionLevel::IsalMax; ++value)
        mixes.append({ QStringLiteral("level isal%1").arg(value),
                       { Tav::CompressionLevel::isal(value) } });
    // Each step after each of its neighbours.
    QVector<Tav::CompressionLevel> upAndDown(Tav::levelLadder().begin(), Tav::levelLadder().end());
    // For a ladder a, b, c, d this appends c and b, giving a, b, c, d, c, b. Cycling through that
    // list puts every adjacent pair in both orders.
    for (int i = upAndDown.size() - 2; i > 0; --i)
        upAndDown.append(upAndDown.at(i));
    mixes.append({ QStringLiteral("up and down the ladder"), upAndDown });
    // Alternating the two ends gives the widest jump between consecutive blocks.
    mixes.append({ QStringLiteral("the ladder's ends in turn"),
                   { Tav::levelLadder().back(), Tav::levelLadder().front() } });
    for (const auto &mix : qAsConst(mixes)) {
        for (const auto &size : payloadSizes()) {
            for (int jobs : { 1, 2, 4 })
                QTest::newRow(qPrintable(QStringLiteral("%1, %2, %3 job%4")
                                                 .arg(mix.first)
                                                 .arg(QLatin1String(size.name))
                                                 .arg(jobs)
                                                 .arg(QLatin1String(jobs == 1 ? "" : "s"))))
                        << mix.second << size.size << jobs;
        }
    }
}

void tst_PackageWriter::mixedLevelsDecodeWithQt()
{
    QFETCH(QVector<Tav::CompressionLevel>, levels);
    QFETCH(int, payloadSize);
    QFETCH(int, jobs);
    // The same prefixes of one shared payload as parallelDecodesWithQt, now with the levels cycled
    // per block.
    static const QByteArray firmware = firmwareLike(3 * 1024 * 1024 + 7);
    const QByteArray payload = firmware.left(payloadSize);
    const QString path = writePayload(payload);
    QVERIFY(!path.isEmpty());

    const QByteArray package = writePackage(Identity, path, levels, jobs);
    QVERIFY(!package.isEmpty());
    const QByteArray inner = qUncompress(package);
    QCOMPARE(quint64(headerOf(package)), quint64(inner.size()));
    QCOMPARE(inner, QtPackage::serialise(Identity, payload, QtPackage::md5(payload)));
    const Decoded decoded = decodeWithQt(inner);
    QCOMPARE(int(decoded.status), int(QDataStream::Ok));
    QVERIFY(decoded.atEnd);
    QCOMPARE(decoded.instrument, Identity);
    QCOMPARE(decoded.payload, payload);
    QCOMPARE(decoded.digest, QtPackage::md5(payload));
    // Compressed, not merely stored: a third of the payload is runs of one short text.
    if (payloadSize > 1024 * 1024)
        QVERIFY2(package.size() < payload.size() * 9 / 10,
                 qPrintable(QString::number(package.size())));
}

void tst_PackageWriter::nullAndEmptyInstrumentKeepTheirEncoding_data()
{
    QTest::addColumn<QString>("instrument");
    QTest::addColumn<QByteArray>("field");
    // QDataStream writes a null QString as length 0xFFFFFFFF and an empty one as length 0. The
    // writer must keep the two distinct.
    QTest::newRow("null") << QString() << QByteArray("\xff\xff\xff\xff", 4);
    QTest::newRow("empty") << QString(QLatin1String("")) << QByteArray(4, '\0');
}

void tst_PackageWriter::nullAndEmptyInstrumentKeepTheirEncoding()
{
    QFETCH(QString, instrument);
    QFETCH(QByteArray, field);
    const QString path = writePayload("p");
    Tav::PackageWriter writer;
    QVERIFY(writer.open(instrument, path));
    QByteArray package;
    // Reads piece by piece rather than through writeTo(). Since atEnd() is also true after a
    // failure, hasFailed() confirms that the loop ended because the output was complete.
    while (!writer.atEnd())
        package += writer.read();
    QVERIFY(!writer.hasFailed());
    const QByteArray inner = qUncompress(package);
    QVERIFY(inner.startsWith(field));
    QCOMPARE(inner, QtPackage::serialise(instrument, "p", QtPackage::md5("p")));
    QCOMPARE(decodeWithQt(inner).instrument.isNull(), instrument.isNull());
}

void tst_PackageWriter::producesPiecesOfBoundedSize_data()
{
    QTest::addColumn<int>("jobs");
    QTest::addColumn<int>("bound");
    // The extra 1024 bytes allowed per read cover stream framing and the package fields around the
    // payload.
    QTest::newRow("one job: a piece of payload at a time")
            << 1 << int(Tav::PackageWriter::PieceSize);
    QTest::newRow("two jobs: a block at a time") << 2 << Tav::ParallelDeflater::DefaultBlockSize;
}

void tst_PackageWriter::producesPiecesOfBoundedSize()
{
    QFETCH(int, jobs);
    QFETCH(int, bound);
    // Incompressible data at level 0 is the largest output a piece of input can give.
    const QByteArray payload = QtPackage::randomBytes(5 * int(Tav::PackageWriter::PieceSize), 9);
    const QString path = writePayload(payload);
    // Level 0 with random data makes stored blocks, so each read's size follows its input most
    // closely.
    Tav::PackageWriter writer(0, jobs);
    QVERIFY(writer.open(Identity, path));
    QByteArray package;
    int pieces = 0;
    while (!writer.atEnd()) {
        const QByteArray piece = writer.read();
        QVERIFY2(piece.size() <= bound + 1024, qPrintable(QString::number(piece.size())));
        // The amount of payload consumed never passes the file size at any point while reading.
        QVERIFY(writer.payloadConsumed() <= writer.payloadSize());
        package += piece;
        ++pieces;
    }
    // Five pieces' worth of payload cannot fit into fewer reads when each read is bounded.
    QVERIFY(pieces >= 5);
    QCOMPARE(qUncompress(package),
             QtPackage::serialise(Identity, payload, QtPackage::md5(payload)));
}

void tst_PackageWriter::failures_data()
{
    QTest::addColumn<int>("level");
    QTest::addColumn<int>("jobs");
    QTest::addColumn<bool>("missingFile");
    QTest::addColumn<qint64>("payloadSize");
    QTest::addColumn<QString>("expected");
    // Each row names a level, a job count, whether the file is absent, the file size to set, and
    // text the error string must contain.
    QTest::newRow("missing payload file")
            << -1 << 1 << true << qint64(1) << QStringLiteral("No such file");
    QTest::newRow("level out of range")
            << 10 << 1 << false << qint64(1) << QStringLiteral("level 10");
    QTest::newRow("level out of range with several jobs")
            << 10 << 2 << false << qint64(1) << QStringLiteral("level 10");
    QTest::newRow("no jobs") << -1 << 0 << false << qint64(1) << QStringLiteral("at least one");
    // Sparse files: the size alone decides.
    QTest::newRow("payload beyond the 32-bit length field")
            << -1 << 2 << false << qint64(0xFFFFFFFFLL) << QStringLiteral("too large");
    // Even the smallest fields, 4 + 4 + 4 + 16 = 28 bytes, exceed the 20-byte margin here. The
    // serialised length therefore passes 0xFFFFFFFF.
    QTest::newRow("package beyond the 32-bit header")
            << -1 << 1 << false << qint64(0xFFFFFFFFLL - 20) << QStringLiteral("too large");
    // The service holds no larger package than a byte array can; neither may the writer make one.
    const QString limit = QStringLiteral("the service takes at most %1 bytes uncompressed")
                                  .arg(Tav::PackageReader::maxByteArraySize() - 1);
    QTest::newRow("a 3 GiB payload") << -1 << 2 << false << qint64(3) * 1024 * 1024 * 1024 << limit;
    QTest::newRow("one byte more than the service takes")
            << -1 << 1 << false << maxPayloadFor(Identity) + 1 << limit;
}

void tst_PackageWriter::opensAtTheServiceLimit()
{
    // A sparse file: open() looks at its size only.
    const QString path = writePayload("p");
    // The exact limit must still open, and uncompressedLength() must then come out one below
    // maxByteArraySize().
    QVERIFY(QFile::resize(path, maxPayloadFor(Identity)));
    Tav::PackageWriter writer;
    QVERIFY2(writer.open(Identity, path), qPrintable(writer.errorString()));
    QCOMPARE(qint64(writer.uncompressedLength()), Tav::PackageReader::maxByteArraySize() - 1);
}

void tst_PackageWriter::failures()
{
    QFETCH(int, level);
    QFETCH(int, jobs);
    QFETCH(bool, missingFile);
    QFETCH(qint64, payloadSize);
    QFETCH(QString, expected);
    // When missingFile is set, the absent path is never created, so open() meets a missing file.
    const QString path = missingFile ? m_dir.filePath(QStringLiteral("absent")) : writePayload("p");
    if (!missingFile)
        QVERIFY(QFile::resize(path, payloadSize));
    Tav::PackageWriter writer(level, jobs);
    QVERIFY(!writer.open(Identity, path));
    QVERIFY2(writer.errorString().contains(expected), qPrintable(writer.errorString()));
    // A writer whose open() failed reports atEnd() and yields no bytes, so a reading loop stops at
    // once.
    QVERIFY(writer.atEnd());
    QVERIFY(writer.read().isEmpty());
}

// Runs the tests under a QCoreApplication. The moc include below is needed because the Q_OBJECT
// class is declared in this .cpp file.
QTEST_GUILESS_MAIN(tst_PackageWriter)
#include "tst_packagewriter.moc"
