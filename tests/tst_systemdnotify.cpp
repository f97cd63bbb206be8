// SPDX-FileCopyrightText: 2026 The tavServer developers
// SPDX-License-Identifier: Apache-2.0
// What the service tells systemd, read as systemd reads it: datagrams on the unix socket named in
// NOTIFY_SOCKET, from the real tavServer in its own namespaces.
#include "lib/tavconstants.h"
#include "tests/support/qtpackage.h"
#include "tests/support/sandbox.h"
#include "tests/support/servicefixture.h"
#include "tests/support/testidentity.h"
#include "tests/support/undertest.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QMutex>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QThread>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <memory>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

// Registers QHostAddress with Qt's meta-type system so that statusAcrossAnUpload_data can use it
// as a QTest data column and statusAcrossAnUpload can read it back with QFETCH.
Q_DECLARE_METATYPE(QHostAddress)

namespace {

// The service learns this path through NOTIFY_SOCKET, which start() adds to its environment, and
// NotifySocket binds a datagram socket at the same path to receive what it sends.
const QString NotifyPath = QStringLiteral("/tmp/notify.socket");
// A folder of the test's own mount namespace, where an updater that cannot start is put.
const QString UpdaterFolder = QStringLiteral("/mnt/updater");

// systemd's end of the notification socket. Read at once by a thread of its own, as systemd
// does: the kernel queues only a few datagrams per socket, and the service blocks when that is
// full.
class NotifySocket
{
public:
    // close() stops and joins the reader thread before the descriptor is closed, so the thread is
    // never left polling a descriptor that is gone.
    ~NotifySocket() { close(); }

    // Not reading: a systemd that is stuck. startReading() begins later.
    bool bind(const QString &path, QString *error, bool reading = true)
    {
        // QTest reuses one test object for every test function, so a second bind() must first stop
        // the earlier reader, and the earlier datagrams are dropped so that each test counts only
        // its own.
        close();
        m_datagrams.clear();
        m_fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_un address {};
        address.sun_family = AF_UNIX;
        const QByteArray name = QFile::encodeName(path);
        // The address was zero-initialised and at most sizeof sun_path - 1 bytes are copied, so
        // sun_path always ends in a NUL.
        std::strncpy(address.sun_path, name.constData(), sizeof address.sun_path - 1);
        // A socket file left at this path by an earlier run would make bind() fail with "Address
        // already in use".
        QFile::remove(path);
        // If socket() failed, m_fd < 0 short-circuits, and the message carries the errno from
        // socket() instead of the one from bind().
        if (m_fd < 0
            || ::bind(m_fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0) {
            *error = QLatin1String("bind ") + path + QLatin1String(": ") + qt_error_string(errno);
            return false;
        }
        // With reading false, datagrams pile up in the kernel queue until startReading() is
        // called.
        if (reading)
            startReading();
        return true;
    }

    void startReading()
    {
        // close() leaves m_stop true, so without this reset a new reader would leave its loop at
        // once.
        m_stop = false;
        // The thread captures this, so the object must outlive it; close(), which the destructor
        // also calls, joins it first.
        m_reader.reset(QThread::create([this] { read(); }));
        m_reader->start();
    }

    void close()
    {
        // Order matters: raise the flag, wait up to one 50 ms poll for the loop to see it, and
        // only then close the descriptor.
        m_stop = true;
        if (m_reader)
            m_reader->wait();
        m_reader.reset();
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = -1;
    }

    QList<QByteArray> datagrams() const
    {
        // The reader thread appends under the same mutex, and a copy is returned so that callers
        // can go through it while new datagrams arrive.
        QMutexLocker lock(&m_mutex);
        return m_datagrams;
    }

    // The STATUS= values in the order they came.
    QStringList statuses() const
    {
        QStringList values;
        const QList<QByteArray> all = datagrams();
        for (const QByteArray &datagram : all) {
            // One datagram can carry several newline-separated fields, such as READY=1 and a
            // STATUS= line; mid(7) cuts off the seven characters of "STATUS=".
            const QList<QByteArray> lines = datagram.split('\n');
            for (const QByteArray &line : lines) {
                if (line.startsWith("STATUS="))
                    values.append(QString::fromUtf8(line.mid(7)));
            }
        }
        return values;
    }

    int readyCount() const
    {
        int count = 0;
        const QList<QByteArray> all = datagrams();
        for (const QByteArray &datagram : all)
            count += datagram.split('\n').count("READY=1");
        return count;
    }

    bool waitForStatus(const QRegularExpression &pattern, int timeoutMs = 10000)
    {
        // qWaitFor keeps the event loop running and re-reads all statuses on each check, so a
        // match anywhere in the history counts, not only in the newest status.
        return QTest::qWaitFor(
                [&] {
                    const QStringList values = statuses();
                    for (const QString &value : values) {
                        if (pattern.match(value).hasMatch())
                            return true;
                    }
                    return false;
                },
                timeoutMs);
    }

private:
    void read()
    {
        char buffer[4096];
        // The 50 ms poll timeout is what lets the loop check m_stop; a timeout or poll error
        // simply goes round again.
        while (!m_stop) {
            pollfd wait { m_fd, POLLIN, 0 };
            if (::poll(&wait, 1, 50) <= 0)
                continue;
            // A datagram longer than the 4096-byte buffer is cut short, and an empty datagram is
            // stored as an empty array; a failed recv() stores nothing.
            const ssize_t size = ::recv(m_fd, buffer, sizeof buffer, 0);
            if (size >= 0) {
                QMutexLocker lock(&m_mutex);
                m_datagrams.append(QByteArray(buffer, int(size)));
            }
        }
    }

    // -1 while no socket is bound; close() puts it back to -1.
    int m_fd = -1;
    // Written by the test thread and read by the reader thread, hence atomic.
    std::atomic<bool> m_stop { false };
    std::unique_ptr<QThread> m_reader;
    // Mutable so that the const datagrams() can lock it.
    mutable QMutex m_mutex;
    QList<QByteArray> m_datagrams;
};

QRegularExpression exactly(const QString &text)
{
    return QRegularExpression(
            QRegularExpression::anchoredPattern(QRegularExpression::escape(text)));
}

// Also the prefix of the status shown after each upload, "Listening on port N; last upload: ...".
const QString Listening = QStringLiteral("Listening on port %1").arg(Tav::UploadPort);

// The byte counts of "Receiving from ADDRESS, N bytes" lines from the given sender.
QList<qint64> receivedCounts(const QStringList &statuses, const QString &sender)
{
    const QRegularExpression line(QRegularExpression::anchoredPattern(
            QLatin1String("Receiving from ") + QRegularExpression::escape(sender)
            + QLatin1String(", (\\d+) bytes")));
    QList<qint64> counts;
    for (const QString &status : statuses) {
        const QRegularExpressionMatch match = line.match(status);
        if (match.hasMatch())
            counts.append(match.captured(1).toLongLong());
    }
    return counts;
}

} // namespace

// The members below are shared by every test function, so each test begins by calling start(),
// which rebinds the socket and lays out a fresh instrument.
class tst_SystemdNotify : public QObject
{
    Q_OBJECT

private slots:
    void init();

    void readyOnceWhenListening();
    void noReadyWhileThePortIsTaken();
    void statusAcrossAnUpload_data();
    void statusAcrossAnUpload();
    void receivingIsShownAFewTimesASecond();
    void stalledSenderShowsAllItSent();
    void systemdThatDoesNotReadFreezesNothing();
    void updaterNotStarted_data();
    void updaterNotStarted();

private:
    // Lays out the instrument, binds the notification socket and starts the service with it.
    bool start(ServiceFixture::Setup setup = ServiceFixture::Setup(), bool reading = true);

    ServiceFixture fixture;
    NotifySocket notify;
    QString m_failure;
};

void tst_SystemdNotify::init()
{
    TAV_REQUIRE_SANDBOX();
    // A build without libsystemd sends nothing on the socket, so every check here would fail for
    // that reason alone.
    if (!UnderTest::notifiesSystemd())
        QSKIP("the tavServer under test was built without libsystemd, so it sends no "
              "notifications");
}

bool tst_SystemdNotify::start(ServiceFixture::Setup setup, bool reading)
{
    setup.options.extraEnvironment.insert(QStringLiteral("NOTIFY_SOCKET"), NotifyPath);
    // prepare() comes before the bind, as the note below explains; m_failure keeps the cause for
    // the caller's QVERIFY2.
    if (!fixture.prepare(setup)) {
        m_failure = fixture.failure();
        return false;
    }
    // After prepare(), which lays a fresh /tmp.
    if (!notify.bind(NotifyPath, &m_failure, reading))
        return false;
    // Returns once the upload port accepts connections; noReadyWhileThePortIsTaken relies on a
    // squatter holding the port counting as that.
    if (!fixture.service().startAndWaitListening(setup.options)) {
        m_failure = fixture.service().failure();
        return false;
    }
    // The status port must be bound before push() can read the outcomes the service reports back
    // to the sender.
    if (!fixture.status().listen()) {
        m_failure = QLatin1String("could not bind the status port: ")
                + fixture.status().errorString();
        return false;
    }
    // Drops whatever the status port caught during start-up, so later waits see only what the test
    // caused.
    fixture.status().clear();
    return true;
}

void tst_SystemdNotify::readyOnceWhenListening()
{
    QVERIFY2(start(), qPrintable(m_failure));
    QVERIFY2(notify.waitForStatus(exactly(Listening)), "no status after start-up");
    // READY=1 has to travel in the very first datagram, not in one sent after it.
    const QList<QByteArray> first = notify.datagrams().first().split('\n');
    QVERIFY2(first.contains("READY=1"), notify.datagrams().first().constData());

    // Listening again after an upload is no second start-up.
    QCOMPARE(fixture.push(QtPackage::make(Identity, "payload")), QLatin1String(Tav::Status::Ok));
    QVERIFY(notify.waitForStatus(QRegularExpression(QLatin1String("^Listening.*last upload"))));
    QCOMPARE(notify.readyCount(), 1);
}

void tst_SystemdNotify::noReadyWhileThePortIsTaken()
{
    // Stops any service that an earlier test function left running, so that the squatter can take
    // the port.
    fixture.service().stop();
    QTcpServer squatter;
    QVERIFY2(squatter.listen(QHostAddress::Any, Tav::UploadPort),
             qPrintable(squatter.errorString()));
    // The squatter counts as listening, so this returns once the service runs.
    QVERIFY2(start(), qPrintable(m_failure));

    const QRegularExpression cannot(
            QStringLiteral("^Cannot listen on port %1: .+").arg(Tav::UploadPort));
    QVERIFY2(notify.waitForStatus(cannot),
             qPrintable(notify.statuses().join(QLatin1String(" | "))));
    // While the service cannot listen, it must not tell systemd that it is ready.
    QCOMPARE(notify.readyCount(), 0);
}

void tst_SystemdNotify::statusAcrossAnUpload_data()
{
    QTest::addColumn<QByteArray>("upload");
    QTest::addColumn<QHostAddress>("server");
    QTest::addColumn<QString>("sender");
    QTest::addColumn<QString>("outcome");

    const QHostAddress v4(QHostAddress::LocalHost);
    const QHostAddress v6(QHostAddress::LocalHostIPv6);
    const QString ok = QLatin1String(Tav::Status::Ok);
    const QByteArray good = QtPackage::make(Identity, QtPackage::randomBytes(300 * 1024, 2));
    QTest::newRow("an IPv4 sender is shown as a.b.c.d")
            << good << v4 << QStringLiteral("127.0.0.1") << ok;
    QTest::newRow("an IPv6 sender") << good << v6 << QStringLiteral("::1") << ok;
    QTest::newRow("another instrument")
            << QtPackage::make(QStringLiteral("B22\n"), "payload") << v4
            << QStringLiteral("127.0.0.1") << QString::fromLatin1(Tav::Status::WrongInstrument);
    // An empty upload opens and closes the connection without sending a byte, and the sender gets
    // the CorruptedData status.
    QTest::newRow("a sender that sends nothing")
            << QByteArray() << v4 << QStringLiteral("127.0.0.1")
            << QString::fromLatin1(Tav::Status::CorruptedData);
}

void tst_SystemdNotify::statusAcrossAnUpload()
{
    QFETCH(QByteArray, upload);
    QFETCH(QHostAddress, server);
    QFETCH(QString, sender);
    QFETCH(QString, outcome);

    QVERIFY2(start(), qPrintable(m_failure));
    Upload how;
    how.server = server;
    // The server address decides which address family the sender connects over, and so which form
    // of the sender's address the statuses show.
    QCOMPARE(fixture.push(upload, how), outcome);

    const QString last = outcome + QLatin1String(" (from ") + sender + QLatin1Char(')');
    const QString listeningAgain = Listening + QLatin1String("; last upload: ") + last;
    QVERIFY2(notify.waitForStatus(exactly(listeningAgain)),
             qPrintable(notify.statuses().join(QLatin1String(" | "))));

    // Listening, then what the upload brought, its outcome, and listening again with it.
    const QStringList statuses = notify.statuses();
    QCOMPARE(statuses.first(), Listening);
    QCOMPARE(statuses.at(1), QStringLiteral("Receiving from %1, 0 bytes").arg(sender));
    const QList<qint64> counts = receivedCounts(statuses, sender);
    // The expected order is Listening, then one or more "Receiving" lines (counts includes the
    // 0-byte one at index 1), then the outcome, then Listening with the last upload; so 3
    // "Receiving" lines give 6 statuses.
    QCOMPARE(statuses.size(), 1 + counts.size() + 2);
    for (int i = 1; i < counts.size(); ++i)
        QVERIFY2(counts.at(i - 1) <= counts.at(i) && counts.at(i) <= upload.size(),
                 qPrintable(statuses.join(QLatin1String(" | "))));
    QCOMPARE(statuses.at(statuses.size() - 2), last);
    QCOMPARE(statuses.last(), listeningAgain);
}

void tst_SystemdNotify::receivingIsShownAFewTimesASecond()
{
    QVERIFY2(start(), qPrintable(m_failure));
    // About 400 pieces over more than a second: each would be a status line without a limit.
    const QByteArray package = QtPackage::make(Identity, QtPackage::randomBytes(800 * 1024, 4));
    Upload slowly;
    slowly.pieceSize = 2048;
    slowly.pauseMs = 3;
    QElapsedTimer elapsed;
    elapsed.start();
    QCOMPARE(fixture.push(package, slowly), QLatin1String(Tav::Status::Ok));
    const qint64 uploadMs = elapsed.elapsed();
    QVERIFY(notify.waitForStatus(QRegularExpression(QLatin1String("^Listening.*last upload"))));

    const QList<qint64> counts = receivedCounts(notify.statuses(), QStringLiteral("127.0.0.1"));
    const QString shown = QString::number(counts.size()) + QLatin1String(" lines in ")
            + QString::number(uploadMs) + QLatin1String(" ms");
    // Four a second at most, plus the one at connection and the first piece.
    QVERIFY2(counts.size() <= 3 + uploadMs / 250, qPrintable(shown));
    // ...and progress while it lasts: more than the line at connection and the first piece.
    QVERIFY2(counts.size() >= 3, qPrintable(shown));
    // counts.at(0) is the line at connection and counts.at(1) the first piece, so a larger last
    // count shows progress reported during the upload.
    QVERIFY2(counts.last() > counts.at(1), qPrintable(shown));
}

void tst_SystemdNotify::stalledSenderShowsAllItSent()
{
    QVERIFY2(start(), qPrintable(m_failure));
    const QByteArray package = QtPackage::make(Identity, QtPackage::randomBytes(256 * 1024, 6));
    const int sent = 100000;

    // A burst, then silence with the connection open: the last count shown must be the whole.
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, Tav::UploadPort);
    QVERIFY2(socket.waitForConnected(5000), qPrintable(socket.errorString()));
    // 100 writes of 1000 bytes, each flushed before the next, so all of them reach the service
    // before the connection goes quiet.
    for (int offset = 0; offset < sent; offset += 1000) {
        socket.write(package.mid(offset, 1000));
        QVERIFY(socket.waitForBytesWritten(5000));
    }
    // The exact total must be shown while the connection stays open and idle, even though a later
    // piece never comes along to trigger another status line.
    QVERIFY2(notify.waitForStatus(
                     exactly(QStringLiteral("Receiving from 127.0.0.1, %1 bytes").arg(sent))),
             qPrintable(notify.statuses().join(QLatin1String(" | "))));

    // The rest of the package completes the upload, so the service answers with a final status.
    socket.write(package.mid(sent));
    socket.disconnectFromHost();
    QVERIFY(fixture.status().waitForFinal());
    QCOMPARE(fixture.status().lastMessage(), QLatin1String(Tav::Status::Ok));
}

// The kernel queues a few datagrams for a reader that does not read; the service must go on
// serving senders, and systemd learns the latest state once it reads again.
void tst_SystemdNotify::systemdThatDoesNotReadFreezesNothing()
{
    // reading false: the socket is bound, but nothing drains it until startReading() is called.
    QVERIFY2(start(ServiceFixture::Setup(), false), qPrintable(m_failure));
    // Each upload brings several status lines: far more than the queue holds.
    for (int upload = 0; upload < 15; ++upload) {
        // Even-numbered uploads, starting with 0, name another instrument and odd-numbered ones
        // name this instrument, so the outcomes alternate between WrongInstrument and Ok.
        const QString instrument = upload % 2 ? Identity : QStringLiteral("B22\n");
        QCOMPARE(fixture.push(QtPackage::make(instrument, "payload")),
                 QLatin1String(upload % 2 ? Tav::Status::Ok : Tav::Status::WrongInstrument));
    }

    // From here the reader drains what the kernel kept and everything sent afterwards.
    notify.startReading();
    QVERIFY2(notify.waitForStatus(exactly(Listening + QLatin1String("; last upload: ")
                                          + QLatin1String(Tav::Status::Ok)
                                          + QLatin1String(" (from 127.0.0.1)"))),
             qPrintable(notify.statuses().join(QLatin1String(" | "))));
    // READY=1 went out first, while the queue still had room, so it is still there to be read, and
    // only once.
    QCOMPARE(notify.readyCount(), 1);
    // The service still serves uploads after the reader resumes.
    QCOMPARE(fixture.push(QtPackage::make(Identity, "payload")), QLatin1String(Tav::Status::Ok));
}

void tst_SystemdNotify::updaterNotStarted_data()
{
    QTest::addColumn<QByteArray>("script");
    QTest::addColumn<QString>("standardError");
    QTest::addColumn<QString>("note");

    const QString updater = QLatin1String(Tav::UpdaterProgram);
    QTest::newRow("found, but its interpreter is missing")
            << QByteArray("#!/nowhere/interpreter\n")
            << QStringLiteral("tavServer: could not start the updater %1/%2")
                       .arg(UpdaterFolder, updater)
            << updater + QLatin1String(" could not be started");
    QTest::newRow("not on PATH")
            << QByteArray()
            << QStringLiteral("tavServer: %1 not found on PATH; not started").arg(updater)
            << updater + QLatin1String(" not found on PATH");
}

// The sender still gets "OK!": the payload is staged. Standard error and the status line say
// that nothing was started.
void tst_SystemdNotify::updaterNotStarted()
{
    QFETCH(QByteArray, script);
    QFETCH(QString, standardError);
    QFETCH(QString, note);

    ServiceFixture::Setup setup;
    setup.options.captureStandardError = true;
    // With no updater directory configured, the service looks the updater up on PATH, and PATH
    // below puts UpdaterFolder first.
    setup.options.updaterDirectory.clear();
    setup.options.extraEnvironment.insert(QStringLiteral("PATH"),
                                          UpdaterFolder + QLatin1String(":/usr/bin:/bin"));
    QVERIFY2(start(setup), qPrintable(m_failure));
    // The "not on PATH" row passes a null QByteArray, so no file is written and the lookup finds
    // nothing.
    if (!script.isNull()) {
        QVERIFY(QDir().mkpath(UpdaterFolder));
        QFile updater(UpdaterFolder + QLatin1Char('/') + QLatin1String(Tav::UpdaterProgram));
        QVERIFY(updater.open(QIODevice::WriteOnly) && updater.write(script) == script.size());
        // Executable by its owner, but the #! line names an interpreter that does not exist, so
        // the program is found and still cannot be started.
        QVERIFY(updater.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner
                                       | QFileDevice::ExeOwner));
    }

    QCOMPARE(fixture.push(QtPackage::make(Identity, "payload")), QLatin1String(Tav::Status::Ok));
    const QString last
            = QLatin1String(Tav::Status::Ok) + QLatin1String(" (from 127.0.0.1); ") + note;
    QVERIFY2(notify.waitForStatus(exactly(Listening + QLatin1String("; last upload: ") + last)),
             qPrintable(notify.statuses().join(QLatin1String(" | "))));
    // The outcome with its note also appears as a status line of its own, not only inside the
    // Listening line.
    QVERIFY(notify.statuses().contains(last));
    QVERIFY(QTest::qWaitFor([&] { return !fixture.service().diagnosticLines().isEmpty(); }, 5000));
    // Standard error gets exactly one line, the one for the updater that was not started.
    QCOMPARE(fixture.service().diagnosticLines(), QStringList { standardError });

    // The note belongs to that upload only.
    QCOMPARE(fixture.push(QtPackage::make(QStringLiteral("B22\n"), "payload")),
             QLatin1String(Tav::Status::WrongInstrument));
    // The next upload's status carries no note, so the note did not carry over from the upload
    // before.
    QVERIFY2(notify.waitForStatus(exactly(Listening + QLatin1String("; last upload: ")
                                          + QLatin1String(Tav::Status::WrongInstrument)
                                          + QLatin1String(" (from 127.0.0.1)"))),
             qPrintable(notify.statuses().join(QLatin1String(" | "))));
}

TAV_SANDBOXED_TEST_MAIN(tst_SystemdNotify)
#include "tst_systemdnotify.moc"
