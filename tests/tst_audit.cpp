// SPDX-FileCopyrightText: 2026 The tavServer developers
// SPDX-License-Identifier: Apache-2.0
// End to end: the one line per upload that the real tavServer prints, and the fields it gives the
// journal, read as journald reads them: datagrams of the native protocol on the journal's socket,
// bound in the test's own mount namespace.
#include "lib/tavconstants.h"
#include "tests/support/opensslkey.h"
#include "tests/support/qtpackage.h"
#include "tests/support/sandbox.h"
#include "tests/support/servicefixture.h"
#include "tests/support/testfiles.h"
#include "tests/support/testidentity.h"
#include "tests/support/undertest.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QMap>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTcpSocket>
#include <QTest>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

Q_DECLARE_METATYPE(QHostAddress)

namespace {

const QString JournalSocket = QStringLiteral("/run/systemd/journal/socket");
const QByteArray Payload = QByteArrayLiteral("firmware image 5.1");

using JournalEntry = QMap<QByteArray, QByteArray>;

// journald's end: the datagrams wait in the socket until read, as when journald is busy.
class JournalSocketReader
{
public:
    ~JournalSocketReader()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }

    bool bind(QString *error)
    {
        // A tmpfs of the test's own over /run: the host's journal is never touched.
        if (::mount("tmpfs", "/run", "tmpfs", MS_NOSUID | MS_NODEV, "mode=0755") != 0
            || !QDir().mkpath(QFileInfo(JournalSocket).path())) {
            *error = QLatin1String("mount a tmpfs over /run: ") + qt_error_string(errno);
            return false;
        }
        m_fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        sockaddr_un address {};
        address.sun_family = AF_UNIX;
        const QByteArray name = QFile::encodeName(JournalSocket);
        std::strncpy(address.sun_path, name.constData(), sizeof address.sun_path - 1);
        if (m_fd < 0
            || ::bind(m_fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0) {
            *error = QLatin1String("bind ") + JournalSocket + QLatin1String(": ")
                    + qt_error_string(errno);
            return false;
        }
        return true;
    }

    // Every entry that waits, each as its fields.
    QList<JournalEntry> read()
    {
        char buffer[65536];
        for (;;) {
            const ssize_t size = ::recv(m_fd, buffer, sizeof buffer, 0);
            if (size < 0)
                break;
            m_entries.append(parse(QByteArray(buffer, int(size))));
        }
        return m_entries;
    }

private:
    // The native protocol: FIELD=value lines, or FIELD, a line feed, a 64-bit little-endian
    // length, the value and a line feed.
    static JournalEntry parse(const QByteArray &datagram)
    {
        JournalEntry entry;
        int at = 0;
        while (at < datagram.size()) {
            const int end = datagram.indexOf('\n', at);
            if (end < 0)
                break;
            const QByteArray line = datagram.mid(at, end - at);
            const int equals = line.indexOf('=');
            if (equals >= 0) {
                entry.insert(line.left(equals), line.mid(equals + 1));
                at = end + 1;
                continue;
            }
            quint64 length = 0;
            for (int i = 7; i >= 0; --i)
                length = (length << 8) | quint8(datagram.at(end + 1 + i));
            entry.insert(line, datagram.mid(end + 9, int(length)));
            at = end + 9 + int(length) + 1;
        }
        return entry;
    }

    int m_fd = -1;
    QList<JournalEntry> m_entries;
};

QString md5Hex(const QByteArray &bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex());
}

// The audit line less its time, and the time.
struct AuditLine
{
    QString text;
    double seconds = -1;
};

AuditLine splitTime(const QString &line)
{
    static const QRegularExpression time(QStringLiteral(" after (\\d+\\.\\d{3}) s$"));
    const QRegularExpressionMatch match = time.match(line);
    if (!match.hasMatch())
        return { line, -1 };
    return { line.left(match.capturedStart()), match.captured(1).toDouble() };
}

QStringList auditLines(const QStringList &lines)
{
    return lines.filter(QRegularExpression(QStringLiteral("^tavServer: upload from ")));
}

} // namespace

class tst_Audit : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void oneLinePerUpload_data();
    void oneLinePerUpload();
    void journalFields();
    void journalThatDoesNotReadFreezesNothing();
    void floodIsCountedNotLogged();
    void acceptedUploadIsNeverHiddenByAFlood();
    void standardErrorThatStopsReadingFreezesNothing_data();
    void standardErrorThatStopsReadingFreezesNothing();

private:
    bool startWithTrustedKey(const QProcessEnvironment &environment = {}, bool trusted = true);

    ServiceFixture fixture;
    OpensslKey key;
};

void tst_Audit::initTestCase()
{
    QVERIFY2(key.generate(), qPrintable(key.failure()));
}

void tst_Audit::init()
{
    TAV_REQUIRE_SANDBOX();
}

bool tst_Audit::startWithTrustedKey(const QProcessEnvironment &environment, bool trusted)
{
    ServiceFixture::Setup setup;
    setup.options.captureStandardError = true;
    const QStringList keys = environment.keys();
    for (const QString &name : keys)
        setup.options.extraEnvironment.insert(name, environment.value(name));
    return fixture.prepare(setup)
            && (!trusted || writeFile(QLatin1String(Tav::TrustedKeysPath), key.trustedKeysLine()))
            && fixture.startService(setup.options);
}

void tst_Audit::oneLinePerUpload_data()
{
    QTest::addColumn<QByteArray>("upload");
    QTest::addColumn<QHostAddress>("server");
    QTest::addColumn<QString>("expected");
    QTest::addColumn<bool>("trustedKeys");

    const QHostAddress v4(QHostAddress::LocalHost);
    const QByteArray accepted = key.signUpload(QtPackage::make(Identity, Payload));
    const QString keyId = QString::fromLatin1(key.keyId().toHex());
    const QString payload
            = QStringLiteral("payload %1 bytes MD5 %2").arg(Payload.size()).arg(md5Hex(Payload));
    QTest::newRow("accepted, from an IPv4 sender shown without its mapped form")
            << accepted << v4
            << QStringLiteral("tavServer: upload from 127.0.0.1: %1 bytes, instrument \"A17\\n\", "
                              "signed by key %2, %3, \"OK!\"")
                       .arg(accepted.size())
                       .arg(keyId, payload)
            << true;
    QTest::newRow("accepted, from an IPv6 sender")
            << accepted << QHostAddress(QHostAddress::LocalHostIPv6)
            << QStringLiteral("tavServer: upload from ::1: %1 bytes, instrument \"A17\\n\", "
                              "signed by key %2, %3, \"OK!\"")
                       .arg(accepted.size())
                       .arg(keyId, payload)
            << true;

    const QByteArray unsignedPackage = QtPackage::make(Identity, Payload);
    QTest::newRow("refused: not signed")
            << unsignedPackage << v4
            << QStringLiteral("tavServer: upload from 127.0.0.1: %1 bytes, instrument \"A17\\n\", "
                              "unsigned, %2, \"Wrong signature!\"")
                       .arg(unsignedPackage.size())
                       .arg(payload)
            << true;

    // Cut inside the zlib stream.
    const QByteArray broken = accepted.left(20);
    QTest::newRow("broken: cut off early")
            << broken << v4
            << QStringLiteral("tavServer: upload from 127.0.0.1: %1 bytes, no package, "
                              "\"Corrupted data!\"")
                       .arg(broken.size())
            << true;
    QTest::newRow("nothing sent")
            << QByteArray() << v4
            << QStringLiteral("tavServer: upload from 127.0.0.1: 0 bytes, no package, "
                              "\"Corrupted data!\"")
            << true;

    // The sender chooses the name: a forged second line, quotes, escapes and bytes no terminal
    // should see.
    const QString hostile
            = QStringLiteral("B22\", \"OK!\"\ntavServer: upload from 10.0.0.1\\\x1b[2J")
            + QChar(0xe9) + QChar(0x263a) + QChar(0x7f);
    const QByteArray hostilePackage = key.signUpload(QtPackage::make(hostile, Payload));
    QTest::newRow("an instrument name the sender chose")
            << hostilePackage << v4
            << QStringLiteral("tavServer: upload from 127.0.0.1: %1 bytes, instrument "
                              "\"B22\\\", \\\"OK!\\\"\\ntavServer: upload from 10.0.0.1\\\\\\x1b[2J"
                              "\\xe9\\u263a\\x7f\", signed by key %2, %3, \"Wrong instrument!\"")
                       .arg(hostilePackage.size())
                       .arg(keyId, payload)
            << true;
    const QString longName = QString(200, QLatin1Char('N'));
    const QByteArray longPackage = key.signUpload(QtPackage::make(longName, Payload));
    QTest::newRow("a long instrument name is cut")
            << longPackage << v4
            << QStringLiteral("tavServer: upload from 127.0.0.1: %1 bytes, instrument \"%2\"... "
                              "(200 characters), signed by key %3, %4, \"Wrong instrument!\"")
                       .arg(longPackage.size())
                       .arg(QString(64, QLatin1Char('N')), keyId, payload)
            << true;

    // A key id is only the sender's claim until an instrument with trusted keys verifies it.
    QTest::newRow("signed, to an instrument without trusted keys: the key is not checked")
            << accepted << v4
            << QStringLiteral("tavServer: upload from 127.0.0.1: %1 bytes, instrument \"A17\\n\", "
                              "signed by key %2 (not checked: no trusted keys), %3, \"OK!\"")
                       .arg(accepted.size())
                       .arg(keyId, payload)
            << false;
    OpensslKey stranger;
    QVERIFY2(stranger.generate(), qPrintable(stranger.failure()));
    const QByteArray strangers = stranger.signUpload(QtPackage::make(Identity, Payload));
    QTest::newRow("signed by a key the instrument does not trust")
            << strangers << v4
            << QStringLiteral("tavServer: upload from 127.0.0.1: %1 bytes, instrument \"A17\\n\", "
                              "signed by key %2 (not accepted), %3, \"Wrong signature!\"")
                       .arg(strangers.size())
                       .arg(QString::fromLatin1(stranger.keyId().toHex()), payload)
            << true;
}

// Who sent what and how it ended, in one line at the default level, for every upload.
void tst_Audit::oneLinePerUpload()
{
    QFETCH(QByteArray, upload);
    QFETCH(QHostAddress, server);
    QFETCH(QString, expected);
    QFETCH(bool, trustedKeys);

    QVERIFY2(startWithTrustedKey({}, trustedKeys), qPrintable(fixture.failure()));
    Upload how;
    how.server = server;
    QElapsedTimer took;
    took.start();
    QVERIFY(Tav::Status::isFinal(fixture.push(upload, how)));
    const double seconds = double(took.elapsed()) / 1000.0;

    QVERIFY(QTest::qWaitFor(
            [&] { return !auditLines(fixture.service().standardErrorLines()).isEmpty(); }, 5000));
    const QStringList lines = auditLines(fixture.service().standardErrorLines());
    QCOMPARE(lines.size(), 1);
    const AuditLine line = splitTime(lines.first());
    QCOMPARE(line.text, expected);
    QVERIFY2(line.seconds >= 0 && line.seconds <= seconds + 0.001, qPrintable(lines.first()));
}

// Under systemd each upload's parts are fields of its journal entry, so that journalctl finds the
// refusals by TAV_STATUS. Standard error, not the journal's stream here, keeps the line too.
void tst_Audit::journalFields()
{
    if (!UnderTest::notifiesSystemd())
        QSKIP("the tavServer under test was built without systemd support");
    JournalSocketReader journal;
    QString error;
    QVERIFY2(journal.bind(&error), qPrintable(error));
    QVERIFY2(startWithTrustedKey(), qPrintable(fixture.failure()));

    const QByteArray accepted = key.signUpload(QtPackage::make(Identity, Payload));
    const QByteArray refused = QtPackage::make(Identity, Payload);
    const QByteArray broken = accepted.left(20);
    QCOMPARE(fixture.push(accepted), QLatin1String(Tav::Status::Ok));
    QCOMPARE(fixture.push(refused), QLatin1String(Tav::Status::WrongSignature));
    QCOMPARE(fixture.push(broken), QLatin1String(Tav::Status::CorruptedData));

    QVERIFY(QTest::qWaitFor(
            [&] {
                return journal.read().size() >= 3
                        && auditLines(fixture.service().standardErrorLines()).size() >= 3;
            },
            5000));
    const QList<JournalEntry> entries = journal.read();
    QCOMPARE(entries.size(), 3);
    const QStringList lines = auditLines(fixture.service().standardErrorLines());
    QCOMPARE(lines.size(), 3);
    for (int i = 0; i < 3; ++i) {
        const JournalEntry &entry = entries.at(i);
        QCOMPARE(QStringLiteral("tavServer: ") + QString::fromUtf8(entry.value("MESSAGE")),
                 lines.at(i));
        QCOMPARE(entry.value("SYSLOG_IDENTIFIER"), QByteArray("tavServer"));
        QCOMPARE(entry.value("PRIORITY"), QByteArray("5"));
        QCOMPARE(entry.value("TAV_PEER"), QByteArray("127.0.0.1"));
        QVERIFY(entry.value("TAV_DURATION_MS").toLongLong() >= 0);
    }

    const JournalEntry &ok = entries.at(0);
    QCOMPARE(ok.value("TAV_STATUS"), QByteArray("OK!"));
    QCOMPARE(ok.value("TAV_BYTES_RECEIVED"), QByteArray::number(accepted.size()));
    QCOMPARE(ok.value("TAV_INSTRUMENT"), QByteArray("A17\\n"));
    QCOMPARE(ok.value("TAV_SIGNED"), QByteArray("yes"));
    QCOMPARE(ok.value("TAV_SIGNATURE"), QByteArray("verified"));
    QCOMPARE(ok.value("TAV_KEY_ID"), key.keyId().toHex());
    QCOMPARE(ok.value("TAV_PAYLOAD_SIZE"), QByteArray::number(Payload.size()));
    QCOMPARE(ok.value("TAV_PAYLOAD_MD5"), md5Hex(Payload).toLatin1());

    const JournalEntry &wrongSignature = entries.at(1);
    QCOMPARE(wrongSignature.value("TAV_STATUS"), QByteArray("Wrong signature!"));
    QCOMPARE(wrongSignature.value("TAV_SIGNED"), QByteArray("no"));
    QCOMPARE(wrongSignature.value("TAV_SIGNATURE"), QByteArray("refused"));
    QVERIFY(!wrongSignature.contains("TAV_KEY_ID"));

    const JournalEntry &corrupted = entries.at(2);
    QCOMPARE(corrupted.value("TAV_STATUS"), QByteArray("Corrupted data!"));
    QCOMPARE(corrupted.value("TAV_BYTES_RECEIVED"), QByteArray::number(broken.size()));
    for (const char *field : { "TAV_INSTRUMENT", "TAV_SIGNED", "TAV_SIGNATURE", "TAV_PAYLOAD_MD5" })
        QVERIFY2(!corrupted.contains(field), field);
}

// A journal that does not read must not hold the service; its lines still reach standard error.
void tst_Audit::journalThatDoesNotReadFreezesNothing()
{
    if (!UnderTest::notifiesSystemd())
        QSKIP("the tavServer under test was built without systemd support");
    JournalSocketReader journal;
    QString error;
    QVERIFY2(journal.bind(&error), qPrintable(error));
    QVERIFY2(startWithTrustedKey(), qPrintable(fixture.failure()));

    // More entries than the socket's queue holds, slowly enough that none is held back as a
    // flood.
    const int uploads = 16;
    const QByteArray accepted = key.signUpload(QtPackage::make(Identity, Payload));
    for (int i = 0; i < uploads; ++i) {
        QCOMPARE(fixture.push(accepted), QLatin1String(Tav::Status::Ok));
        QTest::qWait(1000 / 4);
    }
    QVERIFY(QTest::qWaitFor(
            [&] { return auditLines(fixture.service().standardErrorLines()).size() >= uploads; },
            5000));
    QCOMPARE(auditLines(fixture.service().standardErrorLines()).size(), uploads);
    const int journaled = journal.read().size();
    QVERIFY2(journaled > 0 && journaled < uploads,
             qPrintable(QStringLiteral("%1 entries in the journal").arg(journaled)));
}

// A flood of uploads leaves a few lines a second and one that counts the rest.
void tst_Audit::floodIsCountedNotLogged()
{
    QVERIFY2(startWithTrustedKey(), qPrintable(fixture.failure()));
    StatusListener &status = fixture.status();
    status.clear();
    // A connection the system completed while the service was busy is reset unread: only those
    // that the service took, and greeted, are uploads.
    const auto taken = [&] {
        status.collect();
        return status.messages().count(QLatin1String(Tav::Status::Connected));
    };
    const QRegularExpression notLogged(QStringLiteral(
            "^tavServer: (\\d+) more uploads in the last second not logged \\(at most 5 lines a "
            "second\\)$"));
    const auto heldBack = [&] {
        // Its standard error is read by the event loop, which the senders' waits do not run; the
        // statuses are taken as they come, before the system's buffer for them fills and drops
        // the rest.
        QCoreApplication::processEvents();
        status.collect();
        const QStringList lines = fixture.service().standardErrorLines();
        return std::any_of(lines.begin(), lines.end(),
                           [&](const QString &line) { return notLogged.match(line).hasMatch(); });
    };
    // Senders that connect and close at once, as fast as the service takes them, until the
    // service says it held lines back: however busy the machine, some second then had more than
    // five. Bounded, for a service that never does.
    const qint64 floodLimitMs = 60000;
    QElapsedTimer took;
    took.start();
    while (!heldBack() && took.elapsed() < floodLimitMs) {
        QTcpSocket sender;
        sender.connectToHost(QHostAddress::LocalHost, Tav::UploadPort);
        if (!sender.waitForConnected(1000))
            continue; // refused while the last one is processed
        sender.disconnectFromHost();
        if (sender.state() != QAbstractSocket::UnconnectedState)
            sender.waitForDisconnected(1000);
    }
    const qint64 floodMs = took.elapsed();
    int uploads = 0;

    int logged = 0;
    int notLoggedCount = 0;
    const auto count = [&] {
        const QStringList lines = fixture.service().standardErrorLines();
        logged = auditLines(lines).size();
        notLoggedCount = 0;
        for (const QString &line : lines) {
            const QRegularExpressionMatch match = notLogged.match(line);
            if (match.hasMatch())
                notLoggedCount += match.captured(1).toInt();
        }
        // Every upload taken has its final status, and is logged or counted once. A connection
        // still waiting when the flood stopped may be taken late: the counts are compared only
        // when they are all at rest together.
        uploads = taken();
        return status.messages().count(QLatin1String(Tav::Status::CorruptedData)) == uploads
                && logged + notLoggedCount == uploads;
    };
    QVERIFY2(QTest::qWaitFor(count, 10000),
             qPrintable(QStringLiteral("%1 uploads, %2 lines, %3 not logged\n")
                                .arg(uploads)
                                .arg(logged)
                                .arg(notLoggedCount)
                        + fixture.service().standardErrorLines().join(QLatin1Char('\n'))));
    const QString shown = QStringLiteral("%1 uploads: %2 lines, %3 not logged, in %4 ms")
                                  .arg(uploads)
                                  .arg(logged)
                                  .arg(notLoggedCount)
                                  .arg(floodMs);
    QVERIFY2(notLoggedCount > 0, qPrintable(shown));
    // Five in each second of the flood, at most.
    QVERIFY2(logged <= 5 * (floodMs / 1000 + 2), qPrintable(shown));
}

// A sender cannot hide its own accepted upload behind a few junk ones sent just before it: the
// limit holds back refusals only. The count of those held back is written even when the service
// is stopped within the second.
void tst_Audit::acceptedUploadIsNeverHiddenByAFlood()
{
    QVERIFY2(startWithTrustedKey(), qPrintable(fixture.failure()));
    // Two more than the five refusals a second that are logged.
    const int junk = 5 + 2;
    for (int i = 0; i < junk; ++i)
        QCOMPARE(fixture.push("junk"), QLatin1String(Tav::Status::CorruptedData));
    QCOMPARE(fixture.push(key.signUpload(QtPackage::make(Identity, Payload))),
             QLatin1String(Tav::Status::Ok));
    ::kill(pid_t(fixture.service().processId()), SIGTERM);
    QVERIFY(fixture.service().waitForFinished(5000));
    QCOMPARE(fixture.service().exitStatus(), QProcess::CrashExit);

    const QStringList lines = fixture.service().standardErrorLines();
    const QStringList accepted = auditLines(lines).filter(QStringLiteral("\"OK!\""));
    QCOMPARE(accepted.size(), 1);
    QVERIFY2(accepted.first().contains(QLatin1String(" MD5 ") + md5Hex(Payload)),
             qPrintable(accepted.first()));
    static const QRegularExpression notLogged(
            QStringLiteral("^tavServer: (\\d+) more uploads in the last second not logged"));
    int counted = 0;
    for (const QString &line : lines) {
        const QRegularExpressionMatch match = notLogged.match(line);
        if (match.hasMatch())
            counted += match.captured(1).toInt();
    }
    const int refusalsLogged = auditLines(lines).filter(QStringLiteral("Corrupted data!")).size();
    QCOMPARE(refusalsLogged + counted, junk);
    QVERIFY2(counted > 0 || refusalsLogged == junk, qPrintable(lines.join(QLatin1Char('\n'))));
}

void tst_Audit::standardErrorThatStopsReadingFreezesNothing_data()
{
    QTest::addColumn<bool>("journalStream");
    QTest::newRow("the journal's stream, the journal's socket full too") << true;
    QTest::newRow("a pipe nobody reads") << false;
}

// A journal that stops reading (or any reader of standard error) must not hold the service: every
// sender still gets its answer, and the lines that did not fit are counted and said once the
// reader takes lines again.
void tst_Audit::standardErrorThatStopsReadingFreezesNothing()
{
    QFETCH(bool, journalStream);
    JournalSocketReader journal;
    int ends[2] = { -1, -1 };
    if (journalStream) {
        if (!UnderTest::notifiesSystemd())
            QSKIP("the tavServer under test was built without systemd support");
        QString error;
        QVERIFY2(journal.bind(&error), qPrintable(error));
        QCOMPARE(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
        // As small as the system allows, so that a few lines fill it.
        const int small = 1;
        ::setsockopt(ends[1], SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
        ::setsockopt(ends[0], SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    } else {
        QCOMPARE(::pipe2(ends, O_CLOEXEC), 0);
        ::fcntl(ends[1], F_SETPIPE_SZ, 4096);
    }
    const auto closeEnds = qScopeGuard([&] {
        fixture.service().stop();
        ::close(ends[0]);
        ::close(ends[1]);
    });
    struct stat stream = {};
    QCOMPARE(::fstat(ends[1], &stream), 0);

    ServiceFixture::Setup setup;
    setup.options.standardErrorDescriptor = ends[1];
    // Without an updater each upload adds a warning of its own to its audit line.
    setup.options.updaterDirectory.clear();
    setup.options.extraEnvironment.insert(QStringLiteral("PATH"), QStringLiteral("/usr/bin:/bin"));
    if (journalStream)
        setup.options.extraEnvironment.insert(
                QStringLiteral("JOURNAL_STREAM"),
                QStringLiteral("%1:%2").arg(stream.st_dev).arg(stream.st_ino));
    QVERIFY2(fixture.start(setup), qPrintable(fixture.failure()));

    // Far more than the stream holds: about 200 bytes a push into a few KiB.
    const QByteArray package = QtPackage::make(Identity, Payload);
    for (int i = 0; i < 100; ++i)
        QCOMPARE(fixture.push(package), QLatin1String(Tav::Status::Ok));

    // The reader comes back: the next line says how many were lost.
    ::fcntl(ends[0], F_SETFL, O_NONBLOCK);
    QByteArray written;
    char buffer[65536];
    const auto drain = [&] {
        for (ssize_t got; (got = ::read(ends[0], buffer, sizeof buffer)) > 0;)
            written.append(buffer, int(got));
    };
    drain();
    QCOMPARE(fixture.push(package), QLatin1String(Tav::Status::Ok));
    static const QRegularExpression lost(QStringLiteral(
            "\ntavServer: (\\d+) lines not written: standard error took nothing for a while\n"));
    QVERIFY2(QTest::qWaitFor(
                     [&] {
                         drain();
                         return lost.match(QString::fromUtf8(written)).hasMatch();
                     },
                     5000),
             written.right(2000).constData());
    QVERIFY(lost.match(QString::fromUtf8(written)).captured(1).toInt() > 0);
}

TAV_SANDBOXED_TEST_MAIN(tst_Audit)
#include "tst_audit.moc"
