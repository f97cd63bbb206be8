// SPDX-FileCopyrightText: 2026 The tavServer developers
// SPDX-License-Identifier: Apache-2.0
// The sender's status socket under a flood: a fixture fills the receive queue while the loop is
// held, each drain is cut short, a slot runs a nested event loop; every datagram must still come
// out, in order, and none re-enter a slot that is still handling the one before.
#include "lib/tavconstants.h"
#include "push/internal/statusreceiver.h"
#include "tests/support/sandbox.h"

#include <QCoreApplication>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <QUdpSocket>

#include <chrono>

using Tav::Push::StatusReceiver;

namespace {

// What the receiver handed on, and whether it ever did so from within a slot still running.
struct Heard
{
    QStringList texts;
    QList<QHostAddress> sources;
    QList<quint16> ports;
    int depth = 0;
    bool reentered = false;
};

QString statusText(int index)
{
    return QStringLiteral("Updating... %1").arg(index);
}

// Sends statuses from..to-1 to this machine's status port, all at once, as a fleet answers.
bool flood(QUdpSocket &sender, int from, int to)
{
    for (int i = from; i < to; ++i) {
        if (sender.writeDatagram(statusText(i).toLatin1(), QHostAddress(QHostAddress::LocalHost),
                                 Tav::StatusPort)
            < 0)
            return false;
    }
    return true;
}

} // namespace

class tst_StatusReceiver : public QObject
{
    Q_OBJECT

private slots:
    void init();

    void floodIsReadToTheEnd_data();
    void floodIsReadToTheEnd();
    void statusFromEitherFamily_data();
    void statusFromEitherFamily();
};

void tst_StatusReceiver::init()
{
    TAV_REQUIRE_SANDBOX();
}

void tst_StatusReceiver::floodIsReadToTheEnd_data()
{
    QTest::addColumn<int>("drainMs"); // -1: the receiver's own
    QTest::addColumn<int>("queued"); // sent before the loop runs
    QTest::addColumn<int>("duringSlot"); // sent while a slot holds the loop
    QTest::addColumn<bool>("nestedLoop"); // that slot runs the loop within itself
    QTest::addColumn<int>("holdMs"); // and then holds it this long

    QTest::newRow("every drain cut after one datagram") << 0 << 400 << 0 << false << 0;
    QTest::newRow("more arrive while a slot holds the loop") << 0 << 20 << 380 << false << 0;
    QTest::newRow("a slot runs a nested event loop") << 0 << 20 << 380 << true << 0;
    QTest::newRow("the receiver's own drain, a long flood") << -1 << 2000 << 0 << false << 0;
    // Longer than a drain may last: the drain ends with the rest of the flood still queued.
    QTest::newRow("the receiver's own drain, a slot slower than it with a nested loop")
            << -1 << 20 << 380 << true << 30;
}

void tst_StatusReceiver::floodIsReadToTheEnd()
{
    QFETCH(int, drainMs);
    QFETCH(int, queued);
    QFETCH(int, duringSlot);
    QFETCH(bool, nestedLoop);
    QFETCH(int, holdMs);
    const int total = queued + duringSlot;

    StatusReceiver receiver;
    QVERIFY2(receiver.bind(), qPrintable(receiver.errorString()));
    qint64 wanted = 0;
    qint64 granted = 0;
    receiver.reserveFor(total, &wanted, &granted);
    QVERIFY2(granted >= wanted, "the receive queue cannot hold the flood: the test needs root");
    if (drainMs >= 0)
        receiver.setLongestDrain(std::chrono::milliseconds(drainMs));

    QUdpSocket sender;
    Heard heard;
    connect(&receiver, &StatusReceiver::statusReceived, this,
            [&](const QHostAddress &from, quint16 port, const QString &text) {
                heard.reentered = heard.reentered || heard.depth > 0;
                ++heard.depth;
                heard.texts.append(text);
                heard.sources.append(from);
                heard.ports.append(port);
                if (heard.texts.size() == 1) {
                    QVERIFY(flood(sender, queued, total));
                    if (nestedLoop) {
                        for (int i = 0; i < 5; ++i)
                            QCoreApplication::processEvents();
                    }
                    QThread::msleep(ulong(holdMs));
                }
                --heard.depth;
            });
    // Whether the loop had its turns while the flood was drained.
    int heardWhenTimerRan = -1;
    QTimer::singleShot(0, this, [&] { heardWhenTimerRan = heard.texts.size(); });

    QVERIFY(flood(sender, 0, queued));
    QTRY_COMPARE_WITH_TIMEOUT(heard.texts.size(), total, 20000);

    QStringList expected;
    for (int i = 0; i < total; ++i)
        expected.append(statusText(i));
    QCOMPARE(heard.texts, expected);
    QVERIFY2(!heard.reentered, "a status was handed on from within the slot of the one before");
    QCOMPARE(heard.sources.count(QHostAddress(QHostAddress::LocalHost)), total);
    QCOMPARE(heard.ports.count(sender.localPort()), total);
    if (drainMs == 0)
        QVERIFY2(heardWhenTimerRan >= 0 && heardWhenTimerRan < total,
                 qPrintable(QStringLiteral("the timer ran after %1 of %2 statuses")
                                    .arg(heardWhenTimerRan)
                                    .arg(total)));
}

void tst_StatusReceiver::statusFromEitherFamily_data()
{
    QTest::addColumn<QString>("sourceText");

    QTest::newRow("IPv4") << QStringLiteral("127.0.0.1");
    QTest::newRow("IPv6") << QStringLiteral("::1");
}

void tst_StatusReceiver::statusFromEitherFamily()
{
    QFETCH(QString, sourceText);
    const QHostAddress source(sourceText);

    StatusReceiver receiver;
    QVERIFY2(receiver.bind(), qPrintable(receiver.errorString()));
    Heard heard;
    connect(&receiver, &StatusReceiver::statusReceived, this,
            [&](const QHostAddress &from, quint16 port, const QString &text) {
                heard.texts.append(text);
                heard.sources.append(from);
                heard.ports.append(port);
            });

    QUdpSocket sender;
    QVERIFY2(sender.bind(source), qPrintable(sender.errorString()));
    QCOMPARE(sender.writeDatagram("Updating...\x1b[2J", source, Tav::StatusPort), qint64(15));
    QTRY_COMPARE_WITH_TIMEOUT(heard.texts.size(), 1, 10000);
    QCOMPARE(heard.sources.first(), source);
    QCOMPARE(heard.ports.first(), sender.localPort());
    // Nothing an instrument sends reaches a terminal raw.
    QVERIFY2(!heard.texts.first().contains(QChar(0x1b)), qPrintable(heard.texts.first()));
    QVERIFY2(heard.texts.first().startsWith(QLatin1String("Updating...")),
             qPrintable(heard.texts.first()));
}

TAV_SANDBOXED_TEST_MAIN(tst_StatusReceiver)

#include "tst_statusreceiver.moc"
