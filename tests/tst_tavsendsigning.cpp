// SPDX-FileCopyrightText: 2026 The tavServer developers
// SPDX-License-Identifier: Apache-2.0
// tavSend's signing end to end: keys it makes, packages it signs, pushed to the real tavServer
// with and without trusted keys, and inspect's judgement beside the service's own.
#include "lib/tavconstants.h"
#include "tests/support/opensslkey.h"
#include "tests/support/qtpackage.h"
#include "tests/support/sandbox.h"
#include "tests/support/servicefixture.h"
#include "tests/support/tavsendexit.h"
#include "tests/support/terminalrun.h"
#include "tests/support/testfiles.h"
#include "tests/support/toolrun.h"

#include <QCryptographicHash>
#include <QDataStream>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QTest>
#include <QtEndian>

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
    void keygenPublicWritesTheLineAgain();
    void encryptedKeyRoundTrip_data();
    void encryptedKeyRoundTrip();
    void passphraseRefusals_data();
    void passphraseRefusals();
    void keyFileMessages_data();
    void keyFileMessages();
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
    const ToolRun run = tavSend(
            { QStringLiteral("keygen"), senderFile(name), QStringLiteral("--no-passphrase") });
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
    QTest::addColumn<QStringList>("existing");
    QTest::addColumn<QString>("message");
    const QString key = senderFile(QStringLiteral("release"));
    QTest::newRow("the private key's file exists") << QStringList { QStringLiteral("release") }
                                                   << QLatin1String("cannot create ") + key
                    + QLatin1String(": it exists already (never overwritten); to write its ") + key
                    + QLatin1String(".pub again: tavSend keygen --public ") + key;
    QTest::newRow("the public key's file exists") << QStringList { QStringLiteral("release.pub") }
                                                  << QLatin1String("cannot create ") + key
                    + QLatin1String(".pub: it exists already (never overwritten), without its "
                                    "private key ")
                    + key + QLatin1String(": remove it, or choose another name");
    QTest::newRow("both exist") << QStringList { QStringLiteral("release"),
                                                 QStringLiteral("release.pub") }
                                << QLatin1String("cannot create ") + key
                    + QLatin1String(": it and ") + key
                    + QLatin1String(".pub exist already (never overwritten): choose another name");
}

void tst_TavSendSigning::keygenNeverOverwrites()
{
    QFETCH(QStringList, existing);
    QFETCH(QString, message);
    for (const QString &name : existing)
        QVERIFY(writeFile(senderFile(name), "keep me"));
    const ToolRun run = tavSend({ QStringLiteral("keygen"), senderFile(QStringLiteral("release")),
                                  QStringLiteral("--no-passphrase") });
    QVERIFY2(run.exitCode == LocalError, qPrintable(run.describe()));
    QCOMPARE(run.err, QLatin1String("tavSend: ") + message + QLatin1Char('\n'));
    for (const QString &name : existing)
        QCOMPARE(readFile(senderFile(name)), QByteArray("keep me"));
    // Nothing else is left behind.
    QCOMPARE(QDir(SenderDir).entryList(QDir::Files), existing);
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
        const qint64 before = QDateTime::currentSecsSinceEpoch();
        const ToolRun packed = tavSend(pack);
        QVERIFY2(packed.exitCode == Ok, qPrintable(packed.describe()));
        // The signature follows the package; a signed one carries its signing time after the
        // digest: "TAVTIME", version 1, the seconds big-endian.
        const QByteArray bytes = readFile(package);
        const QByteArray inner
                = qUncompress(how == QLatin1String("unsigned") ? bytes : bytes.chopped(80));
        const QByteArray fields = QtPackage::serialise(Identity, Payload, QtPackage::md5(Payload));
        QCOMPARE(inner.left(fields.size()), fields);
        if (how == QLatin1String("unsigned")) {
            QCOMPARE(inner.size(), fields.size());
        } else {
            QCOMPARE(inner.size(), fields.size() + 16);
            QCOMPARE(inner.mid(fields.size(), 8), QByteArray("TAVTIME\x01", 8));
            const qint64 signedAt = qFromBigEndian<qint64>(inner.constData() + fields.size() + 8);
            QVERIFY(signedAt >= before && signedAt <= QDateTime::currentSecsSinceEpoch());
        }
        // As every instrument built before the time reads it: three fields, the rest ignored.
        QDataStream in(inner);
        in.setVersion(QDataStream::Qt_5_6);
        QString named;
        QByteArray decoded, digest;
        in >> named >> decoded >> digest;
        QCOMPARE(named, Identity);
        QCOMPARE(decoded, Payload);
        QCOMPARE(digest, QtPackage::md5(Payload));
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

    QTest::newRow("signed, no --trusted: shows the key id, and that nothing checked it")
            << "signed"
            << "" << int(Ok) << QStringLiteral(", not checked: no trusted keys given\n");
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

void tst_TavSendSigning::encryptedKeyRoundTrip_data()
{
    QTest::addColumn<QString>("madeBy");
    QTest::addColumn<QString>("passphraseFrom");
    QTest::newRow("keygen's key, its passphrase typed at the prompt")
            << QStringLiteral("keygen") << QStringLiteral("terminal");
    QTest::newRow("keygen's key, its passphrase in --passphrase-file")
            << QStringLiteral("keygen") << QStringLiteral("file");
    QTest::newRow("keygen's key, its passphrase in TAVSEND_PASSPHRASE")
            << QStringLiteral("keygen") << QStringLiteral("environment");
    QTest::newRow("openssl genpkey -aes256's key, typed at the prompt")
            << QStringLiteral("openssl") << QStringLiteral("terminal");
    QTest::newRow("openssl genpkey -aes256's key, in TAVSEND_PASSPHRASE")
            << QStringLiteral("openssl") << QStringLiteral("environment");
    QTest::newRow("openssl genpkey -aes256's key, in --passphrase-file")
            << QStringLiteral("openssl") << QStringLiteral("file");
}

void tst_TavSendSigning::encryptedKeyRoundTrip()
{
    QFETCH(QString, madeBy);
    QFETCH(QString, passphraseFrom);
    QVERIFY2(startInstrument(), qPrintable(fixture.failure()));
    const QByteArray passphrase = "correct horse battery staple";
    const QString key = senderFile(QStringLiteral("release"));
    QProcessEnvironment withPassphrase = QProcessEnvironment::systemEnvironment();
    withPassphrase.insert(QStringLiteral("TAVSEND_PASSPHRASE"), QString::fromUtf8(passphrase));

    if (madeBy == QLatin1String("keygen")) {
        // Asked twice on the terminal, never echoed, never in a process listing.
        const TerminalRun keygen
                = runOnTerminal(QStringLiteral(TAV_SEND_PATH), { QStringLiteral("keygen"), key },
                                { { "Passphrase for the new key", passphrase + '\n' },
                                  { "Passphrase for the new key", passphrase + '\n' } });
        QVERIFY2(keygen.finished && keygen.exitCode == Ok,
                 QByteArray(keygen.screen + keygen.err.toLocal8Bit()).constData());
        QVERIFY2(!keygen.screen.contains(passphrase), keygen.screen.constData());
        QVERIFY2(!keygen.listingAtFirstPrompt.isEmpty(), "keygen never asked");
        QVERIFY2(!keygen.listingAtFirstPrompt.contains(passphrase),
                 keygen.listingAtFirstPrompt.constData());
        QVERIFY2(keygen.screen.contains("encrypted with its passphrase"),
                 keygen.screen.constData());
        const QByteArray pem = readFile(key);
        QVERIFY2(pem.startsWith("-----BEGIN ENCRYPTED PRIVATE KEY-----\n"), pem.constData());
        QVERIFY2(!pem.contains(passphrase), "the passphrase is in the key file");
        struct stat info
        {
        };
        QCOMPARE(::stat(QFile::encodeName(key).constData(), &info), 0);
        QCOMPARE(int(info.st_mode & 07777), 0600);
        // OpenSSL's own format: openssl reads it with the passphrase, to the key of NAME.pub.
        OpensslKey openssl;
        QVERIFY2(openssl.load(key, passphrase), qPrintable(openssl.failure()));
        QCOMPARE(keyField(readFile(key + QLatin1String(".pub"))), openssl.publicKey().toBase64());
    } else {
        OpensslKey openssl;
        QVERIFY2(openssl.generate(passphrase), qPrintable(openssl.failure()));
        QVERIFY(openssl.savePrivateKey(key));
        QVERIFY(::chmod(QFile::encodeName(key).constData(), 0600) == 0);
        // Its trusted-keys line, made by keygen --public from the encrypted key.
        const ToolRun pub = runTool(QStringLiteral(TAV_SEND_PATH),
                                    { QStringLiteral("keygen"), QStringLiteral("--public"), key },
                                    60000, withPassphrase);
        QVERIFY2(pub.exitCode == Ok, qPrintable(pub.describe()));
        QCOMPARE(keyField(readFile(key + QLatin1String(".pub"))), openssl.publicKey().toBase64());
    }
    QVERIFY(writeFile(keysPath(), readFile(key + QLatin1String(".pub"))));
    QVERIFY(writeFile(senderFile(QStringLiteral("fw.bin")), Payload));

    const QStringList push { QStringLiteral("push"),
                             senderFile(QStringLiteral("fw.bin")),
                             QStringLiteral("127.0.0.1"),
                             QStringLiteral("-i"),
                             QStringLiteral("A17"),
                             QStringLiteral("--key"),
                             key };
    QString out;
    int exitCode = -1;
    if (passphraseFrom == QLatin1String("terminal")) {
        const TerminalRun run = runOnTerminal(QStringLiteral(TAV_SEND_PATH), push,
                                              { { "Passphrase for the key", passphrase + '\n' } });
        QVERIFY2(run.finished, run.screen.constData());
        QVERIFY2(!run.screen.contains(passphrase), run.screen.constData());
        QVERIFY2(!run.listingAtFirstPrompt.isEmpty(), "push never asked");
        QVERIFY2(!run.listingAtFirstPrompt.contains(passphrase),
                 run.listingAtFirstPrompt.constData());
        out = QString::fromLocal8Bit(run.screen);
        exitCode = run.exitCode;
    } else {
        QStringList arguments = push;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        if (passphraseFrom == QLatin1String("file")) {
            // Its first line, whatever its line end.
            QVERIFY(writeFile(senderFile(QStringLiteral("passphrase")),
                              passphrase + "\r\nnot this line\n"));
            arguments += QStringList { QStringLiteral("--passphrase-file"),
                                       senderFile(QStringLiteral("passphrase")) };
        } else {
            environment = withPassphrase;
        }
        const ToolRun run
                = runWithoutTerminal(QStringLiteral(TAV_SEND_PATH), arguments, 60000, environment);
        QVERIFY2(run.err.isEmpty(), qPrintable(run.describe()));
        QVERIFY2(!run.out.contains(QString::fromUtf8(passphrase)), qPrintable(run.out));
        out = run.out;
        exitCode = run.exitCode;
    }
    QVERIFY2(exitCode == Ok, qPrintable(out));
    QVERIFY2(out.contains(QLatin1String("127.0.0.1: ") + QLatin1String(Tav::Status::Ok)),
             qPrintable(out));
    QCOMPARE(readFile(QLatin1String(Tav::StagingFilePath)), Payload);
}

void tst_TavSendSigning::passphraseRefusals_data()
{
    // KEY stands for an encrypted key; an empty list of answers runs tavSend without a terminal.
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("environmentPassphrase");
    QTest::addColumn<QList<TerminalAnswer>>("answers");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("message");

    const QString fresh = senderFile(QStringLiteral("new"));
    const QStringList pack { QStringLiteral("pack"), senderFile(QStringLiteral("fw.bin")),
                             senderFile(QStringLiteral("fw.tav")), QStringLiteral("--key"),
                             QStringLiteral("KEY") };
    QTest::newRow("keygen without a terminal to ask on")
            << QStringList { QStringLiteral("keygen"), fresh } << QString()
            << QList<TerminalAnswer>() << int(UsageError)
            << QLatin1String("keygen asks for the passphrase of the new key ") + fresh
                    + QLatin1String(" on a terminal, and there is none: give --no-passphrase");
    QTest::newRow("keygen, and two passphrases that differ")
            << QStringList { QStringLiteral("keygen"), fresh } << QString()
            << QList<TerminalAnswer> { { "Passphrase for the new key", "one\n" },
                                       { "Passphrase for the new key", "another\n" } }
            << int(UsageError) << QStringLiteral("the two passphrases differ");
    QTest::newRow("keygen, and an empty passphrase")
            << QStringList { QStringLiteral("keygen"), fresh } << QString()
            << QList<TerminalAnswer> { { "Passphrase for the new key", "\n" },
                                       { "Passphrase for the new key", "\n" } }
            << int(UsageError) << QStringLiteral("for a key without one, give --no-passphrase");
    QTest::newRow("an encrypted key without a terminal or a passphrase")
            << pack << QString() << QList<TerminalAnswer>() << int(UsageError)
            << QStringLiteral("is encrypted, and there is no terminal to ask for its passphrase "
                              "on: give --passphrase-file FILE, or the passphrase in "
                              "TAVSEND_PASSPHRASE");
    QTest::newRow("a wrong passphrase")
            << pack << QStringLiteral("wrong") << QList<TerminalAnswer>() << int(LocalError)
            << QStringLiteral(": a wrong passphrase, or a damaged key");
    QTest::newRow("a wrong passphrase typed")
            << pack << QString()
            << QList<TerminalAnswer> { { "Passphrase for the key", "wrong\n" } } << int(LocalError)
            << QStringLiteral(": a wrong passphrase, or a damaged key");
    QTest::newRow("a passphrase file whose first line is empty")
            << pack
                    + QStringList { QStringLiteral("--passphrase-file"),
                                    senderFile(QStringLiteral("empty-passphrase")) }
            << QString() << QList<TerminalAnswer>() << int(LocalError)
            << QStringLiteral("holds no passphrase on its first line");
}

void tst_TavSendSigning::passphraseRefusals()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, environmentPassphrase);
    QFETCH(QList<TerminalAnswer>, answers);
    QFETCH(int, exitCode);
    QFETCH(QString, message);
    OpensslKey encrypted;
    QVERIFY2(encrypted.generate("right"), qPrintable(encrypted.failure()));
    const QString key = senderFile(QStringLiteral("encrypted"));
    QVERIFY(encrypted.savePrivateKey(key));
    QVERIFY(::chmod(QFile::encodeName(key).constData(), 0600) == 0);
    QVERIFY(writeFile(senderFile(QStringLiteral("fw.bin")), Payload));
    QVERIFY(writeFile(senderFile(QStringLiteral("empty-passphrase")), "\nright\n"));
    arguments.replaceInStrings(QRegularExpression(QStringLiteral("^KEY$")), key);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove(QStringLiteral("TAVSEND_PASSPHRASE"));
    if (!environmentPassphrase.isEmpty())
        environment.insert(QStringLiteral("TAVSEND_PASSPHRASE"), environmentPassphrase);

    QString err;
    int code = -1;
    if (answers.isEmpty()) {
        const ToolRun run
                = runWithoutTerminal(QStringLiteral(TAV_SEND_PATH), arguments, 60000, environment);
        QVERIFY2(run.finished, qPrintable(run.describe()));
        QVERIFY2(run.out.isEmpty(), qPrintable(run.describe()));
        err = run.err;
        code = run.exitCode;
    } else {
        const TerminalRun run = runOnTerminal(QStringLiteral(TAV_SEND_PATH), arguments, answers,
                                              60000, environment);
        QVERIFY2(run.finished, run.screen.constData());
        err = run.err;
        code = run.exitCode;
    }
    QVERIFY2(code == exitCode, qPrintable(err));
    QVERIFY2(err.startsWith(QLatin1String("tavSend: ")) && err.contains(message), qPrintable(err));
    QCOMPARE(err.count(QLatin1Char('\n')), 1);
    // Nothing made or signed.
    QVERIFY(!QFileInfo::exists(senderFile(QStringLiteral("new"))));
    QVERIFY(!QFileInfo::exists(senderFile(QStringLiteral("new.pub"))));
    QVERIFY(!QFileInfo::exists(senderFile(QStringLiteral("fw.tav"))));
}

void tst_TavSendSigning::keyFileMessages_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("message");
    const QString key = senderFile(QStringLiteral("release"));
    const QString pub = key + QLatin1String(".pub");
    const QString package = senderFile(QStringLiteral("fw.tav"));
    QTest::newRow("--key given the trusted-keys line")
            << QStringList { QStringLiteral("sign"), package, QStringLiteral("--key"), pub }
            << int(UsageError)
            << pub
                    + QLatin1String(" is a trusted-keys line, a public key, which signs nothing: "
                                    "give the private key ")
                    + key;
    QTest::newRow("inspect --trusted given the private key")
            << QStringList { QStringLiteral("inspect"), package, QStringLiteral("--trusted"), key }
            << int(UsageError)
            << key
                    + QLatin1String(" is a private key, not a trusted-keys file: give its public "
                                    "key, as keygen wrote it (")
                    + pub + QLatin1Char(')');
    // As ssh says it, but the key is used.
    QTest::newRow("a key that other users may read")
            << QStringList { QStringLiteral("sign"), package, QStringLiteral("--key"),
                             senderFile(QStringLiteral("readable")) }
            << int(Ok)
            << QLatin1String("warning: the key ") + senderFile(QStringLiteral("readable"))
                    + QLatin1String(" may be read by other users (mode 0644): chmod 600 ")
                    + senderFile(QStringLiteral("readable"))
                    // sign adds no signing time to a package made without one, and says so.
                    + QLatin1String("\ntavSend: warning: ") + package
                    + QLatin1String(" carries no signing time, so an instrument that has "
                                    "accepted a package with one refuses it; pack --key makes a "
                                    "package with its time");
}

void tst_TavSendSigning::keyFileMessages()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, exitCode);
    QFETCH(QString, message);
    QVERIFY(!makeKey(QStringLiteral("release")).isEmpty());
    QVERIFY(writeFile(senderFile(QStringLiteral("readable")),
                      readFile(senderFile(QStringLiteral("release"))),
                      QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup
                              | QFileDevice::ReadOther));
    QVERIFY(::chmod(QFile::encodeName(senderFile(QStringLiteral("readable"))).constData(), 0644)
            == 0);
    QVERIFY(writeFile(senderFile(QStringLiteral("fw.tav")), QtPackage::make(Identity, Payload)));
    const ToolRun run = tavSend(arguments);
    QVERIFY2(run.exitCode == exitCode, qPrintable(run.describe()));
    QCOMPARE(run.err, QLatin1String("tavSend: ") + message + QLatin1Char('\n'));
}

void tst_TavSendSigning::keygenPublicWritesTheLineAgain()
{
    const QByteArray line = makeKey(QStringLiteral("release"));
    QVERIFY(!line.isEmpty());
    const QString pub = senderFile(QStringLiteral("release.pub"));
    QVERIFY(QFile::remove(pub));
    const ToolRun again = tavSend({ QStringLiteral("keygen"), QStringLiteral("--public"),
                                    senderFile(QStringLiteral("release")) });
    QVERIFY2(again.exitCode == Ok, qPrintable(again.describe()));
    QCOMPARE(readFile(pub), line);
    QVERIFY2(again.out.startsWith(pub + QLatin1String(": its trusted-keys line, key id ")),
             qPrintable(again.out));
    // Never over one that is there.
    const ToolRun twice = tavSend({ QStringLiteral("keygen"), QStringLiteral("--public"),
                                    senderFile(QStringLiteral("release")) });
    QVERIFY2(twice.exitCode == LocalError, qPrintable(twice.describe()));
    QVERIFY2(twice.err.contains(QLatin1String("exists already (never overwritten)")),
             qPrintable(twice.err));
}

TAV_SANDBOXED_TEST_MAIN(tst_TavSendSigning)
#include "tst_tavsendsigning.moc"
