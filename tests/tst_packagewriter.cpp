// The streaming package writer against Qt's own decoder: qUncompress() and QDataStream version 17.
#include "packagereader.h"
#include "packagewriter.h"
#include "qtpackage.h"

#include <QBuffer>
#include <QDataStream>
#include <QTemporaryDir>
#include <QTest>
#include <QtEndian>

namespace {

struct Decoded
{
    QString instrument;
    QByteArray payload;
    QByteArray digest;
    QDataStream::Status status = QDataStream::Ok;
    bool atEnd = false;
};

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
    return Tav::PackageReader::maxByteArraySize() - 1 - (4 + 2 * instrument.size() + 4 + 4 + 16);
}

quint32 headerOf(const QByteArray &package)
{
    return qFromBigEndian<quint32>(package.constData());
}

} // namespace

class tst_PackageWriter : public QObject
{
    Q_OBJECT

private slots:
    void decodesWithQt_data();
    void decodesWithQt();
    void nullAndEmptyInstrumentKeepTheirEncoding_data();
    void nullAndEmptyInstrumentKeepTheirEncoding();
    void producesPiecesOfBoundedSize();
    void failures_data();
    void failures();
    void opensAtTheServiceLimit();

private:
    QString writePayload(const QByteArray &payload);
    QTemporaryDir m_dir;
    int m_files = 0;
};

QString tst_PackageWriter::writePayload(const QByteArray &payload)
{
    const QString path = m_dir.filePath(QStringLiteral("payload-%1").arg(m_files++));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(payload) != payload.size())
        return QString();
    return path;
}

void tst_PackageWriter::decodesWithQt_data()
{
    QTest::addColumn<QString>("instrument");
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<int>("level");

    const QByteArray firmware = QByteArray("\x7f"
                                           "ELF header and code ",
                                           21)
                                        .repeated(5000)
            + QtPackage::randomBytes(300 * 1024, 3);
    const int pieces = int(Tav::PackageWriter::PieceSize);
    // An empty file is an empty payload, never a null one.
    QTest::newRow("empty payload") << QStringLiteral("A17\n") << QByteArray("") << -1;
    QTest::newRow("one byte") << QStringLiteral("A17\n") << QByteArray("x") << -1;
    QTest::newRow("exactly one piece")
            << QStringLiteral("A17\n") << QtPackage::randomBytes(pieces, 4) << -1;
    QTest::newRow("one piece and one byte")
            << QStringLiteral("A17\n") << QtPackage::randomBytes(pieces + 1, 5) << -1;
    QTest::newRow("firmware-like, several pieces, default level")
            << QStringLiteral("A17\n") << firmware << -1;
    for (int level : { 0, 1, 9 })
        QTest::newRow(qPrintable(QStringLiteral("firmware-like at level %1").arg(level)))
                << QStringLiteral("A17\n") << firmware << level;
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
    if (level == 0)
        QVERIFY(package.size() > payload.size());
    if (level == 9)
        QVERIFY(package.size() < payload.size());
}

void tst_PackageWriter::nullAndEmptyInstrumentKeepTheirEncoding_data()
{
    QTest::addColumn<QString>("instrument");
    QTest::addColumn<QByteArray>("field");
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
    while (!writer.atEnd())
        package += writer.read();
    QVERIFY(!writer.hasFailed());
    const QByteArray inner = qUncompress(package);
    QVERIFY(inner.startsWith(field));
    QCOMPARE(inner, QtPackage::serialise(instrument, "p", QtPackage::md5("p")));
    QCOMPARE(decodeWithQt(inner).instrument.isNull(), instrument.isNull());
}

void tst_PackageWriter::producesPiecesOfBoundedSize()
{
    // Incompressible data at level 0 is the largest output a piece of input can give.
    const QByteArray payload = QtPackage::randomBytes(5 * int(Tav::PackageWriter::PieceSize), 9);
    const QString path = writePayload(payload);
    Tav::PackageWriter writer(0);
    QVERIFY(writer.open(QStringLiteral("A17\n"), path));
    QByteArray package;
    int pieces = 0;
    while (!writer.atEnd()) {
        const QByteArray piece = writer.read();
        QVERIFY2(piece.size() <= Tav::PackageWriter::PieceSize + 1024,
                 qPrintable(QString::number(piece.size())));
        QVERIFY(writer.payloadConsumed() <= writer.payloadSize());
        package += piece;
        ++pieces;
    }
    QVERIFY(pieces >= 5);
    QCOMPARE(qUncompress(package),
             QtPackage::serialise(QStringLiteral("A17\n"), payload, QtPackage::md5(payload)));
}

void tst_PackageWriter::failures_data()
{
    QTest::addColumn<int>("level");
    QTest::addColumn<bool>("missingFile");
    QTest::addColumn<qint64>("payloadSize");
    QTest::addColumn<QString>("expected");
    QTest::newRow("missing payload file")
            << -1 << true << qint64(1) << QStringLiteral("No such file");
    QTest::newRow("level out of range") << 10 << false << qint64(1) << QStringLiteral("level 10");
    // Sparse files: the size alone decides.
    QTest::newRow("payload beyond the 32-bit length field")
            << -1 << false << qint64(0xFFFFFFFFLL) << QStringLiteral("too large");
    QTest::newRow("package beyond the 32-bit header")
            << -1 << false << qint64(0xFFFFFFFFLL - 20) << QStringLiteral("too large");
    // The service holds no larger package than a byte array can; neither may the writer make one.
    const QString limit = QStringLiteral("the service takes at most %1 bytes uncompressed")
                                  .arg(Tav::PackageReader::maxByteArraySize() - 1);
    QTest::newRow("a 3 GiB payload") << -1 << false << qint64(3) * 1024 * 1024 * 1024 << limit;
    QTest::newRow("one byte more than the service takes")
            << -1 << false << maxPayloadFor(QStringLiteral("A17\n")) + 1 << limit;
}

void tst_PackageWriter::opensAtTheServiceLimit()
{
    // A sparse file: open() looks at its size only.
    const QString path = writePayload("p");
    QVERIFY(QFile::resize(path, maxPayloadFor(QStringLiteral("A17\n"))));
    Tav::PackageWriter writer;
    QVERIFY2(writer.open(QStringLiteral("A17\n"), path), qPrintable(writer.errorString()));
    QCOMPARE(qint64(writer.uncompressedLength()), Tav::PackageReader::maxByteArraySize() - 1);
}

void tst_PackageWriter::failures()
{
    QFETCH(int, level);
    QFETCH(bool, missingFile);
    QFETCH(qint64, payloadSize);
    QFETCH(QString, expected);
    const QString path = missingFile ? m_dir.filePath(QStringLiteral("absent")) : writePayload("p");
    if (!missingFile)
        QVERIFY(QFile::resize(path, payloadSize));
    Tav::PackageWriter writer(level);
    QVERIFY(!writer.open(QStringLiteral("A17\n"), path));
    QVERIFY2(writer.errorString().contains(expected), qPrintable(writer.errorString()));
    QVERIFY(writer.atEnd());
    QVERIFY(writer.read().isEmpty());
}

QTEST_GUILESS_MAIN(tst_PackageWriter)
#include "tst_packagewriter.moc"
