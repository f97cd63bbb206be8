// SPDX-FileCopyrightText: 2026 The tavServer developers
// SPDX-License-Identifier: Apache-2.0
// The streaming package reader against the in-memory step it replaces (qUncompress() and
// QDataStream): the same outcome, the same staged bytes and the same decoded fields for every
// input, however the input is split into pieces. The reader inflates with the service's backend,
// or with the one TAV_TEST_INFLATER names ("zlib", "isal"): CTest runs every compiled backend.
#include "lib/inflater.h"
#include "lib/packagereader.h"
#include "lib/tavconstants.h"
#include "tests/support/inmemorypackagestep.h"
#include "tests/support/memorysink.h"
#include "tests/support/qtpackage.h"
#include "tests/support/testidentity.h"

#include <QCryptographicHash>
#include <QDataStream>
#include <QRandomGenerator>
#include <QTest>
#include <QVector>
#include <QtEndian>

#include <algorithm>
#include <functional>

#include <zlib.h>

namespace {

// The backend every reader in this file is built with. It starts as the service's own backend, and
// initTestCase replaces it when TAV_TEST_INFLATER names a backend compiled into this build.
Tav::Inflater::Backend backendUnderTest = Tav::Inflater::serviceBackend();

// Gives four bytes, most significant first. For example, 6000 (0x1770) becomes 00 00 17 70. This
// is the byte order of the upload's length header and of QDataStream's length fields.
QByteArray bigEndian32(quint32 value)
{
    // Uninitialized is enough here because qToBigEndian writes all four bytes.
    QByteArray bytes(4, Qt::Uninitialized);
    qToBigEndian(value, bytes.data());
    return bytes;
}

// A zlib stream of `package` under a header that claims `claimed` bytes.
QByteArray withHeader(quint32 claimed, const QByteArray &package, int level = Z_DEFAULT_COMPRESSION)
{
    // compressBound gives the worst-case output size. compress2 then writes the real size back
    // into `size`, and the resize below trims the array to it.
    uLongf size = compressBound(uLong(package.size()));
    QByteArray stream(int(size), Qt::Uninitialized);
    compress2(reinterpret_cast<Bytef *>(stream.data()), &size,
              reinterpret_cast<const Bytef *>(package.constData()), uLong(package.size()), level);
    stream.resize(int(size));
    // When `claimed` equals the package size, this is the same layout that qCompress produces:
    // length header first, then the zlib stream. A different `claimed` lets a test make the header
    // lie while the stream stays sound.
    return bigEndian32(claimed) + stream;
}

QByteArray correctHeader(const QByteArray &package, int level = Z_DEFAULT_COMPRESSION)
{
    return withHeader(quint32(package.size()), package, level);
}

// A length-prefixed field as QDataStream writes a byte array. For example, "ab" becomes 00 00 00
// 02 61 62.
QByteArray field(const QByteArray &content)
{
    return bigEndian32(quint32(content.size())) + content;
}

// The body of a QString as QDataStream writes it: each UTF-16 unit with its high byte first, so
// "A" becomes 00 41. The count in front is the byte count, twice the number of units.
QByteArray utf16(const QString &text)
{
    QByteArray bytes;
    for (const QChar unit : text) {
        bytes.append(char(unit.unicode() >> 8));
        bytes.append(char(unit.unicode() & 0xFF));
    }
    return bytes;
}

// Writes deflate data by hand, so that a test can give a decoder blocks that zlib's encoder never
// makes: code sets that are incomplete or over-full, too many symbols, symbols a block may not use.
class DeflateWriter
{
public:
    // Packs bits least significant first, the order deflate uses for block headers, lengths and
    // extra bits. For example, bits(2, 2) writes 0 and then 1.
    void bits(quint32 value, int count)
    {
        for (int i = 0; i < count; ++i)
            put((value >> i) & 1);
    }
    // Huffman codes go most significant bit first.
    void code(quint32 value, int length)
    {
        for (int i = length - 1; i >= 0; --i)
            put((value >> i) & 1);
    }
    // When the last byte is only partly used, its unused high bits are zero. This pads the data to
    // a byte boundary, which storedBlock relies on.
    QByteArray bytes() const { return m_bytes; }

    // The canonical codes of a set of code lengths (0: the symbol has no code).
    static QVector<quint32> canonical(const QVector<int> &lengths)
    {
        // count[n] is the number of symbols with an n-bit code. Zero lengths are skipped, so
        // count[0] stays 0 and the first code of length 1 starts at 0.
        QVector<int> count(16, 0);
        for (const int length : lengths)
            if (length > 0)
                ++count[length];
        QVector<quint32> next(16, 0);
        quint32 value = 0;
        // Worked example with lengths {2, 1, 3, 3}: count[1] = 1, count[2] = 1 and count[3] = 2.
        // That gives next[1] = 0, next[2] = (0 + 1) << 1 = 2 and next[3] = (2 + 1) << 1 = 6.
        for (int length = 1; length < 16; ++length) {
            value = (value + quint32(count[length - 1])) << 1;
            next[length] = value;
        }
        QVector<quint32> codes(lengths.size(), 0);
        // Symbols of equal length take consecutive codes in symbol order. For {2, 1, 3, 3} the
        // codes are 10, 0, 110 and 111.
        for (int symbol = 0; symbol < lengths.size(); ++symbol)
            if (lengths[symbol] > 0)
                codes[symbol] = next[lengths[symbol]]++;
        return codes;
    }

private:
    // Starts a fresh zero byte whenever the previous byte has been filled. It sets only the one
    // bits, at position m_used, and m_used wraps from 7 back to 0.
    void put(quint32 bit)
    {
        if (m_used == 0)
            m_bytes.append('\0');
        if (bit)
            m_bytes[m_bytes.size() - 1] = char(m_bytes.back() | char(1 << m_used));
        m_used = (m_used + 1) % 8;
    }
    QByteArray m_bytes;
    int m_used = 0;
};

// One final dynamic block holding `data` as literals. The literal/length code gives 8 bits to
// the bytes 0 to 253 and 9 bits to 254, 255, end-of-block and 257: complete. A test changes
// the lengths, the symbol counts written and the code-length code to make the faults.
struct DynamicBlock
{
    // There are 258 symbols, so HLIT is written as 1. Only 0 to 256 ever occur in the data, and
    // 257 exists only to keep the code complete: 254 × 2^-8 + 4 × 2^-9 = 1.
    QVector<int> literalLengths = defaultLiteralLengths();
    // A single distance symbol with a 1-bit code. The block writes every byte as a literal, so no
    // distance is ever read.
    QVector<int> distanceLengths = QVector<int>(1, 1);
    // The code-length code: lengths of its symbols 0 to 18; 3 bits for eight of them.
    QVector<int> codeLengthLengths = { 3, 3, 3, 0, 0, 0, 0, 0, 3, 3, 0, 0, 0, 0, 0, 0, 3, 3, 3 };
    bool repeatFirst = false; // open the lengths with code 16, which repeats a length not yet given

    static QVector<int> defaultLiteralLengths()
    {
        QVector<int> lengths(258, 8);
        lengths[254] = lengths[255] = lengths[256] = lengths[257] = 9;
        return lengths;
    }

    // Writes the block header, then all 19 code-length-code lengths, then every literal/length and
    // distance length as its own symbol without run-length codes, then the data as literals and
    // end-of-block.
    QByteArray deflate(const QByteArray &data) const
    {
        // Deflate's fixed order for writing the lengths of the code-length code.
        static const int order[19]
                = { 16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15 };
        DeflateWriter out;
        // BFINAL = 1, so this block is the last one. The next two bits, BTYPE = 2, mark a block
        // with dynamic codes.
        out.bits(1, 1);
        out.bits(2, 2);
        // HLIT and HDIST store the counts less 257 and less 1 in 5 bits each. A table of 288
        // symbols is written as 31, and one of 31 distance symbols as 30. Both counts are above
        // what deflate allows (286 and 30).
        out.bits(quint32(literalLengths.size() - 257), 5);
        out.bits(quint32(distanceLengths.size() - 1), 5);
        // HCLEN = 15 announces 15 + 4 = 19 lengths, so all of them are written, zeros included.
        out.bits(19 - 4, 4);
        for (const int symbol : order)
            out.bits(quint32(codeLengthLengths[symbol]), 3);
        const QVector<quint32> lengthCodes = DeflateWriter::canonical(codeLengthLengths);
        if (repeatFirst) {
            // Code 16 copies the previous length 3 to 6 times, with the count in 2 extra bits.
            // Writing 0 asks for 3 copies, but no length comes before it.
            out.code(lengthCodes[16], codeLengthLengths[16]);
            out.bits(0, 2);
        }
        // Deflate reads the literal/length and distance lengths as one sequence. That is why they
        // are written back to back and coded with the code-length code.
        for (const int length : literalLengths + distanceLengths)
            out.code(lengthCodes[length], codeLengthLengths[length]);
        const QVector<quint32> codes = DeflateWriter::canonical(literalLengths);
        // The byte is taken as uchar so that values from 128 to 255 index the table instead of
        // going negative.
        for (const char byte : data)
            out.code(codes[uchar(byte)], literalLengths[uchar(byte)]);
        out.code(codes[256], literalLengths[256]);
        return out.bytes();
    }
};

// The trailer that zlib puts after a stream: Adler-32 of the inflated bytes, big-endian. The inner
// adler32 call with a null buffer returns the starting value that zlib documents.
QByteArray adler32Of(const QByteArray &data)
{
    return bigEndian32(
            quint32(adler32(adler32(0, nullptr, 0),
                            reinterpret_cast<const Bytef *>(data.constData()), uInt(data.size()))));
}

// An upload of deflate data made by hand: the exact header, the zlib header 78 01, the data and
// the Adler-32 of what it should inflate to.
QByteArray handMade(const QByteArray &package, const QByteArray &deflateData)
{
    // The header claims the exact package size and the trailer matches the package. So when a
    // hand-made upload is refused, the deflate data is the only cause.
    return bigEndian32(quint32(package.size())) + QByteArray::fromHex("7801") + deflateData
            + adler32Of(package);
}

// A fixed-code block: the bytes as literals, then the extra symbols given as (code, length)
// pairs, then end-of-block.
QByteArray fixedBlock(const QByteArray &data, const QVector<QPair<quint32, int>> &extra = {})
{
    // BFINAL = 1 and BTYPE = 1, a block with the fixed Huffman codes.
    DeflateWriter out;
    out.bits(1, 1);
    out.bits(1, 2);
    for (const char byte : data) {
        const uchar value = uchar(byte);
        // Under the fixed code, literals 0 to 143 take 8-bit codes starting at 0x30, and 144 to
        // 255 take 9-bit codes starting at 0x190. For example, 65 becomes 0x71 and 200 becomes
        // 0x1C8.
        if (value < 144)
            out.code(0x30 + value, 8);
        else
            out.code(0x190 + value - 144, 9);
    }
    for (const auto &symbol : extra)
        out.code(symbol.first, symbol.second);
    // End-of-block, symbol 256, is the 7-bit code 0 under the fixed code.
    out.code(0, 7);
    return out.bytes();
}

// A final stored block. Three header bits are written, and bytes() pads them to a whole byte. Then
// come LEN and NLEN as 16-bit little-endian values, then the raw data. Data longer than 65535
// bytes does not fit LEN.
QByteArray storedBlock(const QByteArray &data, quint16 complementMask = 0)
{
    DeflateWriter out;
    out.bits(1, 1);
    out.bits(0, 2);
    QByteArray bytes = out.bytes();
    const quint16 length = quint16(data.size());
    // NLEN must be the ones' complement of LEN. With a length of 0x13B0, NLEN is 0xEC4F, and a
    // mask of 1 turns it into 0xEC4E.
    const quint16 complement = quint16(~length ^ complementMask);
    bytes.append(char(length & 0xFF)).append(char(length >> 8));
    bytes.append(char(complement & 0xFF)).append(char(complement >> 8));
    return bytes + data;
}

// A zlib stream under other header bytes.
QByteArray withZlibHeader(const QByteArray &upload, const char *headerHex)
{
    // Keeps the 4-byte length header and everything after the two zlib header bytes at offsets 4
    // and 5. The deflate data and the Adler-32 trailer are therefore unchanged.
    return upload.left(4) + QByteArray::fromHex(headerHex) + upload.mid(6);
}

// What the reader did, in the same terms as the in-memory step's outcome, so that disagreements
// can compare the two field by field.
struct ReaderResult
{
    QString status;
    bool reachesStaging = false;
    bool toolBoardAsked = false;
    QByteArray staged;
};

// Feeds the upload in pieces whose sizes come from `rng` (whole when maxPiece is 0).
ReaderResult runReader(Tav::PackageReader &reader, MemorySink &sink, const QByteArray &upload,
                       bool toolBoardOn, QRandomGenerator *rng, int maxPiece)
{
    int offset = 0;
    while (offset < upload.size()) {
        // A piece is 1 to maxPiece bytes, and the last piece is cut to what remains. When maxPiece
        // is 0, the generator is not used and the whole upload goes in one call.
        const int piece = maxPiece > 0 ? int(rng->bounded(maxPiece)) + 1 : upload.size();
        const int take = qMin(piece, upload.size() - offset);
        reader.feed(upload.constData() + offset, take);
        offset += take;
    }
    ReaderResult result;
    // finish runs after every byte has been fed. Its callback answers the tool-board question and
    // records that it was asked, so the test can also check that the reader asks exactly when the
    // in-memory step does.
    const Tav::PackageReader::Outcome outcome = reader.finish([&] {
        result.toolBoardAsked = true;
        return toolBoardOn;
    });
    result.status = Tav::statusText(outcome);
    result.reachesStaging = outcome == Tav::PackageReader::Outcome::Accepted;
    // The sink is read only after finish, once everything the reader staged has been written to
    // it.
    result.staged = sink.bytes;
    return result;
}

// Everything in which the reader and the in-memory step disagree on one input and one split.
QStringList disagreements(const QByteArray &upload, const QString &identity, bool toolBoardOn,
                          quint32 splitSeed, int maxPiece)
{
    // The in-memory step is the reference. Each call builds a new reader and sink, so no state
    // carries over between splits.
    const InMemoryOutcome expected = inMemoryPackageStep(upload, identity, toolBoardOn);
    MemorySink sink;
    Tav::PackageReader reader(identity, &sink, backendUnderTest);
    // The same seed gives the same split, so a reported failure can be repeated exactly.
    QRandomGenerator rng(splitSeed);
    const ReaderResult got = runReader(reader, sink, upload, toolBoardOn, &rng, maxPiece);

    QStringList wrong;
    // Mismatches are collected rather than failing at the first, so one failing case reports
    // everything that differs.
    const auto check = [&wrong](bool same, const char *what, const QString &detail) {
        if (!same)
            wrong.append(QLatin1String(what) + QLatin1String(": ") + detail);
    };
    check(got.status == expected.status, "status",
          got.status + QLatin1String(" instead of ") + expected.status);
    check(got.reachesStaging == expected.reachesStaging, "staging", QString());
    check(got.toolBoardAsked == expected.toolBoardAsked, "tool-board lookup", QString());
    // Staged bytes are compared only when the reference stages. On any refusal, what the reader
    // wrote to the sink is not checked.
    if (expected.reachesStaging)
        check(got.staged == expected.payload, "staged bytes",
              QString::number(got.staged.size()) + QLatin1String(" bytes instead of ")
                      + QString::number(expected.payload.size()));
    // decompressed() must be true exactly when the reference inflated a non-empty package. Without
    // a package, the field accessors below have nothing to compare against.
    check(reader.decompressed() == !expected.package.isEmpty(), "decompressed", QString());
    if (expected.package.isEmpty())
        return wrong;

    check(reader.inflatedLength() == expected.package.size(), "inflated length",
          QString::number(reader.inflatedLength()));
    check(reader.streamComplete(), "stream complete", QString());
    check(reader.instrumentLength() == expected.instrument.size(), "instrument length",
          QString::number(reader.instrumentLength()) + QLatin1String(" instead of ")
                  + QString::number(expected.instrument.size()));
    check(reader.isInstrumentNull() == expected.instrument.isNull(), "instrument null-ness",
          QString::number(reader.isInstrumentNull()));
    // The reader keeps only a display prefix of the instrument, so the comparison is against the
    // same number of leading units.
    check(reader.instrumentPrefix()
                  == expected.instrument.left(Tav::PackageReader::DisplayPrefixLength),
          "instrument text", reader.instrumentPrefix());
    check(reader.payloadLength() == expected.payload.size(), "payload length",
          QString::number(reader.payloadLength()) + QLatin1String(" instead of ")
                  + QString::number(expected.payload.size()));
    check(reader.isPayloadNull() == expected.payload.isNull(), "payload null-ness",
          QString::number(reader.isPayloadNull()));
    // For a null or empty payload, both sides take the MD5 of nothing.
    check(reader.payloadMd5() == QtPackage::md5(expected.payload), "payload MD5", QString());
    check(reader.digestLength() == expected.digest.size(), "digest length",
          QString::number(reader.digestLength()) + QLatin1String(" instead of ")
                  + QString::number(expected.digest.size()));
    check(reader.isDigestNull() == expected.digest.isNull(), "digest null-ness",
          QString::number(reader.isDigestNull()));
    // The reader keeps at most DigestKept bytes of the digest. Its length is still compared in
    // full above.
    check(reader.digest() == expected.digest.left(Tav::PackageReader::DigestKept), "digest bytes",
          QString());
    return wrong;
}

// The in-memory step prints Qt's decompression warnings for every damaged input; the thousands
// of generated ones would drown the report.
QtMessageHandler previousHandler = nullptr;
// Drops only warnings whose text begins with "qUncompress:". Every other message goes on to the
// handler that initTestCase saved.
void quietDecompression(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (type == QtWarningMsg && message.startsWith(QLatin1String("qUncompress:")))
        return;
    previousHandler(type, context, message);
}

// A valid package, then changed at random in its inner layer, its compression, its header and
// its outer layer: the kinds of damage and odd values that senders and networks produce.
QByteArray generatedUpload(QRandomGenerator &rng, QString *identity)
{
    // The identities include a null one and one with non-ASCII units and a line feed. Together
    // with the instrument cases below, this makes matches and mismatches of one unit likely.
    const QStringList identities { Identity, QString(), QStringLiteral("A17"),
                                   QStringLiteral("\u00e9\u4e2d\n") };
    *identity = identities.at(int(rng.bounded(identities.size())));

    // Two of the six cases match the identity. The others give a null instrument, an empty one,
    // one with an extra unit, or one cut by a unit.
    QString instrument;
    switch (rng.bounded(6)) {
    case 0:
        instrument = QString();
        break;
    case 1:
        instrument = QLatin1String("");
        break;
    case 2:
        instrument = *identity + QLatin1Char('x');
        break;
    case 3:
        instrument = identity->left(identity->size() - 1);
        break;
    default:
        instrument = *identity;
        break;
    }
    const int payloadSizes[] = { 0, 1, 15, 16, 17, 300, 4096, 70000, 300000 };
    // One input in eight takes a boundary size from the list, and the rest take 0 to 1999 bytes.
    const int payloadSize = rng.bounded(8) == 0
            ? payloadSizes[rng.bounded(int(std::size(payloadSizes)))]
            : int(rng.bounded(2000));
    QByteArray payload = QtPackage::randomBytes(payloadSize, rng.generate());
    // Keeping the two low bits leaves four byte values, so deflate finds many matches. The random
    // bytes would otherwise barely compress.
    if (rng.bounded(3) == 0) // compressible, as firmware is
        for (int i = 0; i < payload.size(); ++i)
            payload[i] = char(payload[i] & 0x03);
    // Half of the zero-size payloads are written as a null QByteArray. QDataStream marks a null
    // array with the length 0xFFFFFFFF rather than 0.
    const bool nullPayload = payloadSize == 0 && rng.bounded(2) == 0;
    QByteArray digest = QtPackage::md5(nullPayload ? QByteArray() : payload);
    // Five of the eight cases leave the digest as it is. The other three give hex text (32 bytes),
    // one byte overwritten with a value taken from the first, an extra zero byte, or one byte
    // fewer.
    switch (rng.bounded(8)) {
    case 0:
        digest = digest.toHex();
        break;
    case 1:
        digest[int(rng.bounded(16))] = char(digest[0] ^ 0x5a);
        break;
    case 2:
        digest.append('\0');
        break;
    case 3:
        digest.chop(1);
        break;
    default:
        break;
    }

    QByteArray package;
    {
        // The braces end the stream before the bytes are edited below.
        QDataStream out(&package, QIODevice::WriteOnly);
        // Fixes the encoding to the version the service reads, whatever the Qt default is.
        out.setVersion(Tav::PackageStreamVersion);
        out << instrument << (nullPayload ? QByteArray() : payload) << digest;
    }
    // Inner-layer damage: counts and lengths that lie, odd counts, cuts, trailing bytes.
    switch (rng.bounded(10)) {
    case 0:
        package.truncate(int(rng.bounded(package.size() + 1)));
        break;
    case 1:
        package.append(QtPackage::randomBytes(int(rng.bounded(40)), rng.generate()));
        break;
    case 2: {
        // Counts that are odd, zero, at the sign bit, and at or just below the null marker. One of
        // them overwrites four bytes at a random offset, so it may land in a length field or in
        // the middle of data.
        const quint32 counts[] = { 1, 3, 7, 0xFFFFFFFF, 0xFFFFFFFE, 0xFFFFFFFD, 0, 2, 1u << 31 };
        const QByteArray count = bigEndian32(counts[rng.bounded(int(std::size(counts)))]);
        const int at = int(rng.bounded(qMax(1, package.size() - 3)));
        package.replace(at, 4, count);
        break;
    }
    case 3:
        if (!package.isEmpty()) {
            const int at = int(rng.bounded(package.size()));
            package[at] = char(package.at(at) ^ char(1 << rng.bounded(8)));
        }
        break;
    default:
        break;
    }

    // Levels run from -1 (zlib's default) to 9, and 0 stores without compressing.
    const int level = int(rng.bounded(11)) - 1;
    quint32 claimed = quint32(package.size());
    // Four of the eight cases keep the exact size. The others claim 0, a fraction (a 900-byte
    // package becomes 450 down to 112), a multiple plus up to 99 bytes, or a random value below 1
    // MiB.
    switch (rng.bounded(8)) {
    case 0:
        claimed = 0;
        break;
    case 1:
        claimed = claimed / (rng.bounded(7) + 2);
        break;
    case 2:
        claimed = claimed * (rng.bounded(5) + 2) + rng.bounded(100);
        break;
    case 3:
        claimed = rng.bounded(1u << 20);
        break;
    default:
        break;
    }
    QByteArray upload = withHeader(claimed, package, level);

    // Outer-layer damage: cut at any layer, flipped bits, trailing bytes after the stream.
    switch (rng.bounded(8)) {
    case 0:
        upload.truncate(int(rng.bounded(upload.size() + 1)));
        break;
    case 1:
        for (int flips = int(rng.bounded(3)) + 1; flips > 0; --flips) {
            // Flips land only after the 4-byte header, since `claimed` already varies the header.
            // The upload always holds a zlib stream, so the range is never empty.
            const int at = 4 + int(rng.bounded(upload.size() - 4));
            upload[at] = char(upload[at] ^ char(1 << rng.bounded(8)));
        }
        break;
    case 2:
        upload.append(QtPackage::randomBytes(int(rng.bounded(64)) + 1, rng.generate()));
        break;
    case 3:
        // Chopping 1 to 6 bytes cuts into the Adler-32 trailer, and past 4 bytes into the deflate
        // data as well.
        upload.chop(int(rng.bounded(6)) + 1);
        break;
    default:
        break;
    }
    return upload;
}

} // namespace

class TestPackageReader : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    // Restores the handler that initTestCase replaced.
    void cleanupTestCase() { qInstallMessageHandler(previousHandler); }

    void corners_data();
    void corners();
    void generatedAndMutated();
    void describesWhatIsWrong_data();
    void describesWhatIsWrong();
    void keepsBoundedCopies();
    void acceptsWhatOnlyBufferDoublingRefused();
    void inflatesUpToTheByteArrayLimit_data();
    void inflatesUpToTheByteArrayLimit();
};

// Chooses the backend and checks that it can run here before any test builds a reader. It also
// silences qUncompress warnings for the rest of the run.
void TestPackageReader::initTestCase()
{
    const QByteArray asked = qgetenv("TAV_TEST_INFLATER");
    if (!asked.isEmpty()) {
        const QVector<Tav::Inflater::Backend> compiled = Tav::Inflater::compiledBackends();
        const auto found = std::find_if(compiled.begin(), compiled.end(), [&](auto backend) {
            return asked == Tav::Inflater::backendKey(backend);
        });
        QVERIFY2(found != compiled.end(),
                 qPrintable(QStringLiteral("TAV_TEST_INFLATER=%1: no such backend in this build")
                                    .arg(QString::fromLatin1(asked))));
        // A name that no compiled backend matches has already stopped the test case at the
        // QVERIFY2 above.
        backendUnderTest = *found;
    }
    const QString unavailable = Tav::Inflater::unavailableReason(backendUnderTest);
    QVERIFY2(unavailable.isEmpty(), qPrintable(unavailable));
    qInfo("The reader inflates with %s", Tav::Inflater::backendName(backendUnderTest));
    previousHandler = qInstallMessageHandler(quietDecompression);
}

// Each row gives an upload, the service identity, the tool-board answer and the expected status.
// Every check that passes means the row should reach staging.
void TestPackageReader::corners_data()
{
    QTest::addColumn<QByteArray>("upload");
    QTest::addColumn<QString>("identity");
    QTest::addColumn<bool>("toolBoard");
    QTest::addColumn<QString>("status");

    const QString corrupted = QLatin1String(Tav::Status::CorruptedData);
    const QString wrongInstrument = QLatin1String(Tav::Status::WrongInstrument);
    const QString wrongHash = QLatin1String(Tav::Status::WrongHash);
    // A null QString stands for staging, because the reference reports an accepted package with a
    // null status.
    const QString staged; // every check passed

    const QByteArray payload = QtPackage::randomBytes(5000, 7);
    const QByteArray md5 = QtPackage::md5(payload);
    const QByteArray good = QtPackage::serialise(Identity, payload, md5);
    const QByteArray goodUpload = qCompress(good);
    // The zlib stream alone, without qCompress's 4-byte length header.
    const QByteArray goodStream = goodUpload.mid(4);
    const QByteArray identityField = field(utf16(Identity));
    const QByteArray emptyMd5 = QtPackage::md5(QByteArray());

    QTest::newRow("no bytes") << QByteArray() << Identity << false << corrupted;
    QTest::newRow("one byte") << QByteArray(1, '\0') << Identity << false << corrupted;
    QTest::newRow("four zero bytes, as qCompress gives for nothing")
            << QByteArray(4, '\0') << Identity << false << corrupted;
    QTest::newRow("header alone") << goodUpload.left(4) << Identity << false << corrupted;
    QTest::newRow("header and one byte of stream")
            << goodUpload.left(5) << Identity << false << corrupted;
    QTest::newRow("package as a Qt sender makes it") << goodUpload << Identity << false << staged;
    QTest::newRow("another instrument") << QtPackage::make(QStringLiteral("B22\n"), payload)
                                        << Identity << false << wrongInstrument;
    QTest::newRow("instrument without the line feed")
            << QtPackage::make(QStringLiteral("A17"), payload) << Identity << false
            << wrongInstrument;
    QTest::newRow("instrument one unit longer")
            << QtPackage::make(Identity + QLatin1Char('\n'), payload) << Identity << false
            << wrongInstrument;
    QTest::newRow("digest as hex text")
            << QtPackage::make(Identity, payload, md5.toHex()) << Identity << false << wrongHash;
    QTest::newRow("digest with one byte more")
            << QtPackage::make(Identity, payload, md5 + 'x') << Identity << false << wrongHash;
    QTest::newRow("empty payload with the MD5 of nothing")
            << QtPackage::make(Identity, QByteArray(""), emptyMd5) << Identity << false << staged;
    QTest::newRow("null payload with the MD5 of nothing")
            << QtPackage::make(Identity, QByteArray(), emptyMd5) << Identity << false << staged;
    QTest::newRow("null instrument, no identity")
            << QtPackage::make(QString(), payload) << QString() << false << staged;
    QTest::newRow("empty instrument, no identity")
            << QtPackage::make(QLatin1String(""), payload) << QString() << false << staged;
    QTest::newRow("null instrument against an identity")
            << QtPackage::make(QString(), payload) << Identity << false << wrongInstrument;
    QTest::newRow("tool board waives the instrument")
            << QtPackage::make(QStringLiteral("B22\n"), payload) << Identity << true << staged;
    QTest::newRow("tool board keeps the digest check")
            << QtPackage::make(QStringLiteral("B22\n"), payload, emptyMd5) << Identity << true
            << wrongHash;
    QTest::newRow("bytes after the zlib stream")
            << goodUpload + QByteArray("trailing junk") << Identity << false << staged;
    QTest::newRow("bytes after the digest")
            << qCompress(good + QByteArray(100, 'z')) << Identity << false << staged;
    QTest::newRow("header of zero") << withHeader(0, good) << Identity << false << staged;
    QTest::newRow("header understates") << withHeader(1, good) << Identity << false << staged;
    QTest::newRow("header overstates tenfold")
            << withHeader(quint32(good.size()) * 10, good) << Identity << false << staged;
    // qUncompress() refuses a header from INT_MAX less its array header up: 0x7FFFFFE7 where
    // pointers have 64 bits, 0x7FFFFFEF on 32-bit ARM. Below that it allocates what the header
    // claims, close to 2 GiB, which a 32-bit process may not find room for.
    const quint32 refusedFrom = sizeof(void *) == 8 ? 0x7FFFFFE7u : 0x7FFFFFEFu;
    // Two headers on each side of each limit. On 64 bits only 0x7FFFFFE6 stages. On 32 bits the
    // first three stage and 0x7FFFFFEF is refused.
    for (const quint32 header : { 0x7FFFFFE6u, 0x7FFFFFE7u, 0x7FFFFFEEu, 0x7FFFFFEFu })
        QTest::addRow("header of 0x%x", header) << withHeader(header, good) << Identity << false
                                                << (header < refusedFrom ? staged : corrupted);
    QTest::newRow("header of all ones")
            << withHeader(0xFFFFFFFF, good) << Identity << false << corrupted;
    QTest::newRow("stream of nothing")
            << withHeader(0, QByteArray()) << Identity << false << corrupted;
    QTest::newRow("raw package, not compressed")
            << bigEndian32(quint32(good.size())) + good << Identity << false << corrupted;
    QTest::newRow("stream cut before its checksum, fields complete")
            << goodUpload.left(goodUpload.size() - 4) << Identity << false << corrupted;
    QTest::newRow("stream cut in its last checksum byte")
            << goodUpload.left(goodUpload.size() - 1) << Identity << false << corrupted;
    QByteArray badChecksum = goodUpload;
    // Flipping the last byte damages the Adler-32 trailer and leaves the deflate data intact.
    badChecksum[badChecksum.size() - 1] = char(badChecksum.at(badChecksum.size() - 1) ^ 1);
    QTest::newRow("checksum damaged") << badChecksum << Identity << false << corrupted;
    QTest::newRow("stream needs a preset dictionary")
            << bigEndian32(10) + QByteArray::fromHex("78bb00000001") + goodStream.mid(2) << Identity
            << false << corrupted;

    // The zlib header, as zlib judges it: check bits, method, window size, dictionary flag.
    QTest::newRow("zlib header check bits wrong")
            << withZlibHeader(goodUpload, "789d") << Identity << false << corrupted;
    QTest::newRow("zlib header names compression method 7")
            << withZlibHeader(goodUpload, "7709") << Identity << false << corrupted;
    QTest::newRow("zlib header declares a 64 KiB window")
            << withZlibHeader(goodUpload, "881c") << Identity << false << corrupted;
    // 1000 random bytes repeated five times, so the compressor refers back 1000 bytes. The row
    // expects staging, so the reference accepts distances beyond the window the header declares.
    const QByteArray repeating = QtPackage::randomBytes(1000, 5).repeated(5);
    QTest::newRow("zlib header declares 256 bytes of window, distances reach 1000")
            << withZlibHeader(QtPackage::make(Identity, repeating), "081d") << Identity << false
            << staged;
    QTest::newRow("stream ends inside the dictionary id")
            << bigEndian32(10) + QByteArray::fromHex("78bb0000") << Identity << false << corrupted;
    QTest::newRow("a second zlib stream after the first")
            << goodUpload + goodStream << Identity << false << staged;

    // Deflate blocks made by hand: the code sets and symbols zlib refuses, and sound ones.
    const auto dynamic = [&](const std::function<void(DynamicBlock &)> &change) {
        DynamicBlock block;
        change(block);
        return handMade(good, block.deflate(good));
    };
    QTest::newRow("dynamic block with complete codes")
            << dynamic([](DynamicBlock &) {}) << Identity << false << staged;
    // A single distance symbol with no code: the block holds no distances at all.
    QTest::newRow("dynamic block without distance codes")
            << dynamic([](DynamicBlock &b) { b.distanceLengths = { 0 }; }) << Identity << false
            << staged;
    QTest::newRow("literal/length code incomplete")
            << dynamic([](DynamicBlock &b) { b.literalLengths[257] = 0; }) << Identity << false
            << corrupted;
    QTest::newRow("literal/length code over-full")
            << dynamic([](DynamicBlock &b) { b.literalLengths.append(9); }) << Identity << false
            << corrupted;
    QTest::newRow("end-of-block has no code") << dynamic([](DynamicBlock &b) {
        // End-of-block loses its code while the code stays complete, because symbol 258 takes over
        // its 9 bits.
        b.literalLengths[256] = 0;
        b.literalLengths.append(9);
    }) << Identity << false << corrupted;
    QTest::newRow("287 literal/length symbols")
            << dynamic([](DynamicBlock &b) { b.literalLengths.resize(287); }) << Identity << false
            << corrupted;
    QTest::newRow("288 literal/length symbols")
            << dynamic([](DynamicBlock &b) { b.literalLengths.resize(288); }) << Identity << false
            << corrupted;
    QTest::newRow("31 distance symbols")
            << dynamic([](DynamicBlock &b) { b.distanceLengths.resize(31); }) << Identity << false
            << corrupted;
    QTest::newRow("distance code incomplete, two codes of 2 bits") << dynamic([](DynamicBlock &b) {
        // Two 2-bit codes fill only half of the code space.
        b.distanceLengths = { 2, 2 };
    }) << Identity << false << corrupted;
    QTest::newRow("distance code over-full") << dynamic([](DynamicBlock &b) {
        // Three 1-bit codes add up to 3/2 of the code space.
        b.distanceLengths = { 1, 1, 1 };
    }) << Identity << false << corrupted;
    QTest::newRow("code-length code incomplete")
            << dynamic([](DynamicBlock &b) { b.codeLengthLengths[18] = 0; }) << Identity << false
            << corrupted;
    QTest::newRow("code-length code over-full")
            << dynamic([](DynamicBlock &b) { b.codeLengthLengths[3] = 3; }) << Identity << false
            << corrupted;
    QTest::newRow("code lengths open with a repeat")
            << dynamic([](DynamicBlock &b) { b.repeatFirst = true; }) << Identity << false
            << corrupted;
    QTest::newRow("fixed block, sound")
            << handMade(good, fixedBlock(good)) << Identity << false << staged;
    QTest::newRow("fixed block uses literal/length symbol 286")
            << handMade(good, fixedBlock(good, { { 0xC6, 8 } })) << Identity << false << corrupted;
    QTest::newRow("fixed block uses distance symbol 30")
            << handMade(good, fixedBlock(good, { { 1, 7 }, { 30, 5 } })) << Identity << false
            << corrupted;
    QTest::newRow("distance reaches before the first byte")
            << handMade(good, fixedBlock(QByteArray(), { { 1, 7 }, { 1, 5 } }) + QByteArray())
            << Identity << false << corrupted;
    QTest::newRow("stored block, sound")
            << handMade(good, storedBlock(good)) << Identity << false << staged;
    QTest::newRow("stored block lengths disagree")
            << handMade(good, storedBlock(good, 1)) << Identity << false << corrupted;

    // correctHeader wraps each package below in a sound stream with an exact header, so only the
    // inner fields are off. The instrument matches the identity, which is why missing or short
    // later fields come out as a wrong hash here.
    QTest::newRow("only the instrument field")
            << correctHeader(identityField) << Identity << false << wrongHash;
    QTest::newRow("package ends inside the payload length")
            << correctHeader(identityField + QByteArray(2, '\0')) << Identity << false << wrongHash;
    QTest::newRow("payload runs past the end")
            << correctHeader(identityField + bigEndian32(6000) + payload) << Identity << false
            << wrongHash;
    // Lengths that a 32-bit size_t or int gets wrong: the largest int, its sign bit alone, and
    // the largest length that is not the null marker.
    for (const quint32 claim : { 0x7FFFFFFFu, 0x80000000u, 0xFFFFFFFEu })
        QTest::addRow("payload claims 0x%x, with little data", claim)
                << correctHeader(identityField + bigEndian32(claim) + payload) << Identity << false
                << wrongHash;
    QTest::newRow("digest runs past the end")
            << correctHeader(identityField + field(payload) + bigEndian32(16) + md5.left(8))
            << Identity << false << wrongHash;
    QTest::newRow("instrument runs past the end, no identity")
            << correctHeader(bigEndian32(100) + QByteArray::fromHex("0041")) << QString() << false
            << wrongHash;
    QTest::newRow("odd instrument count: the payload follows the count")
            << correctHeader(bigEndian32(3) + field(payload) + field(md5)) << QString() << false
            << staged;
    QTest::newRow("odd instrument count against an identity")
            << correctHeader(bigEndian32(7) + utf16(Identity) + field(payload) + field(md5))
            << Identity << false << wrongInstrument;
    QTest::newRow("instrument count of all ones but one, odd")
            << correctHeader(bigEndian32(0xFFFFFFFD) + field(payload) + field(md5)) << QString()
            << false << staged;
    QTest::newRow("instrument differing from the identity in a high byte only")
            << QtPackage::make(QStringLiteral("A\u0131\u0037\n"), payload) << Identity << false
            << wrongInstrument;
}

// First checks the row's expectation against the reference, then requires the reader to agree with
// it for four splits: whole, byte by byte, and in random pieces of up to 7 and up to 300 bytes.
void TestPackageReader::corners()
{
    QFETCH(QByteArray, upload);
    QFETCH(QString, identity);
    QFETCH(bool, toolBoard);
    QFETCH(QString, status);

    QCOMPARE(inMemoryPackageStep(upload, identity, toolBoard).status, status);
    if (backendUnderTest == Tav::Inflater::Backend::Isal) {
        // ISA-L builds its decoding tables from incomplete code sets, which zlib refuses, and
        // fails only when the stream uses a code that is missing. These blocks avoid them.
        for (const char *row :
             { "literal/length code incomplete", "distance code incomplete, two codes of 2 bits",
               "code-length code incomplete" })
            QEXPECT_FAIL(row, "ISA-L accepts incomplete code sets that never meet a missing code",
                         Abort);
    }
    // Whole, a byte at a time, and in random pieces.
    const int maxPieces[] = { 0, 1, 7, 300 };
    for (const int maxPiece : maxPieces) {
        // A fixed seed of 99 makes the random splits the same on every run.
        const QStringList wrong = disagreements(upload, identity, toolBoard, 99, maxPiece);
        QVERIFY2(wrong.isEmpty(),
                 qPrintable(QStringLiteral("pieces of up to %1 bytes: ").arg(maxPiece)
                            + wrong.join(QLatin1String(", "))));
    }
}

// Uses a fixed seed, so a failure can be reproduced from the input number. Each input is checked
// whole, in pieces of up to 1 to 16 bytes, and in pieces of up to 1 to 70000 bytes.
void TestPackageReader::generatedAndMutated()
{
    constexpr int Inputs = 4000;
    QRandomGenerator rng(20261215);
    QMap<QString, int> statuses;
    for (int i = 0; i < Inputs; ++i) {
        QString identity;
        const QByteArray upload = generatedUpload(rng, &identity);
        const bool toolBoard = rng.bounded(6) == 0;
        const int maxPieces[] = { 0, 1 + int(rng.bounded(16)), 1 + int(rng.bounded(70000)) };
        for (const int maxPiece : maxPieces) {
            const QStringList wrong
                    = disagreements(upload, identity, toolBoard, rng.generate(), maxPiece);
            QVERIFY2(wrong.isEmpty(),
                     qPrintable(QStringLiteral("input %1 (%2 bytes, base64 %3), pieces of up to "
                                               "%4: ")
                                        .arg(i)
                                        .arg(upload.size())
                                        .arg(QString::fromLatin1(upload.left(200).toBase64()))
                                        .arg(maxPiece)
                                + wrong.join(QLatin1String(", "))));
        }
        const QString status = inMemoryPackageStep(upload, identity, toolBoard).status;
        // Tallies the reference's verdicts, counting a null status as staged.
        ++statuses[status.isNull() ? QStringLiteral("staged") : status];
    }
    // The generator must reach every outcome often, or the comparison proves little.
    for (const char *status : { "staged", Tav::Status::CorruptedData, Tav::Status::WrongInstrument,
                                Tav::Status::WrongHash })
        QVERIFY2(statuses.value(QLatin1String(status)) > Inputs / 20,
                 qPrintable(QLatin1String(status) + QLatin1String(": ")
                            + QString::number(statuses.value(QLatin1String(status)))));
}

// The description that diagnostics show for a damaged package names the layer at fault.
void TestPackageReader::describesWhatIsWrong_data()
{
    // problem is a prefix of the reader's description, or empty for a sound package. trailing is
    // the number of bytes found after the zlib stream.
    QTest::addColumn<QByteArray>("upload");
    QTest::addColumn<QString>("problem");
    QTest::addColumn<bool>("streamComplete");
    QTest::addColumn<qint64>("trailing");

    const QByteArray payload = QtPackage::randomBytes(3000, 9);
    const QByteArray good = QtPackage::make(Identity, payload);
    const QByteArray identityField = field(utf16(Identity));
    QByteArray badChecksum = good;
    // The last byte belongs to the Adler-32 trailer, so the deflate data stays sound.
    badChecksum[badChecksum.size() - 1] = char(badChecksum.at(badChecksum.size() - 1) ^ 1);

    QTest::newRow("sound package") << good << QString() << true << qint64(0);
    QTest::newRow("bytes after the stream are not a fault")
            << good + QByteArray(5, 'x') << QString() << true << qint64(5);
    QTest::newRow("upload within the header")
            << good.left(3) << QStringLiteral("upload ends within the 4-byte length header")
            << false << qint64(0);
    QTest::newRow("header beyond a byte array")
            << withHeader(0xFFFFFFFF, QByteArray("x"))
            << QStringLiteral("header claims 4294967295 bytes, more than a byte array can hold")
            << false << qint64(0);
    QTest::newRow("stream cut short")
            << good.left(good.size() - 3) << QStringLiteral("zlib stream ends early after") << false
            << qint64(0);
    QTest::newRow("checksum damaged")
            << badChecksum << QStringLiteral("zlib stream is damaged after") << false << qint64(0);
    QTest::newRow("stream of nothing")
            << withHeader(0, QByteArray()) << QStringLiteral("package inflates to nothing") << true
            << qint64(0);
    QTest::newRow("payload past the end")
            << correctHeader(identityField + bigEndian32(6000) + payload)
            << QStringLiteral("payload field runs past the end (3000 of 6000 bytes)") << true
            << qint64(0);
    QTest::newRow("odd instrument count")
            << correctHeader(bigEndian32(3) + field(payload) + field(QtPackage::md5(payload)))
            << QStringLiteral("instrument field has an odd byte count (3)") << true << qint64(0);
    QTest::newRow("no digest") << correctHeader(identityField + field(payload))
                               << QStringLiteral("package ends before the digest field") << true
                               << qint64(0);
}

// The reader has no sink here, and finish is called without the tool-board callback. Upload pieces
// are fed as 100-byte QByteArrays.
void TestPackageReader::describesWhatIsWrong()
{
    QFETCH(QByteArray, upload);
    QFETCH(QString, problem);
    QFETCH(bool, streamComplete);
    QFETCH(qint64, trailing);

    Tav::PackageReader reader(Identity, nullptr, backendUnderTest);
    for (int offset = 0; offset < upload.size(); offset += 100)
        reader.feed(upload.mid(offset, 100));
    reader.finish();
    // A sound package must leave an empty description. Otherwise only the start is fixed, since
    // the text continues with details such as how far the stream got.
    if (problem.isEmpty())
        QCOMPARE(reader.problem(), problem);
    else
        QVERIFY2(reader.problem().startsWith(problem), qPrintable(reader.problem()));
    QCOMPARE(reader.streamComplete(), streamComplete);
    // The reader counts bytes after the stream as trailing without calling them a problem. It
    // counts every byte fed, trailing ones included, in uploadLength.
    QCOMPARE(reader.trailingLength(), trailing);
    QCOMPARE(reader.uploadLength(), qint64(upload.size()));
}

void TestPackageReader::keepsBoundedCopies()
{
    // A long instrument and a long digest: the reader keeps only their display prefixes, and
    // still judges the whole instrument.
    const QString longInstrument = QString(1000, QLatin1Char('a')) + QLatin1Char('b');
    const QByteArray payload = QtPackage::randomBytes(100, 3);
    const QByteArray upload = QtPackage::make(longInstrument, payload,
                                              QtPackage::md5(payload) + QByteArray(500, 'x'));

    MemorySink sink;
    Tav::PackageReader reader(QString(1001, QLatin1Char('a')), &sink, backendUnderTest);
    reader.feed(upload);
    // The payload still streams to the sink in full while the instrument is judged wrong, and the
    // description stays empty, since nothing in the package is damaged.
    QCOMPARE(reader.finish(), Tav::PackageReader::Outcome::WrongInstrument);
    QCOMPARE(reader.instrumentLength(), qint64(1001));
    QCOMPARE(reader.instrumentPrefix(), longInstrument.left(256));
    // 16 bytes of MD5 plus 500 is 516. The kept digest is the first 16 bytes, which are the MD5
    // itself.
    QCOMPARE(reader.digestLength(), qint64(516));
    QCOMPARE(reader.digest(), QtPackage::md5(payload));
    QCOMPARE(reader.payloadMd5(), QtPackage::md5(payload));
    QCOMPARE(sink.bytes, payload);
    QVERIFY(reader.problem().isEmpty());
}

namespace {
// Counts bytes without keeping them, so packages of a gibibyte and more need no memory for their
// payload.
class CountingSink : public Tav::PayloadSink
{
public:
    void write(const char *, qint64 size) override { bytes += size; }
    qint64 bytes = 0;
};
} // namespace

void TestPackageReader::acceptsWhatOnlyBufferDoublingRefused()
{
    // Under a header of 1, qUncompress() doubles its buffer up to 1 GiB and gives up beyond it,
    // though the package is sound and a byte array could hold it. The reader takes it.
    constexpr qint64 PayloadSize = qint64(1) << 30;
    // The upload's header claims 1 byte, as claimedLength below confirms.
    const QByteArray upload = QtPackage::zeros(Identity, PayloadSize, 1);
    QCOMPARE(inMemoryPackageStep(upload, Identity, false).status,
             QLatin1String(Tav::Status::CorruptedData));

    CountingSink sink;
    Tav::PackageReader reader(Identity, &sink, backendUnderTest);
    reader.feed(upload);
    QCOMPARE(reader.finish(), Tav::PackageReader::Outcome::Accepted);
    QCOMPARE(reader.claimedLength(), quint32(1));
    // The inflated package is larger than the payload by the instrument and digest fields around
    // it.
    QVERIFY(reader.inflatedLength() > PayloadSize);
    // Accepted means the payload's MD5 matched the digest of 1 GiB of zeros.
    QCOMPARE(sink.bytes, PayloadSize);
}

// Packages of zeros that inflate to just under what a byte array holds, and to one byte more,
// in uploads of 2 MiB. Nothing holds them whole (on 32 bits nothing could): the reader alone
// decides. The largest acceptable package is also the reason that no staged payload reaches
// 2^31 - 1 bytes: the payload is less than the whole package.
void TestPackageReader::inflatesUpToTheByteArrayLimit_data()
{
    QTest::addColumn<qint64>("payloadSize");
    QTest::addColumn<QByteArray>("digest");
    QTest::addColumn<bool>("accepted");

    // The package around the payload: 4 + 8 bytes of instrument, 4 of payload length, 4 + 16 of
    // digest. Limits as in the header rows of corners(); digests from md5sum of that many zeros.
    const qint64 framing = 36;
    const bool wide = sizeof(void *) == 8;
    // On 64 bits this is 0x7FFFFFE6 - 36 = 2147483586 bytes, and on 32 bits 0x7FFFFFEE - 36 =
    // 2147483594.
    const qint64 largest = (wide ? 0x7FFFFFE6 : 0x7FFFFFEE) - framing;
    const QByteArray largestMd5 = QByteArray::fromHex(wide ? "8cecb34387a8725ab83c359923cb358a"
                                                           : "8434b8a886da852825dc0709ce7757e1");
    QTest::newRow("largest payload a byte array allows") << largest << largestMd5 << true;
    // Sixteen zero bytes as the digest: the reader must stop at the byte array limit, before the
    // digest could count.
    QTest::newRow("one byte more") << largest + 1 << QByteArray(16, '\0') << false;
}

void TestPackageReader::inflatesUpToTheByteArrayLimit()
{
    QFETCH(qint64, payloadSize);
    QFETCH(QByteArray, digest);
    QFETCH(bool, accepted);

    const QByteArray upload = QtPackage::zeros(Identity, payloadSize, -1, digest);
    // The zeros compress to a few MiB, well within memory, although the inflated package is almost
    // 2 GiB.
    QVERIFY2(upload.size() < 4 * 1024 * 1024, qPrintable(QString::number(upload.size())));
    CountingSink sink;
    Tav::PackageReader reader(Identity, &sink, backendUnderTest);
    reader.feed(upload);
    const Tav::PackageReader::Outcome outcome = reader.finish();
    if (accepted) {
        QCOMPARE(outcome, Tav::PackageReader::Outcome::Accepted);
        QCOMPARE(sink.bytes, payloadSize);
        // The largest package that is accepted inflates to one byte less than the limit the reader
        // reports.
        QCOMPARE(reader.inflatedLength(), Tav::PackageReader::maxByteArraySize() - 1);
        QVERIFY(reader.problem().isEmpty());
    } else {
        QCOMPARE(outcome, Tav::PackageReader::Outcome::CorruptedData);
        // The reader stops inflating at the limit, so the package never counts as decompressed and
        // less than the whole payload reached the sink.
        QVERIFY(!reader.decompressed());
        QVERIFY2(reader.problem().contains(QLatin1String("more than a byte array can hold")),
                 qPrintable(reader.problem()));
        QVERIFY(sink.bytes < payloadSize);
    }
}

QTEST_GUILESS_MAIN(TestPackageReader)
#include "tst_packagereader.moc"
