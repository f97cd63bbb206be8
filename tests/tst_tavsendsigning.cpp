// SPDX-FileCopyrightText: 2026 The tavServer developers
// SPDX-License-Identifier: Apache-2.0
// tavSend's signing end to end: keys it makes, packages it signs, pushed to the real tavServer
// with and without trusted keys, and inspect's judgement beside the service's own.
#include "opensslkey.h"
#include "qtpackage.h"
#include "sandbox.h"
#include "servicefixture.h"
#include "tavconstants.h"
#include "tavsendexit.h"
#include "testfiles.h"
#include "toolrun.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTest>

#include <sys/stat.h>
#include <unistd.h>

namespace {

const QByteArray Payload = QtPackage::randomBytes(200 * 1024, 9) + QByteArray(100 * 1024, 'x');

ToolRun tavSend(const QStringList &arguments)
{
    return runTool(QStringLiteral(TAV_SEND_PATH), arguments);
}

QString keysPath()
{
    return QLatin1String(Tav::TrustedKeysPath);
}

// The first field of a trusted-keys line.
QByteArray keyField(const QByteArray &line)
{
    return line.trimmed().split(' ').value(0);
}

} // namespace

class tst_TavSendSigning : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void keygenWritesAKeyPairOpensslReads();
    void keygenNeverOverwrites_data();
    void keygenNeverOverwrites();
    void signedPushes_data();
    void signedPushes();
    void signAPackageMadeBefore();
    void signMatchesTheOpensslCommandLine();
    void signInPlaceKeepsOwnerAndMode();
    void signRefuses_data();
    void signRefuses();
    void inspectJudgesAsTheService_data();
    void inspectJudgesAsTheService();
    void usageErrors_data();
    void usageErrors();

private:
    // A fresh instrument without trusted keys, and an empty sender's folder (/mnt is fresh too).
    bool startInstrument();
    // keygen NAME in the sender's folder; the trusted-keys line it wrote.
    QByteArray makeKey(const QString &name);

    ServiceFixture fixture;
};

void tst_TavSendSigning::init()
{
    TAV_REQUIRE_SANDBOX();
    // A fresh /mnt, so that the sender's folder holds only what this test makes.
    QVERIFY(Sandbox::resetMnt());
    QVERIFY(QDir().mkpath(SenderDir));
}

void tst_TavSendSigning::cleanup()
{
    fixture.service().stop();
    fixture.status().close();
}

bool tst_TavSendSigning::startInstrument()
{
    if (!fixture.start())
        return false;
    // tavSend is the sender under test: it must be the one listening for status messages.
    fixture.status().close();
    return QDir().mkpath(SenderDir);
}

QByteArray tst_TavSendSigning::makeKey(const QString &name)
{
    const ToolRun run = tavSend({ QStringLiteral("keygen"), senderFile(name) });
    if (run.exitCode != Ok) {
        qWarning("%s", qPrintable(run.describe()));
        return {};
    }
    return readFile(senderFile(name) + QLatin1String(".pub"));
}

void tst_TavSendSigning::keygenWritesAKeyPairOpensslReads()
{
    const QByteArray line = makeKey(QStringLiteral("release"));
    QVERIFY(!line.isEmpty());
    const QString privatePath = senderFile(QStringLiteral("release"));

    struct stat info
    {
    };
    QCOMPARE(::stat(QFile::encodeName(privatePath).constData(), &info), 0);
    QCOMPARE(int(info.st_mode & 07777), 0600);
    const QByteArray pem = readFile(privatePath);
    QVERIFY2(pem.startsWith("-----BEGIN PRIVATE KEY-----\n"), pem.constData());

    // openssl reads the private key, and derives the same public key as the .pub line holds.
    const QString der = senderFile(QStringLiteral("public.der"));
    const ToolRun openssl = runTool(QStringLiteral("openssl"),
                                    { QStringLiteral("pkey"), QStringLiteral("-in"), privatePath,
                                      QStringLiteral("-pubout"), QStringLiteral("-outform"),
                                      QStringLiteral("DER"), QStringLiteral("-out"), der });
    QVERIFY2(openssl.exitCode == 0, qPrintable(openssl.describe()));
    QCOMPARE(keyField(line), readFile(der).right(32).toBase64());
    QVERIFY2(line.endsWith('\n') && line.count('\n') == 1, line.constData());
    const QByteArray keyId
            = QCryptographicHash::hash(readFile(der).right(32), QCryptographicHash::Sha256)
                      .left(8)
                      .toHex();
    QVERIFY2(line.contains(keyId), line.constData());
}

void tst_TavSendSigning::keygenNeverOverwrites_data()
{
    QTest::addColumn<QString>("existing");
    QTest::newRow("the private key's file exists") << QStringLiteral("release");
    QTest::newRow("the public key's file exists") << QStringLiteral("release.pub");
}

void tst_TavSendSigning::keygenNeverOverwrites()
{
    QFETCH(QString, existing);
    QVERIFY(writeFile(senderFile(existing), "keep me"));
    const ToolRun run
            = tavSend({ QStringLiteral("keygen"), senderFile(QStringLiteral("release")) });
    QVERIFY2(run.exitCode == LocalError, qPrintable(run.describe()));
    QVERIFY2(run.err.contains(QLatin1String("exists already")), qPrintable(run.err));
    QCOMPARE(readFile(senderFile(existing)), QByteArray("keep me"));
    // Nothing else is left behind.
    QCOMPARE(QDir(SenderDir).entryList(QDir::Files), QStringList { existing });
}

void tst_TavSendSigning::signedPushes_data()
{
    QTest::addColumn<QString>("how");
    QTest::addColumn<QString>("trusted");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("finalStatus");

    const QString ok = QLatin1String(Tav::Status::Ok);
    const QString wrong = QLatin1String(Tav::Status::WrongSignature);
    QTest::newRow("pack --key, push --package: a trusted key") << "pack --key"
                                                               << "release" << int(Ok) << ok;
    QTest::newRow("push --key, built while sent: a trusted key") << "push --key"
                                                                 << "release" << int(Ok) << ok;
    QTest::newRow("pack --key: another key is trusted") << "pack --key"
                                                        << "other" << int(WrongSignature) << wrong;
    QTest::newRow("push --key: another key is trusted") << "push --key"
                                                        << "other" << int(WrongSignature) << wrong;
    QTest::newRow("unsigned: a key is trusted") << "unsigned"
                                                << "release" << int(WrongSignature) << wrong;
    QTest::newRow("pack --key: no key file, the signature is ignored") << "pack --key"
                                                                       << "" << int(Ok) << ok;
    QTest::newRow("push --key with a key openssl made: a trusted key")
            << "push --key openssl"
            << "openssl" << int(Ok) << ok;
}

void tst_TavSendSigning::signedPushes()
{
    QFETCH(QString, how);
    QFETCH(QString, trusted);
    QFETCH(int, exitCode);
    QFETCH(QString, finalStatus);

    QVERIFY2(startInstrument(), qPrintable(fixture.failure()));
    QVERIFY(!makeKey(QStringLiteral("release")).isEmpty());
    QVERIFY(!makeKey(QStringLiteral("other")).isEmpty());
    OpensslKey openssl;
    QVERIFY2(openssl.generate(), qPrintable(openssl.failure()));
    QVERIFY(openssl.savePrivateKey(senderFile(QStringLiteral("openssl"))));
    QVERIFY(writeFile(senderFile(QStringLiteral("openssl.pub")), openssl.trustedKeysLine()));
    QVERIFY(writeFile(senderFile(QStringLiteral("fw.bin")), Payload));

    if (!trusted.isEmpty())
        QVERIFY(writeFile(keysPath(), readFile(senderFile(trusted + QLatin1String(".pub")))));

    const QString key
            = senderFile(how.endsWith(QLatin1String("openssl")) ? QStringLiteral("openssl")
                                                                : QStringLiteral("release"));
    const QString payload = senderFile(QStringLiteral("fw.bin"));
    const QString package = senderFile(QStringLiteral("fw.tav"));
    const QStringList instrument { QStringLiteral("-i"), QStringLiteral("A17") };
    ToolRun run;
    if (how.startsWith(QLatin1String("push"))) {
        run = tavSend(QStringList { QStringLiteral("push"), payload, QStringLiteral("127.0.0.1"),
                                    QStringLiteral("--key"), key }
                      + instrument);
    } else {
        QStringList pack = QStringList { QStringLiteral("pack"), payload, package } + instrument;
        if (how != QLatin1String("unsigned"))
            pack += QStringList { QStringLiteral("--key"), key };
        const ToolRun packed = tavSend(pack);
        QVERIFY2(packed.exitCode == Ok, qPrintable(packed.describe()));
        // The signature follows the package made by the same command unsigned.
        const QByteArray bytes = readFile(package);
        QCOMPARE(qUncompress(how == QLatin1String("unsigned") ? bytes : bytes.chopped(80)),
                 QtPackage::serialise(Identity, Payload, QtPackage::md5(Payload)));
        run = tavSend({ QStringLiteral("push"), QStringLiteral("--package"), package,
                        QStringLiteral("127.0.0.1") });
    }
    QVERIFY2(run.exitCode == exitCode, qPrintable(run.describe()));
    QVERIFY2(run.out.contains(QLatin1String("127.0.0.1: ") + finalStatus), qPrintable(run.out));
    if (exitCode == WrongSignature)
        QVERIFY2(run.out.contains(QLatin1String("(exit code 11)")), qPrintable(run.out));
    else
        QCOMPARE(readFile(QLatin1String(Tav::StagingFilePath)), Payload);
}

void tst_TavSendSigning::signAPackageMadeBefore()
{
    QVERIFY2(startInstrument(), qPrintable(fixture.failure()));
    QVERIFY(!makeKey(QStringLiteral("release")).isEmpty());
    QVERIFY(writeFile(senderFile(QStringLiteral("fw.bin")), Payload));
    const QString package = senderFile(QStringLiteral("fw.tav"));
    const ToolRun packed = tavSend({ QStringLiteral("pack"), senderFile(QStringLiteral("fw.bin")),
                                     package, QStringLiteral("-i"), QStringLiteral("A17") });
    QVERIFY2(packed.exitCode == Ok, qPrintable(packed.describe()));
    const QByteArray unsignedBytes = readFile(package);

    const ToolRun sign = tavSend({ QStringLiteral("sign"), package, QStringLiteral("--key"),
                                   senderFile(QStringLiteral("release")) });
    QVERIFY2(sign.exitCode == Ok, qPrintable(sign.describe()));
    const QByteArray signedBytes = readFile(package);
    QCOMPARE(signedBytes.size(), unsignedBytes.size() + 80);
    QVERIFY(signedBytes.startsWith(unsignedBytes));
    QCOMPARE(signedBytes.mid(unsignedBytes.size(), 8), QByteArray("TAVSIG1\n"));

    // Signing again is refused, and the file stays as it was.
    const ToolRun again = tavSend({ QStringLiteral("sign"), package, QStringLiteral("--key"),
                                    senderFile(QStringLiteral("release")) });
    QVERIFY2(again.exitCode == UsageError, qPrintable(again.describe()));
    QVERIFY2(again.err.contains(QLatin1String("signed already")), qPrintable(again.err));
    QCOMPARE(readFile(package), signedBytes);

    QVERIFY(writeFile(keysPath(), readFile(senderFile(QStringLiteral("release.pub")))));
    const ToolRun push = tavSend({ QStringLiteral("push"), QStringLiteral("--package"), package,
                                   QStringLiteral("127.0.0.1") });
    QVERIFY2(push.exitCode == Ok, qPrintable(push.describe()));
    QCOMPARE(readFile(QLatin1String(Tav::StagingFilePath)), Payload);
}

// Ed25519 signatures are deterministic: signed with a key openssl made, the file must be byte for
// byte what the openssl command line makes of the same package.
void tst_TavSendSigning::signMatchesTheOpensslCommandLine()
{
    OpensslKey openssl;
    QVERIFY2(openssl.generate(), qPrintable(openssl.failure()));
    const QString key = senderFile(QStringLiteral("openssl.key"));
    QVERIFY(openssl.savePrivateKey(key));
    const QByteArray package = QtPackage::make(Identity, Payload);
    const QString path = senderFile(QStringLiteral("fw.tav"));
    QVERIFY(writeFile(path, package));

    const ToolRun sign = tavSend({ QStringLiteral("sign"), path, QStringLiteral("--key"), key });
    QVERIFY2(sign.exitCode == Ok, qPrintable(sign.describe()));
    const QByteArray expected = openssl.signUpload(package);
    QCOMPARE(expected.size(), package.size() + 80);
    QVERIFY2(readFile(path) == expected, "tavSend's signature differs from openssl's");
}

void tst_TavSendSigning::signInPlaceKeepsOwnerAndMode()
{
    // Another user's package, signed by root: it stays that user's, with its mode; a second hard
    // link to it keeps the unsigned bytes, as the help says.
    QVERIFY(!makeKey(QStringLiteral("release")).isEmpty());
    const QByteArray package = QtPackage::make(Identity, Payload);
    const QString path = senderFile(QStringLiteral("fw.tav"));
    const QString link = senderFile(QStringLiteral("fw-link.tav"));
    QVERIFY(writeFile(path, package));
    QVERIFY(::chown(QFile::encodeName(path).constData(), 1234, 2345) == 0);
    QVERIFY(::chmod(QFile::encodeName(path).constData(), 0640) == 0);
    QVERIFY(::link(QFile::encodeName(path).constData(), QFile::encodeName(link).constData()) == 0);

    const ToolRun sign = tavSend({ QStringLiteral("sign"), path, QStringLiteral("--key"),
                                   senderFile(QStringLiteral("release")) });
    QVERIFY2(sign.exitCode == Ok, qPrintable(sign.describe()));
    struct stat signedFile
    {
    };
    QVERIFY(::stat(QFile::encodeName(path).constData(), &signedFile) == 0);
    QCOMPARE(int(signedFile.st_uid), 1234);
    QCOMPARE(int(signedFile.st_gid), 2345);
    QCOMPARE(int(signedFile.st_mode & 07777), 0640);
    QCOMPARE(readFile(path).size(), package.size() + 80);
    QCOMPARE(readFile(link), package);
}

void tst_TavSendSigning::signRefuses_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QByteArray>("key");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("says");

    const QByteArray good = QtPackage::make(Identity, "payload");
    QTest::newRow("not a package")
            << QByteArray("just some bytes") << QByteArray() << int(CorruptedData)
            << QStringLiteral("not a readable package");
    QTest::newRow("bytes after the zlib stream") << good + "junk" << QByteArray() << int(UsageError)
                                                 << QStringLiteral("4 bytes after its zlib stream");
    QTest::newRow("a key file that is no key")
            << good << QByteArray("-----BEGIN PRIVATE KEY-----\nAAAA\n-----END PRIVATE KEY-----\n")
            << int(LocalError) << QStringLiteral("is not an Ed25519 private key");
}

void tst_TavSendSigning::signRefuses()
{
    QFETCH(QByteArray, file);
    QFETCH(QByteArray, key);
    QFETCH(int, exitCode);
    QFETCH(QString, says);

    QVERIFY(!makeKey(QStringLiteral("release")).isEmpty());
    if (!key.isNull())
        QVERIFY(writeFile(senderFile(QStringLiteral("release")), key));
    const QString package = senderFile(QStringLiteral("fw.tav"));
    QVERIFY(writeFile(package, file));
    const ToolRun run = tavSend({ QStringLiteral("sign"), package, QStringLiteral("--key"),
                                  senderFile(QStringLiteral("release")) });
    QVERIFY2(run.exitCode == exitCode, qPrintable(run.describe()));
    QVERIFY2(run.err.contains(says), qPrintable(run.err));
    QCOMPARE(run.err.count(QLatin1Char('\n')), 1);
    QCOMPARE(readFile(package), file);
}

void tst_TavSendSigning::inspectJudgesAsTheService_data()
{
    QTest::addColumn<QString>("package");
    QTest::addColumn<QString>("trusted");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("says");

    QTest::newRow("signed, no --trusted: shows the key id")
            << "signed"
            << "" << int(Ok) << QStringLiteral("signature:    signed, key id ");
    QTest::newRow("unsigned, no --trusted")
            << "unsigned"
            << "" << int(Ok) << QStringLiteral("signature:    none");
    QTest::newRow("signed, its key trusted")
            << "signed"
            << "release" << int(Ok) << QStringLiteral("the signature verifies");
    QTest::newRow("signed, another key trusted")
            << "signed"
            << "other" << int(WrongSignature)
            << QStringLiteral("the service would answer \"%1\"")
                       .arg(QLatin1String(Tav::Status::WrongSignature));
    QTest::newRow("unsigned, a key trusted")
            << "unsigned"
            << "release" << int(WrongSignature) << QStringLiteral("the package is not signed");
    QTest::newRow("signed, a trusted-keys file without a valid key")
            << "signed"
            << "invalid" << int(WrongSignature) << QStringLiteral("holds no valid key");
    QTest::newRow("corrupted comes before the signature")
            << "cut"
            << "other" << int(CorruptedData) << QString::fromLatin1(Tav::Status::CorruptedData);
    QTest::newRow("a trusted-keys file that is not there")
            << "signed"
            << "missing" << int(LocalError) << QString();
}

void tst_TavSendSigning::inspectJudgesAsTheService()
{
    QFETCH(QString, package);
    QFETCH(QString, trusted);
    QFETCH(int, exitCode);
    QFETCH(QString, says);

    const QByteArray line = makeKey(QStringLiteral("release"));
    QVERIFY(!line.isEmpty());
    QVERIFY(!makeKey(QStringLiteral("other")).isEmpty());
    QVERIFY(writeFile(senderFile(QStringLiteral("invalid.pub")), "# none here\nnot a key\n"));
    QVERIFY(writeFile(senderFile(QStringLiteral("fw.bin")), Payload));
    const QString path = senderFile(QStringLiteral("fw.tav"));
    QStringList pack { QStringLiteral("pack"), senderFile(QStringLiteral("fw.bin")), path };
    if (package != QLatin1String("unsigned"))
        pack += QStringList { QStringLiteral("--key"), senderFile(QStringLiteral("release")) };
    const ToolRun packed = tavSend(pack);
    QVERIFY2(packed.exitCode == Ok, qPrintable(packed.describe()));
    if (package == QLatin1String("cut"))
        QVERIFY(writeFile(path, readFile(path).left(1000)));

    QStringList inspect { QStringLiteral("inspect"), path };
    if (!trusted.isEmpty())
        inspect += QStringList { QStringLiteral("--trusted"),
                                 senderFile(trusted + QLatin1String(".pub")) };
    const ToolRun run = tavSend(inspect);
    QVERIFY2(run.exitCode == exitCode, qPrintable(run.describe()));
    QVERIFY2(run.out.contains(says), qPrintable(run.out));
    if (package == QLatin1String("signed") && trusted.isEmpty()) {
        // The key id shown is the one in the key's .pub line.
        const QString shown = run.out.section(QLatin1String("key id "), 1).left(16);
        QVERIFY2(line.contains("(key id " + shown.toLatin1() + ')'), qPrintable(run.out));
    }
}

void tst_TavSendSigning::usageErrors_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("message");
    const QString file = senderFile(QStringLiteral("fw.tav"));
    const QString key = senderFile(QStringLiteral("release"));
    QTest::newRow("--key with --package")
            << QStringList { QStringLiteral("push"),      QStringLiteral("--package"), file,
                             QStringLiteral("127.0.0.1"), QStringLiteral("--key"),     key }
            << QStringLiteral("sign the file first");
    QTest::newRow("--key on inspect")
            << QStringList { QStringLiteral("inspect"), file, QStringLiteral("--key"), key }
            << QStringLiteral("--key applies only to");
    QTest::newRow("--trusted on pack")
            << QStringList { QStringLiteral("pack"), file, file, QStringLiteral("--trusted"), key }
            << QStringLiteral("--trusted applies only to inspect");
    QTest::newRow("sign without --key")
            << QStringList { QStringLiteral("sign"), file } << QStringLiteral("--key FILE");
    QTest::newRow("keygen without a name")
            << QStringList { QStringLiteral("keygen") } << QStringLiteral("one file name");
    QTest::newRow("keygen with two names") << QStringList { QStringLiteral("keygen"), key, file }
                                           << QStringLiteral("one file name");
}

void tst_TavSendSigning::usageErrors()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, message);
    const ToolRun run = tavSend(arguments);
    QVERIFY2(run.exitCode == UsageError, qPrintable(run.describe()));
    QVERIFY2(run.err.contains(message), qPrintable(run.err));
    QVERIFY(run.out.isEmpty());
}

TAV_SANDBOXED_TEST_MAIN(tst_TavSendSigning)
#include "tst_tavsendsigning.moc"
