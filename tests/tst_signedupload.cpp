// SPDX-FileCopyrightText: 2026 The tavServer developers
// SPDX-License-Identifier: Apache-2.0
// End to end: the real tavServer with and without trusted keys, and packages signed with the
// openssl command line alone.
#include "opensslkey.h"
#include "qtpackage.h"
#include "sandbox.h"
#include "servicefixture.h"
#include "tavconstants.h"
#include "testfiles.h"
#include "testidentity.h"
#include "updaterrecord.h"

#include <QDir>
#include <QFile>
#include <QTest>

namespace {

const QByteArray Payload = QByteArrayLiteral("firmware image 4.2");
const QByteArray PreviousStaging = QByteArrayLiteral("the package staged before");

QString keysPath()
{
    return QLatin1String(Tav::TrustedKeysPath);
}

QByteArray flipBit(QByteArray bytes, int index)
{
    if (index >= 0 && index < bytes.size())
        bytes[index] = char(bytes.at(index) ^ 0x10);
    return bytes;
}

QString ok()
{
    return QLatin1String(Tav::Status::Ok);
}

QString wrongSignature()
{
    return QLatin1String(Tav::Status::WrongSignature);
}

} // namespace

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
    void keyRotationWithoutRestart();

private:
    // A fresh service capturing its standard error, a package staged before, the given key file
    // (a null array: none).
    bool startWithKeys(const QByteArray &keysFile);
    // Pushes, then checks that a refusal left the staging file and the updater alone, or that an
    // accepted package was staged and handed over.
    void pushAndCheck(const QByteArray &upload, const QString &expected,
                      const Upload &how = Upload());

    ServiceFixture fixture;
    OpensslKey trusted;
    OpensslKey other;
    OpensslKey stranger;
    QByteArray unsignedPackage;
    QByteArray signedPackage;
};

void tst_SignedUpload::initTestCase()
{
    QVERIFY2(trusted.generate(), qPrintable(trusted.failure()));
    QVERIFY2(other.generate(), qPrintable(other.failure()));
    QVERIFY2(stranger.generate(), qPrintable(stranger.failure()));
    unsignedPackage = QtPackage::make(Identity, Payload);
    signedPackage = trusted.signUpload(unsignedPackage);
    QCOMPARE(signedPackage.size(), unsignedPackage.size() + 80);
}

void tst_SignedUpload::init()
{
    TAV_REQUIRE_SANDBOX();
}

bool tst_SignedUpload::startWithKeys(const QByteArray &keysFile)
{
    ServiceFixture::Setup setup;
    setup.options.captureStandardError = true;
    if (!fixture.start(setup) || !writeFile(QLatin1String(Tav::StagingFilePath), PreviousStaging))
        return false;
    return keysFile.isNull() || writeFile(keysPath(), keysFile);
}

void tst_SignedUpload::pushAndCheck(const QByteArray &upload, const QString &expected,
                                    const Upload &how)
{
    QCOMPARE(fixture.push(upload, how), expected);
    if (expected == ok()) {
        QCOMPARE(readFile(QLatin1String(Tav::StagingFilePath)), Payload);
        QVERIFY2(UpdaterRecords::waitFor(1), "the updater was not started");
        return;
    }
    QCOMPARE(readFile(QLatin1String(Tav::StagingFilePath)), PreviousStaging);
    // The service starts the updater before it sends the status: once none runs, any record is in.
    QVERIFY2(UpdaterRecords::waitUntilNoneRuns(), "an updater still runs");
    QVERIFY2(UpdaterRecords::read().isEmpty(), "the updater was started");
}

void tst_SignedUpload::withoutTrustedKeysSignaturesAreIgnored()
{
    QVERIFY2(startWithKeys(QByteArray()), qPrintable(fixture.failure()));
    pushAndCheck(unsignedPackage, ok());
    pushAndCheck(signedPackage, ok());
    pushAndCheck(stranger.signUpload(unsignedPackage), ok());
    // Whatever follows the zlib stream, as before.
    pushAndCheck(flipBit(signedPackage, signedPackage.size() - 1), ok());
    QCOMPARE(fixture.service().standardErrorLines(), QStringList());
}

void tst_SignedUpload::withATrustedKey_data()
{
    QTest::addColumn<QByteArray>("upload");
    QTest::addColumn<QString>("expected");

    const QByteArray &good = signedPackage;
    const int trailer = good.size() - 80;

    QTest::newRow("signed by the trusted key") << good << ok();
    QTest::newRow("unsigned") << unsignedPackage << wrongSignature();
    QTest::newRow("signed by the second trusted key") << other.signUpload(unsignedPackage) << ok();
    QTest::newRow("signed by a key that is not trusted")
            << stranger.signUpload(unsignedPackage) << wrongSignature();
    QTest::newRow("an untrusted key's signature under the trusted key's id") << unsignedPackage
                    + good.mid(trailer, 16)
                    + stranger.trailerFor(unsignedPackage).mid(16) << wrongSignature();
    QTest::newRow("one bit flipped in the length header") << flipBit(good, 1) << wrongSignature();
    // zlib's own checksum finds it first.
    QTest::newRow("one bit flipped in the zlib stream")
            << flipBit(good, trailer - 10) << QString::fromLatin1(Tav::Status::CorruptedData);
    QTest::newRow("one bit flipped in the magic") << flipBit(good, trailer + 3) << wrongSignature();
    QTest::newRow("one bit flipped in the key id")
            << flipBit(good, trailer + 10) << wrongSignature();
    QTest::newRow("one bit flipped in the signature")
            << flipBit(good, good.size() - 5) << wrongSignature();
    QTest::newRow("a trailer of 79 bytes") << good.left(good.size() - 1) << wrongSignature();
    QTest::newRow("a trailer of 81 bytes") << good + '\0' << wrongSignature();
    QTest::newRow("a second trailer after the first") << good + good.right(80) << wrongSignature();
    QTest::newRow("a trailer signing nothing but itself")
            << good.right(80) << QString::fromLatin1(Tav::Status::CorruptedData);

    // The order of the checks: corrupted, then signature, then instrument, then digest.
    QTest::newRow("unsigned and corrupted") << unsignedPackage.left(unsignedPackage.size() - 6)
                                            << QString::fromLatin1(Tav::Status::CorruptedData);
    QTest::newRow("unsigned and for another instrument")
            << QtPackage::make(QStringLiteral("B22\n"), Payload) << wrongSignature();
    QTest::newRow("unsigned with a wrong digest")
            << QtPackage::make(Identity, Payload, QtPackage::md5("other")) << wrongSignature();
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

    QVERIFY2(!upload.isEmpty(), "the openssl command line could not sign a package");
    QVERIFY2(startWithKeys(other.trustedKeysLine("the other key")
                           + trusted.trustedKeysLine("release key 2026")),
             qPrintable(fixture.failure()));
    pushAndCheck(upload, expected);
    // The trailer may arrive cut into any pieces: here 7 bytes at a time.
    Upload pieces;
    pieces.pieceSize = 7;
    pushAndCheck(upload, expected, pieces);
    QCOMPARE(fixture.service().standardErrorLines(), QStringList());
}

void tst_SignedUpload::keyFileThatTrustsNothingRefusesAll_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("why");

    const QString noKey
            = QStringLiteral("tavServer: %1 holds no valid key; every package is refused")
                      .arg(keysPath());
    QTest::newRow("an empty file") << "file" << QByteArray("") << noKey;
    QTest::newRow("only comments and blank lines")
            << "file" << QByteArray("# release keys\n\n   \n#" + trusted.trustedKeysLine())
            << noKey;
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

    QVERIFY2(startWithKeys(kind == QLatin1String("file") ? content : QByteArray()),
             qPrintable(fixture.failure()));
    if (kind == QLatin1String("directory"))
        QVERIFY(QDir().mkpath(keysPath()));
    pushAndCheck(signedPackage, wrongSignature());
    pushAndCheck(unsignedPackage, wrongSignature());
    QVERIFY(QTest::qWaitFor([&] { return fixture.service().standardErrorLines().size() >= 2; }));
    QCOMPARE(fixture.service().standardErrorLines(), QStringList({ why, why }));
}

void tst_SignedUpload::malformedLineIsSkippedWithOneLine()
{
    const QByteArray truncatedKey = trusted.trustedKeysLine().left(40) + '\n';
    const QByteArray longLine = QByteArray(2000, 'A') + '\n';
    QVERIFY2(startWithKeys("# keys of the lab\n" + truncatedKey + longLine + "not base64 at all\n"
                           + trusted.trustedKeysLine("after the bad ones").replace('\n', "\r\n")),
             qPrintable(fixture.failure()));
    pushAndCheck(signedPackage, ok());
    const QString prefix = QStringLiteral("tavServer: %1: ").arg(keysPath());
    QVERIFY(QTest::qWaitFor([&] { return fixture.service().standardErrorLines().size() >= 3; }));
    QCOMPARE(fixture.service().standardErrorLines(),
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

void tst_SignedUpload::keyRotationWithoutRestart()
{
    const QByteArray signedByOther = other.signUpload(unsignedPackage);
    QVERIFY2(startWithKeys(trusted.trustedKeysLine()), qPrintable(fixture.failure()));
    const qint64 pid = fixture.service().processId();

    pushAndCheck(signedPackage, ok());
    QCOMPARE(fixture.push(signedByOther), wrongSignature());

    // An update replaces the file by rename, as an installer would.
    QVERIFY(writeFile(keysPath() + QLatin1String(".new"), other.trustedKeysLine()));
    QVERIFY(QFile::remove(keysPath()));
    QVERIFY(QFile::rename(keysPath() + QLatin1String(".new"), keysPath()));
    QCOMPARE(fixture.push(signedPackage), wrongSignature());
    QCOMPARE(fixture.push(signedByOther), ok());

    // Without the file, signatures are not asked for any more.
    QVERIFY(QFile::remove(keysPath()));
    QCOMPARE(fixture.push(unsignedPackage), ok());
    QCOMPARE(fixture.service().processId(), pid);
}

TAV_SANDBOXED_TEST_MAIN(tst_SignedUpload)
#include "tst_signedupload.moc"
