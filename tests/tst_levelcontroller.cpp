// SPDX-FileCopyrightText: 2026 The tavServer developers
// SPDX-License-Identifier: Apache-2.0
// --level auto's choice of each block's level, from what the hosts of a push report: which way it
// moves along the ladder, that it moves one step at a time and stays on the ladder, and that a
// fleet follows its fastest host.
#include "push/levelcontroller.h"

#include <QTest>
#include <QThread>

#include <algorithm>

namespace {

constexpr qint64 MiB = 1024 * 1024;
// As with two jobs.
constexpr int BlocksInFlight = 4;

struct Report
{
    int host;
    qint64 offset;
    qint64 queued;
    bool finished = false;
    // Reported before, this long before and having taken this much less: the host's intake.
    int earlierMs = 0;
    qint64 takenSince = 0;
};

} // namespace

Q_DECLARE_METATYPE(QVector<Report>)

class tst_LevelController : public QObject
{
    Q_OBJECT

private slots:
    void movesWithWhatHoldsThePushBack_data();
    void movesWithWhatHoldsThePushBack();
    void staysOnTheLadderOneStepAtATime();
    void storedBlocksOnlyWhenTheFastestCompressorFallsBehind();
};

void tst_LevelController::movesWithWhatHoldsThePushBack_data()
{
    QTest::addColumn<qint64>("produced");
    QTest::addColumn<QVector<Report>>("reports");
    // -1 faster, 0 held, 1 denser.
    QTest::addColumn<int>("move");

    QTest::newRow("no host takes bytes yet: held") << 8 * MiB << QVector<Report> {} << 0;
    QTest::newRow("the host has nothing queued: it waits for the compressor, faster")
            << 8 * MiB << QVector<Report> { { 0, 8 * MiB, 0 } } << -1;
    QTest::newRow("the host's queue is full and the spool far ahead: the link holds it, denser")
            << 64 * MiB << QVector<Report> { { 0, 10 * MiB, 8 * MiB } } << 1;
    QTest::newRow("the host's queue neither empty nor full: held")
            << 10 * MiB << QVector<Report> { { 0, 10 * MiB, MiB / 2 + MiB / 4 } } << 0;
    // 8 MiB ahead is six seconds of a slow link, a twentieth of one at 160 MiB/s.
    QTest::newRow("the spool 8 MiB ahead of a host that takes 160 MiB/s: held")
            << 64 * MiB << QVector<Report> { { 0, 58 * MiB, 2 * MiB, false, 100, 16 * MiB } } << 0;
    QTest::newRow("the spool 8 MiB ahead of a host that takes 1.3 MiB/s: denser")
            << 64 * MiB << QVector<Report> { { 0, 58 * MiB, 2 * MiB, false, 100, MiB / 8 } } << 1;
    QTest::newRow("a fleet follows its fastest host, which waits, not the slow one")
            << 64 * MiB << QVector<Report> { { 0, 10 * MiB, 8 * MiB }, { 1, 64 * MiB, 0 } } << -1;
    QTest::newRow("the fastest host is the one that has taken most, not been given most")
            << 64 * MiB << QVector<Report> { { 0, 64 * MiB, 60 * MiB }, { 1, 20 * MiB, 0 } } << -1;
    QTest::newRow("a finished host no longer leads: the one still taking decides")
            << 64 * MiB << QVector<Report> { { 0, 10 * MiB, 8 * MiB }, { 1, 64 * MiB, 0, true } }
            << 1;
}

void tst_LevelController::movesWithWhatHoldsThePushBack()
{
    QFETCH(qint64, produced);
    QFETCH(QVector<Report>, reports);
    QFETCH(int, move);
    const std::vector<Tav::CompressionLevel> ladder = Tav::levelLadder();
    Tav::Push::LevelController controller([produced] { return produced; }, BlocksInFlight, ladder);
    for (const Report &report : qAsConst(reports)) {
        if (report.earlierMs > 0) {
            // An intake is bytes over time: the time has to pass.
            controller.hostFed(report.host, report.offset - report.takenSince, report.queued);
            QThread::msleep(ulong(report.earlierMs));
        }
        controller.hostFed(report.host, report.offset, report.queued);
        if (report.finished)
            controller.hostFinished(report.host);
    }
    const int middle = Tav::Push::LevelController::firstStep(ladder);
    QCOMPARE(controller.next(), ladder[size_t(middle + move)]);
    // And so on while nothing changes: faster at each block, denser again once the blocks in
    // flight at the level before are made.
    const int held = move > 0 ? BlocksInFlight : 0;
    for (int block = 0; block < held; ++block)
        QCOMPARE(controller.next(), ladder[size_t(middle + move)]);
    QCOMPARE(controller.next(), ladder[size_t(middle + 2 * move)]);
}

void tst_LevelController::staysOnTheLadderOneStepAtATime()
{
    qint64 produced = 0;
    const std::vector<Tav::CompressionLevel> ladder = Tav::levelLadder();
    Tav::Push::LevelController controller([&produced] { return produced; }, BlocksInFlight, ladder);
    auto stepOf = [&ladder](const Tav::CompressionLevel &level) {
        return int(std::find(ladder.begin(), ladder.end(), level) - ladder.begin());
    };
    int step = Tav::Push::LevelController::firstStep(ladder);
    // A link that is slow for a while, then fast, then slow again: the level runs into each end
    // of the ladder and stays there.
    for (const bool slowLink : { true, false, true }) {
        for (int block = 0; block < (BlocksInFlight + 2) * int(ladder.size()); ++block) {
            produced += MiB;
            // Slow: half of all it was given still queued. Fast: nothing.
            controller.hostFed(0, produced, slowLink ? produced / 2 : qint64(0));
            const int next = stepOf(controller.next());
            QVERIFY2(next < int(ladder.size()), "a level off the ladder");
            QVERIFY2(qAbs(next - step) <= 1,
                     qPrintable(QStringLiteral("from step %1 to %2").arg(step).arg(next)));
            step = next;
        }
        QCOMPARE(step, slowLink ? int(ladder.size()) - 1 : 0);
    }
    QVERIFY2(controller.summary().startsWith(ladder.front().name() + QLatin1String(": ")),
             qPrintable(controller.summary()));
}

// While the host waits, the blocks get faster down to the fastest compressor, and to stored
// blocks only if it still waits once the blocks in flight at that level are made: not for the
// blocks a push's start waits for.
void tst_LevelController::storedBlocksOnlyWhenTheFastestCompressorFallsBehind()
{
    const std::vector<Tav::CompressionLevel> ladder = Tav::levelLadder();
    QCOMPARE(ladder.front(), Tav::CompressionLevel::zlib(0));
    const qint64 produced = 64 * MiB;
    Tav::Push::LevelController controller([produced] { return produced; }, BlocksInFlight, ladder);
    controller.hostFed(0, produced, 0);
    const int first = Tav::Push::LevelController::firstStep(ladder);
    QVERIFY(first > 1);
    for (int step = first - 1; step >= 1; --step)
        QCOMPARE(controller.next(), ladder[size_t(step)]);
    for (int block = 1; block <= BlocksInFlight; ++block)
        QCOMPARE(controller.next(), ladder[1]);
    QCOMPARE(controller.next(), ladder[0]);
}

QTEST_GUILESS_MAIN(tst_LevelController)
#include "tst_levelcontroller.moc"
