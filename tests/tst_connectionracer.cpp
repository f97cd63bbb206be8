// SPDX-FileCopyrightText: 2026 The tavServer developers
// SPDX-License-Identifier: Apache-2.0
// The connection racing of the push engine against real addresses of the test's own network
// namespace: one that answers, one that refuses, one with no route, one that never answers.
#include "push/internal/connectionracer.h"
#include "tests/support/blackhole.h"
#include "tests/support/sandbox.h"

#include <QElapsedTimer>
#include <QFile>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QtEndian>

#include <memory>

using Tav::Push::ConnectionRacer;
using Tav::Push::Outcome;
using Tav::Push::OutcomeFacts;

Q_DECLARE_METATYPE(Tav::Push::Outcome)
Q_DECLARE_METATYPE(Tav::Push::OutcomeFacts)

namespace {

// A port where nothing listens, on any address of the namespace.
constexpr quint16 ClosedPort = 24899;
// Routed nowhere in the test's namespace: a connection fails at once, "network unreachable".
const char *const NoRouteV4 = "10.99.0.1";
const char *const NoRouteV6 = "2001:db8:99::1";

QList<QHostAddress> addressesOf(const QStringList &texts)
{
    QList<QHostAddress> addresses;
    for (const QString &text : texts)
        addresses.append(QHostAddress(text));
    return addresses;
}

// This namespace's IPv4 connections to the address that are still trying (SYN sent, no answer).
int pendingConnectionsTo(const QHostAddress &address)
{
    QFile table(QStringLiteral("/proc/net/tcp"));
    if (!table.open(QIODevice::ReadOnly))
        return -1;
    // The kernel prints the address as the four bytes in network order, read as one number.
    const QString remote
            = QStringLiteral("%1:")
                      .arg(qToBigEndian(address.toIPv4Address()), 8, 16, QLatin1Char('0'))
                      .toUpper();
    int pending = 0;
    table.readLine();
    while (!table.atEnd()) {
        const QStringList fields
                = QString::fromLatin1(table.readLine()).split(QLatin1Char(' '), Qt::SkipEmptyParts);
        if (fields.size() > 3 && fields.at(2).startsWith(remote)
            && fields.at(3) == QLatin1String("02"))
            ++pending;
    }
    return pending;
}

} // namespace

class tst_ConnectionRacer : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void triesTheFamiliesInTurn_data();
    void triesTheFamiliesInTurn();
    void firstToConnectWins_data();
    void firstToConnectWins();
    void failsWithTheLastAddress_data();
    void failsWithTheLastAddress();
};

void tst_ConnectionRacer::initTestCase()
{
    qRegisterMetaType<QTcpSocket *>();
    qRegisterMetaType<Outcome>();
    qRegisterMetaType<OutcomeFacts>();
}

void tst_ConnectionRacer::init()
{
    TAV_REQUIRE_SANDBOX();
}

void tst_ConnectionRacer::triesTheFamiliesInTurn_data()
{
    QTest::addColumn<QStringList>("resolved");
    QTest::addColumn<QStringList>("tried");
    const QString v6a = QStringLiteral("2001:db8::a");
    const QString v6b = QStringLiteral("2001:db8::b");
    const QString v6c = QStringLiteral("2001:db8::c");
    const QString v4a = QStringLiteral("192.0.2.10");
    const QString v4b = QStringLiteral("192.0.2.11");
    QTest::newRow("none") << QStringList() << QStringList();
    QTest::newRow("one family keeps its order")
            << QStringList { v4b, v4a } << QStringList { v4b, v4a };
    QTest::newRow("IPv6 first, then IPv4 between them")
            << QStringList { v6a, v6b, v4a, v4b } << QStringList { v6a, v4a, v6b, v4b };
    QTest::newRow("IPv4 first leads")
            << QStringList { v4a, v6a, v6b } << QStringList { v4a, v6a, v6b };
    QTest::newRow("the longer family's rest at the end")
            << QStringList { v6a, v4a, v6b, v6c } << QStringList { v6a, v4a, v6b, v6c };
}

void tst_ConnectionRacer::triesTheFamiliesInTurn()
{
    QFETCH(QStringList, resolved);
    QFETCH(QStringList, tried);
    QCOMPARE(ConnectionRacer::interleaved(addressesOf(resolved)), addressesOf(tried));
}

void tst_ConnectionRacer::firstToConnectWins_data()
{
    QTest::addColumn<bool>("hangingFirst");
    // It wins once its head start is over, for the first address was never refused.
    QTest::newRow("the first address hangs, the second answers") << true;
    // Past the head start the second address would have had, it is never tried.
    QTest::newRow("the first address answers, the second would hang") << false;
}

void tst_ConnectionRacer::firstToConnectWins()
{
    QFETCH(bool, hangingFirst);
    Blackhole blackhole;
    QString error;
    QVERIFY2(blackhole.start(&error), qPrintable(error));
    QTcpServer server;
    QVERIFY2(server.listen(QHostAddress::LocalHost), qPrintable(server.errorString()));

    ConnectionRacer racer;
    QSignalSpy connected(&racer, &ConnectionRacer::connected);
    QSignalSpy failed(&racer, &ConnectionRacer::failed);
    const QHostAddress hanging(Blackhole::address());
    const QHostAddress answering(QHostAddress::LocalHost);
    QElapsedTimer elapsed;
    elapsed.start();
    racer.start(hangingFirst ? QList<QHostAddress> { hanging, answering }
                             : QList<QHostAddress> { answering, hanging },
                server.serverPort(), std::chrono::seconds(30));
    // The first address is tried at once, alone.
    QCOMPARE(pendingConnectionsTo(hanging), hangingFirst ? 1 : 0);

    QVERIFY2(connected.wait(10000), "no address won");
    if (hangingFirst) {
        // A timer may fire up to 5 % early.
        QVERIFY2(elapsed.elapsed() >= ConnectionRacer::AttemptDelay.count() * 9 / 10,
                 qPrintable(QString::number(elapsed.elapsed())));
    }
    std::unique_ptr<QTcpSocket> winner(connected.at(0).at(0).value<QTcpSocket *>());
    QVERIFY(winner);
    QCOMPARE(winner->parent(), nullptr);
    QCOMPARE(winner->state(), QAbstractSocket::ConnectedState);
    QCOMPARE(winner->peerAddress(), answering);
    QCOMPARE(winner->peerPort(), server.serverPort());
    QVERIFY(server.hasPendingConnections() || server.waitForNewConnection(5000));
    QVERIFY(server.nextPendingConnection());
    QVERIFY(!server.hasPendingConnections());

    // The attempt that still hung is closed with the race, not left to time out, and nothing
    // more comes from a race that is over.
    QTest::qWait(2 * int(ConnectionRacer::AttemptDelay.count()));
    QCOMPARE(pendingConnectionsTo(hanging), 0);
    QCOMPARE(connected.size(), 1);
    QCOMPARE(failed.size(), 0);
    // The winner is the caller's: it outlives the race.
    QCOMPARE(winner->state(), QAbstractSocket::ConnectedState);
}

void tst_ConnectionRacer::failsWithTheLastAddress_data()
{
    QTest::addColumn<QStringList>("addresses");
    QTest::addColumn<int>("timeout");
    QTest::addColumn<Outcome>("outcome");
    QTest::addColumn<QString>("address");
    QTest::addColumn<QString>("detail");
    QTest::addColumn<int>("secondsWaited");

    const QString v4 = QStringLiteral("127.0.0.1");
    const QString v6 = QStringLiteral("::1");
    const QString noRoute4 = QLatin1String(NoRouteV4);
    const QString noRoute6 = QLatin1String(NoRouteV6);
    const QString hanging = Blackhole::address();
    QTest::newRow("every address refused")
            << QStringList { v4, v6 } << 30 << Outcome::Refused << v6 << QString() << 0;
    // A machine where no service listens says more than an address that cannot be reached.
    QTest::newRow("refused, then no route")
            << QStringList { v6, noRoute4 } << 30 << Outcome::Refused << noRoute4 << QString() << 0;
    QTest::newRow("no route for either family")
            << QStringList { noRoute6, noRoute4 } << 30 << Outcome::Unreachable << noRoute4
            << QStringLiteral("network unreachable") << 0;
    QTest::newRow("no route, then no answer in time")
            << QStringList { noRoute4, hanging } << 2 << Outcome::Unreachable << noRoute4
            << QString() << 2;
    QTest::newRow("no address at all")
            << QStringList() << 1 << Outcome::Unreachable << QString() << QString() << 1;
}

void tst_ConnectionRacer::failsWithTheLastAddress()
{
    QFETCH(QStringList, addresses);
    QFETCH(int, timeout);
    QFETCH(Outcome, outcome);
    QFETCH(QString, address);
    QFETCH(QString, detail);
    QFETCH(int, secondsWaited);
    Blackhole blackhole;
    QString error;
    QVERIFY2(blackhole.start(&error), qPrintable(error));

    ConnectionRacer racer;
    QSignalSpy connected(&racer, &ConnectionRacer::connected);
    QSignalSpy failed(&racer, &ConnectionRacer::failed);
    QElapsedTimer elapsed;
    elapsed.start();
    racer.start(addressesOf(addresses), ClosedPort, std::chrono::seconds(timeout));
    // Where no address can be tried at all, the race ends before start() returns.
    QVERIFY2(!failed.isEmpty() || failed.wait(timeout * 1000 + 10000), "the race never ended");
    if (secondsWaited > 0)
        QVERIFY2(elapsed.elapsed() >= secondsWaited * 900,
                 qPrintable(QString::number(elapsed.elapsed())));
    QCOMPARE(failed.at(0).at(0).value<Outcome>(), outcome);
    const auto facts = failed.at(0).at(1).value<OutcomeFacts>();
    QCOMPARE(facts.address, address);
    QCOMPARE(facts.detail, detail);
    QCOMPARE(facts.secondsWaited, secondsWaited);
    QCOMPARE(facts.bytesTaken, qint64(0));
    QCOMPARE(pendingConnectionsTo(QHostAddress(Blackhole::address())), 0);
    QCOMPARE(connected.size(), 0);
    QCOMPARE(failed.size(), 1);
}

TAV_SANDBOXED_TEST_MAIN(tst_ConnectionRacer)
#include "tst_connectionracer.moc"
