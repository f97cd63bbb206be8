// SPDX-FileCopyrightText: 2026 The tavServer developers
// SPDX-License-Identifier: Apache-2.0
// End to end: the real tavServer with and without trusted keys, and packages signed with the
// openssl command line alone.
#include "lib/tavconstants.h"
#include "tests/support/opensslkey.h"
#include "tests/support/qtpackage.h"
#include "tests/support/sandbox.h"
#include "tests/support/servicefixture.h"
#include "tests/support/testfiles.h"
#include "tests/support/testidentity.h"
#include "tests/support/updaterrecord.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTest>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// Every good package carries these bytes; after an accepted push, pushAndCheck expects the staging
// file to hold exactly them.
const QByteArray Payload = QByteArrayLiteral("firmware image 4.2");
// startWithKeys writes these bytes into the staging file before each test, so a refused push can
// be told from an accepted one: the file must still hold them afterwards.
const QByteArray PreviousStaging = QByteArrayLiteral("the package staged before");

QString keysPath()
{
    // The one path used both to write the key file and to build the expected diagnostic lines, so
    // a change to Tav::TrustedKeysPath moves both together.
    return QLatin1String(Tav::TrustedKeysPath);
}

// Works on its own copy and XORs bit 4 of one byte, e.g. 0x41 becomes 0x51; an index outside the
// array returns the copy unchanged.
QByteArray flipBit(QByteArray bytes, int index)
{
    if (index >= 0 && index < bytes.size())
        bytes[index] = char(bytes.at(index) ^ 0x10);
    return bytes;
}

// The points of small order as Ed25519 encodes them: the identity, the point of order 2, two of
// order 4 and four of order 8.
const QList<QByteArray> SmallOrderPoints = {
    QByteArray::fromHex("0100000000000000000000000000000000000000000000000000000000000000"),
    QByteArray::fromHex("ecffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f"),
    QByteArray::fromHex("0000000000000000000000000000000000000000000000000000000000000000"),
    QByteArray::fromHex("0000000000000000000000000000000000000000000000000000000000000080"),
    QByteArray::fromHex("26e8958fc2b227b045c3f489f2ef98f0d5dfac05d3c63339b13802886d53fc05"),
    QByteArray::fromHex("26e8958fc2b227b045c3f489f2ef98f0d5dfac05d3c63339b13802886d53fc85"),
    QByteArray::fromHex("c7176a703d4dd84fba3c0b760d10670f2a2053fa2c39ccc64ec7fd7792ac037a"),
    QByteArray::fromHex("c7176a703d4dd84fba3c0b760d10670f2a2053fa2c39ccc64ec7fd7792ac03fa"),
};

// The key's point plus the point of order 2, (x, y) + (0, -1) = (-x, -y): a point on the curve,
// but not in the prime-order subgroup.
QByteArray withOrderTwoAdded(const QByteArray &publicKey)
{
    // p = 2^255 - 19, little-endian.
    QByteArray p(32, char(0xff));
    // Little-endian, so byte 0 is the lowest: 0xff - 18 = 0xed gives the -19, and 0x7f in byte 31
    // keeps the value below 2^255.
    p[0] = char(0xed);
    p[31] = char(0x7f);
    // Computes p - y one byte at a time with a borrow, which is -y mod p for y below p.
    QByteArray negated(32, '\0');
    int borrow = 0;
    for (int i = 0; i < 32; ++i) {
        // Bit 7 of byte 31 holds the sign of x in the encoding, so it is masked off to leave the
        // 255-bit y.
        const int y = quint8(publicKey.at(i)) & (i == 31 ? 0x7f : 0xff);
        const int difference = quint8(p.at(i)) - y - borrow;
        // A negative byte difference sets the borrow and takes 256 back, e.g. 0xff - 0xff - 1 = -1
        // gives the byte 0xff and a borrow of 1; for a low byte of 0x01 the first step gives 0xed
        // - 0x01 = 0xec with no borrow.
        borrow = difference < 0 ? 1 : 0;
        negated[i] = char(difference + (borrow ? 256 : 0));
    }
    // p - y leaves bit 7 of byte 31 clear, so ORing in the inverse of the key's sign bit stores
    // -x.
    negated[31] = char(quint8(negated.at(31)) | (~quint8(publicKey.at(31)) & 0x80));
    return negated;
}

// The signature's S plus the group order L: the same point equation, an encoding that must be
// refused.
QByteArray withGroupOrderAddedToS(const QByteArray &trailer)
{
    // The bytes of L, little-endian as S is stored.
    const QByteArray order = QByteArray::fromHex(
            "edd3f55c1a631258d69cf7a2def9de1400000000000000000000000000000010");
    QByteArray result = trailer;
    // S is the last 32 bytes of the trailer: at offset 48 for an 80-byte trailer.
    const int s = trailer.size() - 32;
    int carry = 0;
    // Little-endian addition with carry. The last carry is dropped: for an S below L, which is
    // below 2^253, S + L stays below 2^254 and fits in 32 bytes.
    for (int i = 0; i < 32; ++i) {
        const int sum = quint8(trailer.at(s + i)) + quint8(order.at(i)) + carry;
        result[s + i] = char(sum & 0xff);
        carry = sum >> 8;
    }
    return result;
}

// A signature that holds for a key of small order without its private key: R is a point of the
// key's subgroup and S is 0, so [S]B = R + [k]A for one R of them, whatever k.
QByteArray forgedTrailer(const QByteArray &publicKey, const QByteArray &r)
{
    // Same layout as a real trailer, 80 bytes in all: the 8-byte magic, the first 8 bytes of the
    // key's SHA-256 as its id, the 32-byte R, then 32 zero bytes as S.
    return QByteArrayLiteral("TAVSIG1\n")
            + QCryptographicHash::hash(publicKey, QCryptographicHash::Sha256).left(8) + r
            + QByteArray(32, '\0');
}

// A bare base64 line with no label, for keys that trustedKeysLine cannot produce because no
// OpensslKey holds them.
QByteArray keyLine(const QByteArray &publicKey)
{
    return publicKey.toBase64() + '\n';
}

// The status strings as QString, for comparing with what fixture.push returns.
QString ok()
{
    return QLatin1String(Tav::Status::Ok);
}

QString wrongSignature()
{
    return QLatin1String(Tav::Status::WrongSignature);
}

} // namespace

// Each test function starts its own service through startWithKeys; the keys and packages are made
// once in initTestCase and shared by all of them.
class tst_SignedUpload : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void withoutTrustedKeysSignaturesAreIgnored();
    void withATrustedKey_data();
    void withATrustedKey();
    void keyFileThatTrustsNothingRefusesAll_data();
    void keyFileThatTrustsNothingRefusesAll();
    void malformedLineIsSkippedWithOneLine();
    void unusableKeyIsSkippedAndForgesNothing_data();
    void unusableKeyIsSkippedAndForgesNothing();
    void keyFileOthersCouldChangeRefusesAll_data();
    void keyFileOthersCouldChangeRefusesAll();
    void keyRotationWithoutRestart();

private:
    // A fresh service capturing its standard error, a package staged before, the given key file
    // (a null array: none).
    bool startWithKeys(const QByteArray &keysFile);
    // Pushes, then checks that a refusal left the staging file and the updater alone, or that an
    // accepted package was staged and handed over.
    void pushAndCheck(const QByteArray &upload, const QString &expected,
                      const Upload &how = Upload());

    // Restarted by every startWithKeys; its service's captured standard error is what
    // diagnosticLines compares.
    ServiceFixture fixture;
    // The key files list this key and other; no key file ever lists stranger.
    OpensslKey trusted;
    OpensslKey other;
    OpensslKey stranger;
    // signedPackage is this package with the 80-byte trailer of trusted appended.
    QByteArray unsignedPackage;
    QByteArray signedPackage;
};

void tst_SignedUpload::initTestCase()
{
    // A key that openssl cannot generate fails the whole test case, with openssl's message.
    QVERIFY2(trusted.generate(), qPrintable(trusted.failure()));
    QVERIFY2(other.generate(), qPrintable(other.failure()));
    QVERIFY2(stranger.generate(), qPrintable(stranger.failure()));
    unsignedPackage = QtPackage::make(Identity, Payload);
    signedPackage = trusted.signUpload(unsignedPackage);
    // The data rows take their offsets from this: magic at trailer + 0, key id at + 8, R at + 16,
    // S at + 48.
    QCOMPARE(signedPackage.size(), unsignedPackage.size() + 80);
}

void tst_SignedUpload::init()
{
    // init runs before every test function, so each passes TAV_REQUIRE_SANDBOX before it writes to
    // the service's fixed paths, /mnt or /tmp.
    TAV_REQUIRE_SANDBOX();
}

bool tst_SignedUpload::startWithKeys(const QByteArray &keysFile)
{
    // Standard error must be captured, or diagnosticLines has nothing to compare.
    ServiceFixture::Setup setup;
    setup.options.captureStandardError = true;
    if (!fixture.start(setup) || !writeFile(QLatin1String(Tav::StagingFilePath), PreviousStaging))
        return false;
    // Only a null array writes no file. QByteArray("") is empty but not null, so it writes a
    // zero-byte file, which the "an empty file" row relies on.
    return keysFile.isNull() || writeFile(keysPath(), keysFile);
}

void tst_SignedUpload::pushAndCheck(const QByteArray &upload, const QString &expected,
                                    const Upload &how)
{
    QCOMPARE(fixture.push(upload, how), expected);
    if (expected == ok()) {
        // Accepted: the new payload replaced the earlier staging, and exactly one updater record
        // appears.
        QCOMPARE(readFile(QLatin1String(Tav::StagingFilePath)), Payload);
        QVERIFY2(UpdaterRecords::waitFor(1), "the updater was not started");
        return;
    }
    // Refused: the staging file still holds what startWithKeys wrote.
    QCOMPARE(readFile(QLatin1String(Tav::StagingFilePath)), PreviousStaging);
    // The service starts the updater before it sends the status: once none runs, any record is in.
    QVERIFY2(UpdaterRecords::waitUntilNoneRuns(), "an updater still runs");
    QVERIFY2(UpdaterRecords::read().isEmpty(), "the updater was started");
}

void tst_SignedUpload::withoutTrustedKeysSignaturesAreIgnored()
{
    // With no key file, every push below is accepted, whoever signed it.
    QVERIFY2(startWithKeys(QByteArray()), qPrintable(fixture.failure()));
    pushAndCheck(unsignedPackage, ok());
    pushAndCheck(signedPackage, ok());
    // A signature by a key that nowhere lists is not checked either.
    pushAndCheck(stranger.signUpload(unsignedPackage), ok());
    // Whatever follows the zlib stream, as before.
    pushAndCheck(flipBit(signedPackage, signedPackage.size() - 1), ok());
    // No key file means nothing to report.
    QCOMPARE(fixture.service().diagnosticLines(), QStringList());
}

void tst_SignedUpload::withATrustedKey_data()
{
    QTest::addColumn<QByteArray>("upload");
    QTest::addColumn<QString>("expected");

    const QByteArray &good = signedPackage;
    // Offset of the trailer within good.
    const int trailer = good.size() - 80;

    QTest::newRow("signed by the trusted key") << good << ok();
    QTest::newRow("unsigned") << unsignedPackage << wrongSignature();
    // other is listed in the key file as well, so its signature counts.
    QTest::newRow("signed by the second trusted key") << other.signUpload(unsignedPackage) << ok();
    QTest::newRow("signed by a key that is not trusted")
            << stranger.signUpload(unsignedPackage) << wrongSignature();
    // Magic and key id from good, then R and S made by stranger: the id names the listed key, and
    // that key's check fails.
    QTest::newRow("an untrusted key's signature under the trusted key's id") << unsignedPackage
                    + good.mid(trailer, 16)
                    + stranger.trailerFor(unsignedPackage).mid(16) << wrongSignature();
    // The header lies inside the signed bytes, so the damage is seen as a bad signature.
    QTest::newRow("one bit flipped in the length header") << flipBit(good, 1) << wrongSignature();
    // zlib's own checksum finds it first.
    QTest::newRow("one bit flipped in the zlib stream")
            << flipBit(good, trailer - 10) << QString::fromLatin1(Tav::Status::CorruptedData);
    // trailer + 3 falls in the magic, trailer + 10 in the id (offsets 8 to 15), size - 5 in S.
    QTest::newRow("one bit flipped in the magic") << flipBit(good, trailer + 3) << wrongSignature();
    QTest::newRow("one bit flipped in the key id")
            << flipBit(good, trailer + 10) << wrongSignature();
    QTest::newRow("one bit flipped in the signature")
            << flipBit(good, good.size() - 5) << wrongSignature();
    // Anything but exactly one 80-byte trailer is refused.
    QTest::newRow("a trailer of 79 bytes") << good.left(good.size() - 1) << wrongSignature();
    QTest::newRow("a trailer of 81 bytes") << good + '\0' << wrongSignature();
    QTest::newRow("a second trailer after the first") << good + good.right(80) << wrongSignature();
    QTest::newRow("the signature's S plus the group order")
            << unsignedPackage + withGroupOrderAddedToS(good.right(80)) << wrongSignature();
    // Nothing precedes the trailer, so nothing can be decompressed.
    QTest::newRow("a trailer signing nothing but itself")
            << good.right(80) << QString::fromLatin1(Tav::Status::CorruptedData);

    // The order of the checks: corrupted, then signature, then instrument, then digest.
    QTest::newRow("unsigned and corrupted") << unsignedPackage.left(unsignedPackage.size() - 6)
                                            << QString::fromLatin1(Tav::Status::CorruptedData);
    // An unsigned package is refused for its signature before its instrument is looked at.
    QTest::newRow("unsigned and for another instrument")
            << QtPackage::make(QStringLiteral("B22\n"), Payload) << wrongSignature();
    QTest::newRow("unsigned with a wrong digest")
            << QtPackage::make(Identity, Payload, QtPackage::md5("other")) << wrongSignature();
    // Signed rows reach the later checks: instrument comes before digest.
    QTest::newRow("signed, for another instrument")
            << trusted.signUpload(QtPackage::make(QStringLiteral("B22\n"), Payload))
            << QString::fromLatin1(Tav::Status::WrongInstrument);
    QTest::newRow("signed, for another instrument and with a wrong digest")
            << trusted.signUpload(
                       QtPackage::make(QStringLiteral("B22\n"), Payload, QtPackage::md5("x")))
            << QString::fromLatin1(Tav::Status::WrongInstrument);
    QTest::newRow("signed, with a wrong digest")
            << trusted.signUpload(QtPackage::make(Identity, Payload, QtPackage::md5("other")))
            << QString::fromLatin1(Tav::Status::WrongHash);
}

void tst_SignedUpload::withATrustedKey()
{
    QFETCH(QByteArray, upload);
    QFETCH(QString, expected);

    // An empty row means signUpload failed in the _data function; caught here, it is not reported
    // as a wrong status.
    QVERIFY2(!upload.isEmpty(), "the openssl command line could not sign a package");
    // other comes before trusted, each with a label, so a key counts on any line, not only on the
    // first.
    QVERIFY2(startWithKeys(other.trustedKeysLine("the other key")
                           + trusted.trustedKeysLine("release key 2026")),
             qPrintable(fixture.failure()));
    pushAndCheck(upload, expected);
    // The trailer may arrive cut into any pieces: here 7 bytes at a time.
    Upload pieces;
    // The 80-byte trailer then spans at least 12 writes, so piece boundaries fall inside it.
    pieces.pieceSize = 7;
    pushAndCheck(upload, expected, pieces);
    // A key file with only good lines reports nothing.
    QCOMPARE(fixture.service().diagnosticLines(), QStringList());
}

void tst_SignedUpload::keyFileThatTrustsNothingRefusesAll_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("why");

    // The same line is expected for each of the two pushes.
    const QString noKey
            = QStringLiteral("tavServer: %1 holds no valid key; every package is refused")
                      .arg(keysPath());
    // Non-null, so a zero-byte file is written.
    QTest::newRow("an empty file") << "file" << QByteArray("") << noKey;
    // The '#' in front of a full key line turns it into a comment.
    QTest::newRow("only comments and blank lines")
            << "file" << QByteArray("# release keys\n\n   \n#" + trusted.trustedKeysLine())
            << noKey;
    // Null content writes no file; the test function makes a directory at the path instead.
    QTest::newRow("a directory, not a file")
            << "directory" << QByteArray()
            << QStringLiteral("tavServer: cannot read %1: not a regular file; every package is "
                              "refused")
                       .arg(keysPath());
}

void tst_SignedUpload::keyFileThatTrustsNothingRefusesAll()
{
    QFETCH(QString, kind);
    QFETCH(QByteArray, content);
    QFETCH(QString, why);

    // Only "file" rows pass their content on; a null array writes nothing.
    QVERIFY2(startWithKeys(kind == QLatin1String("file") ? content : QByteArray()),
             qPrintable(fixture.failure()));
    // Made after the service has started; the two expected lines show the message comes again with
    // each push.
    if (kind == QLatin1String("directory"))
        QVERIFY(QDir().mkpath(keysPath()));
    pushAndCheck(signedPackage, wrongSignature());
    pushAndCheck(unsignedPackage, wrongSignature());
    // Waits because the lines can arrive after the status.
    QVERIFY(QTest::qWaitFor([&] { return fixture.service().diagnosticLines().size() >= 2; }));
    QCOMPARE(fixture.service().diagnosticLines(), QStringList({ why, why }));
}

void tst_SignedUpload::malformedLineIsSkippedWithOneLine()
{
    // 40 of a key's 44 base64 characters decode to only 30 bytes.
    const QByteArray truncatedKey = trusted.trustedKeysLine().left(40) + '\n';
    // 2001 bytes with its line feed, past the 1024-byte limit.
    const QByteArray longLine = QByteArray(2000, 'A') + '\n';
    QVERIFY2(startWithKeys("# keys of the lab\n" + truncatedKey + longLine + "not base64 at all\n"
                           + trusted.trustedKeysLine("after the bad ones").replace('\n', "\r\n")),
             qPrintable(fixture.failure()));
    // Accepted, so the key after the three bad lines, in its CRLF form, still counts.
    pushAndCheck(signedPackage, ok());
    const QString prefix = QStringLiteral("tavServer: %1: ").arg(keysPath());
    QVERIFY(QTest::qWaitFor([&] { return fixture.service().diagnosticLines().size() >= 3; }));
    QCOMPARE(fixture.service().diagnosticLines(),
             QStringList({
                     prefix
                             + QStringLiteral("line 2: not the base64 of a 32-byte Ed25519 public "
                                              "key, skipped"),
                     prefix + QStringLiteral("line 3: longer than 1024 bytes, skipped"),
                     prefix
                             + QStringLiteral("line 4: not the base64 of a 32-byte Ed25519 public "
                                              "key, skipped"),
             }));
}

void tst_SignedUpload::unusableKeyIsSkippedAndForgesNothing_data()
{
    QTest::addColumn<QByteArray>("key");

    QTest::newRow("the identity point") << SmallOrderPoints.at(0);
    QTest::newRow("the all-zero key, of order 4") << SmallOrderPoints.at(2);
    QTest::newRow("a point of order 8") << SmallOrderPoints.at(4);
    QTest::newRow("the identity in a non-canonical form (y = p + 1)") << QByteArray::fromHex(
            "eeffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f");
    // On the curve, but no longer in the prime-order subgroup.
    QTest::newRow("a trusted key plus the point of order 2")
            << withOrderTwoAdded(trusted.publicKey());
    QTest::newRow("32 bytes that are no point of the curve") << QByteArray::fromHex(
            "61c5322159b153f115f2b9c10ef1a27365d4ef5b7a563a9d087a607591597d1e");
}

// A key that is no point of the prime-order subgroup is skipped with its line, and the keys
// beside it still count; a key of small order would otherwise take signatures nobody made.
void tst_SignedUpload::unusableKeyIsSkippedAndForgesNothing()
{
    QFETCH(QByteArray, key);
    QVERIFY2(startWithKeys(keyLine(key) + trusted.trustedKeysLine()),
             qPrintable(fixture.failure()));

    // Every forged trailer carries the unusable key's id. With S = 0, one of these R values would
    // satisfy the equation if the key were used, so all eight must be refused.
    for (const QByteArray &r : SmallOrderPoints)
        pushAndCheck(unsignedPackage + forgedTrailer(key, r), wrongSignature());
    pushAndCheck(signedPackage, ok());

    const QString skipped = QStringLiteral("tavServer: %1: line 1: not a usable Ed25519 public key "
                                           "(off the curve, or of small or mixed order), skipped")
                                    .arg(keysPath());
    // Eight forged pushes and one good one: nine skip lines, so the bad line is reported again on
    // every push.
    const int pushes = SmallOrderPoints.size() + 1;
    QVERIFY(QTest::qWaitFor([&] { return fixture.service().diagnosticLines().size() >= pushes; }));
    QCOMPARE(fixture.service().diagnosticLines(), QVector<QString>(pushes, skipped).toList());
}

void tst_SignedUpload::keyFileOthersCouldChangeRefusesAll_data()
{
    QTest::addColumn<QString>("layout");
    QTest::addColumn<QString>("why");

    // The directory that holds the key file, whose own mode is judged as well.
    const QString folder = QFileInfo(keysPath()).path();
    const auto line = [](const QString &reason) {
        return QStringLiteral("tavServer: cannot read %1: %2; every package is refused")
                .arg(keysPath(), reason);
    };
    QTest::newRow("the file writable by all")
            << "file 0666"
            << line(keysPath() + QLatin1String(" has mode 0666: others than root can write it"));
    QTest::newRow("the file writable by its group")
            << "file 0620"
            << line(keysPath() + QLatin1String(" has mode 0620: others than root can write it"));
    // 65534 is the uid the test function gives the file with chown.
    QTest::newRow("the file not root's")
            << "file of nobody"
            << line(keysPath() + QLatin1String(" belongs to uid 65534, not to root"));
    QTest::newRow("its folder writable by all")
            << "folder 0777"
            << line(folder + QLatin1String(" has mode 0777: others than root can write it"));
    QTest::newRow("its folder writable by all, and no file in it: it could have been removed")
            << "folder 0777, no file"
            << line(folder + QLatin1String(" has mode 0777: others than root can write it"));
    QTest::newRow("its folder writable by all but sticky")
            << "folder 1777"
            << line(folder + QLatin1String(" has mode 1777: others than root can write it"));
    QTest::newRow("a link to a file in a folder others can write")
            << "link to /mnt/shared"
            << line(QLatin1String("/mnt/shared has mode 0777: others than root can write it"));
    QTest::newRow("a chain of links through another user's link in /tmp")
            << "link chain through /tmp"
            << line(QLatin1String("the link /tmp/tav-keys-link leads there, and /tmp has mode "
                                  "1777: others than root can write it"));
    QTest::newRow("a link to a partition that did not mount")
            << "dangling link"
            << line(QLatin1String("a link to /mnt/keys/trusted-keys, which is missing"));
    // A single 1 GiB line, past the 1048576-byte limit.
    QTest::newRow("one line of 1 GiB")
            << "1 GiB" << line(QLatin1String("larger than 1048576 bytes"));
}

// As an SSH server judges its keys: what any user but root could have written, or removed, trusts
// nothing, and every package is refused, signed or not.
void tst_SignedUpload::keyFileOthersCouldChangeRefusesAll()
{
    QFETCH(QString, layout);
    QFETCH(QString, why);

    // No key file at start; each layout is built afterwards.
    QVERIFY2(startWithKeys(QByteArray()), qPrintable(fixture.failure()));
    const QByteArray folder = QFile::encodeName(QFileInfo(keysPath()).path());
    const QByteArray file = QFile::encodeName(keysPath());
    // A plain root-owned file with a good key, except for the rows that need a link, no file, or
    // the large file.
    if (!layout.contains(QLatin1String("no file")) && !layout.contains(QLatin1String("link"))
        && layout != QLatin1String("1 GiB"))
        QVERIFY(writeFile(keysPath(), trusted.trustedKeysLine()));
    // 0620 lets the group write; the rows that follow change the file's owner or the folder's
    // mode.
    if (layout == QLatin1String("file 0666"))
        QCOMPARE(::chmod(file.constData(), 0666), 0);
    else if (layout == QLatin1String("file 0620"))
        QCOMPARE(::chmod(file.constData(), 0620), 0);
    else if (layout == QLatin1String("file of nobody"))
        QCOMPARE(::chown(file.constData(), 65534, 65534), 0);
    else if (layout.startsWith(QLatin1String("folder 0777")))
        QCOMPARE(::chmod(folder.constData(), 0777), 0);
    else if (layout == QLatin1String("folder 1777"))
        QCOMPARE(::chmod(folder.constData(), 01777), 0);
    if (layout == QLatin1String("link to /mnt/shared")) {
        // The target holds a good key; only the 0777 folder it sits in makes it refused.
        QVERIFY(writeFile(QStringLiteral("/mnt/shared/keys"), trusted.trustedKeysLine()));
        QCOMPARE(::chmod("/mnt/shared", 0777), 0);
        QVERIFY(QFile::link(QStringLiteral("/mnt/shared/keys"), keysPath()));
    } else if (layout == QLatin1String("link chain through /tmp")) {
        // Each end root's, but the link in the middle is another user's to point elsewhere.
        const QString current = QFileInfo(keysPath()).path() + QLatin1String("/keys/current");
        // The real file lies under the key folder; keysPath links to /tmp/tav-keys-link, which
        // links to it.
        QVERIFY(QDir().mkpath(QFileInfo(current).path()));
        QVERIFY(writeFile(current, trusted.trustedKeysLine()));
        QVERIFY(QFile::link(current, QStringLiteral("/tmp/tav-keys-link")));
        // lchown changes the owner of the link itself, not of the file it points to.
        QCOMPARE(::lchown("/tmp/tav-keys-link", 1000, 1000), 0);
        QVERIFY(QFile::link(QStringLiteral("/tmp/tav-keys-link"), keysPath()));
    } else if (layout == QLatin1String("dangling link")) {
        // The target does not exist, so the link dangles.
        QVERIFY(QFile::link(QStringLiteral("/mnt/keys/trusted-keys"), keysPath()));
    } else if (layout == QLatin1String("1 GiB")) {
        // Sparse: a gigabyte of NUL bytes without a line feed, at no cost in memory.
        QFile large(keysPath());
        // resize to 2^30 bytes makes a sparse file of zero bytes with no line feed.
        QVERIFY(large.open(QIODevice::WriteOnly) && large.resize(qint64(1) << 30));
    }

    // Signed or not, both pushes are refused and each reports why.
    pushAndCheck(signedPackage, wrongSignature());
    pushAndCheck(unsignedPackage, wrongSignature());
    QVERIFY(QTest::qWaitFor([&] { return fixture.service().diagnosticLines().size() >= 2; }));
    QCOMPARE(fixture.service().diagnosticLines(), QStringList({ why, why }));
}

void tst_SignedUpload::keyRotationWithoutRestart()
{
    // Signed before the service starts, for use after the key file changes.
    const QByteArray signedByOther = other.signUpload(unsignedPackage);
    QVERIFY2(startWithKeys(trusted.trustedKeysLine()), qPrintable(fixture.failure()));
    // Compared at the end to show the same process served every push.
    const qint64 pid = fixture.service().processId();

    // pushAndCheck here; the pushes after it compare only the status.
    pushAndCheck(signedPackage, ok());
    QCOMPARE(fixture.push(signedByOther), wrongSignature());

    // An update replaces the file by rename, as an installer would.
    QVERIFY(writeFile(keysPath() + QLatin1String(".new"), other.trustedKeysLine()));
    QVERIFY(QFile::remove(keysPath()));
    QVERIFY(QFile::rename(keysPath() + QLatin1String(".new"), keysPath()));
    // trusted's key is gone from the file, so its signature no longer counts.
    QCOMPARE(fixture.push(signedPackage), wrongSignature());
    QCOMPARE(fixture.push(signedByOther), ok());

    // Without the file, signatures are not asked for any more.
    QVERIFY(QFile::remove(keysPath()));
    QCOMPARE(fixture.push(unsignedPackage), ok());
    // Same process id: the rotations took no restart.
    QCOMPARE(fixture.service().processId(), pid);
}

TAV_SANDBOXED_TEST_MAIN(tst_SignedUpload)
#include "tst_signedupload.moc"
