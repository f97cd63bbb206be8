// SPDX-FileCopyrightText: 2026 The tavServer developers
// SPDX-License-Identifier: Apache-2.0
// --level auto's model, fed made-up measurements on a clock of the test's own: each level's time
// and size per block, the hosts' intake, the workers. It checks the step or the mix of two
// neighbouring steps chosen, that the blocks follow the mix, and that a fleet follows its
// fastest host.
#include "push/levelcontroller.h"

#include <QTest>

namespace {

constexpr qint64 MiB = 1024 * 1024;
constexpr int Block = 256 * 1024;
constexpr int Workers = 2;

using Tav::CompressionLevel;

// Stored, a fast step, a middle one and a dense one, with figures easy to reckon with: seconds
// per block on one worker and bytes out per block.
const std::vector<CompressionLevel> Ladder { CompressionLevel::zlib(0), CompressionLevel::isal(1),
                                             CompressionLevel::zlib(6), CompressionLevel::zlib(9) };
const double BlockSeconds[] = { 0.0002, 0.002, 0.02, 0.08 };
const int BlockOutput[] = { Block, Block / 2, Block * 2 / 5, Block * 3 / 8 };

// Output per second of the workers at a step: what a link of that intake keeps pace with.
double outputRate(int step)
{
    return Workers * BlockOutput[step] / BlockSeconds[step];
}

struct Fixture
{
    qint64 ms = 1000;
    qint64 produced = 0;
    Tav::Push::LevelController controller { [this] { return produced; }, Workers, Ladder,
                                            [this] { return ms; } };

    void measureEveryStep()
    {
        for (size_t step = 0; step < Ladder.size(); ++step)
            controller.blockMade({ Ladder[step], Block, BlockOutput[step], BlockSeconds[step] });
    }
    // The host takes `rate` bytes a second for `forMs`, looked at every 10 ms, with `queued`
    // still waiting in its sockets; the spool holds `ahead` beyond what it has taken.
    void take(int host, double rate, qint64 queued, qint64 ahead, int forMs = 200, qint64 start = 0)
    {
        qint64 taken = start;
        for (int t = 0; t <= forMs; t += 10) {
            taken = start + qint64(rate * t / 1000.0);
            controller.hostFed(host, taken + queued, queued);
            ms += 10;
        }
        produced = qMax(produced, taken + ahead);
    }
};

} // namespace

class tst_LevelController : public QObject
{
    Q_OBJECT

private slots:
    void fastUntilTheIntakeIsKnown();
    void waitingForTheFirstBlocksSaysNothingOfTheLink();
    void choosesTheMixThatKeepsPaceWithTheLink_data();
    void choosesTheMixThatKeepsPaceWithTheLink();
    void blocksFollowTheMix();
    void aLeadInTheSpoolBuysDenserBlocks();
    void aFleetFollowsItsFastestHost();
    void unmeasuredStepsAreSampledOneBlockAtATime();
};

void tst_LevelController::fastUntilTheIntakeIsKnown()
{
    Fixture f;
    f.measureEveryStep();
    const Tav::Push::LevelController::Choice choice = f.controller.choice();
    QVERIFY(!choice.intakeKnown);
    QCOMPARE(choice.faster, Tav::Push::LevelController::firstStep(Ladder));
    QCOMPARE(f.controller.next(), CompressionLevel::isal(1));
}

void tst_LevelController::waitingForTheFirstBlocksSaysNothingOfTheLink()
{
    // At the start the host takes the little the compressor has made and waits for more: that is
    // the compressor's pace, not the link's, and probing with stored blocks would send a slow link
    // more than twice the bytes. Once it has taken the first stretch and still waits, it can
    // take more than it gets.
    Fixture start;
    start.measureEveryStep();
    start.take(0, 1 * MiB, 0, 0);
    QCOMPARE(start.controller.choice().faster, Tav::Push::LevelController::firstStep(Ladder));
    QCOMPARE(start.controller.next(), CompressionLevel::isal(1));

    Fixture later;
    later.measureEveryStep();
    later.take(0, 1 * MiB, 0, 0, 200, 2 * MiB);
    QCOMPARE(later.controller.choice().faster, 0);
}

void tst_LevelController::choosesTheMixThatKeepsPaceWithTheLink_data()
{
    QTest::addColumn<double>("intake");
    QTest::addColumn<qint64>("queued");
    QTest::addColumn<int>("faster");
    QTest::addColumn<int>("denser");

    QTest::newRow("a link slower than the densest step's output: the densest alone")
            << outputRate(3) / 4 << 2 * MiB << 3 << 3;
    QTest::newRow("a link between the middle and the dense step: a mix of the two")
            << (outputRate(2) + outputRate(3)) / 2 << 2 * MiB << 2 << 3;
    QTest::newRow("a link between the fast and the middle step: a mix of those")
            << (outputRate(1) + outputRate(2)) / 2 << 2 * MiB << 1 << 2;
    // The host takes all it gets, as fast as the fast step makes it: it could take more.
    QTest::newRow("a host that waits for the fast step: stored blocks join in")
            << outputRate(1) << qint64(0) << 0 << 1;
}

void tst_LevelController::choosesTheMixThatKeepsPaceWithTheLink()
{
    QFETCH(double, intake);
    QFETCH(qint64, queued);
    QFETCH(int, faster);
    QFETCH(int, denser);
    Fixture f;
    f.measureEveryStep();
    f.take(0, intake, queued, queued);
    const Tav::Push::LevelController::Choice choice = f.controller.choice();
    QVERIFY(choice.intakeKnown);
    QCOMPARE(choice.faster, faster);
    QCOMPARE(choice.denser, denser);
    if (faster == denser || queued == 0)
        return;
    // The mix's output rate is the intake: time and bytes per input byte, mixed in proportion.
    const double share = choice.denserShare;
    const double seconds = (1 - share) * BlockSeconds[faster] + share * BlockSeconds[denser];
    const double bytes = (1 - share) * BlockOutput[faster] + share * BlockOutput[denser];
    QVERIFY2(qAbs(Workers * bytes / seconds / intake - 1.0) < 0.05,
             qPrintable(QStringLiteral("share %1: %2 B/s for an intake of %3")
                                .arg(share)
                                .arg(Workers * bytes / seconds)
                                .arg(intake)));
}

void tst_LevelController::blocksFollowTheMix()
{
    Fixture f;
    f.measureEveryStep();
    f.take(0, (outputRate(2) + 2 * outputRate(3)) / 3, 2 * MiB, 2 * MiB);
    const Tav::Push::LevelController::Choice choice = f.controller.choice();
    QCOMPARE(choice.faster, 2);
    QVERIFY2(choice.denserShare > 0.1 && choice.denserShare < 0.9,
             qPrintable(QString::number(choice.denserShare)));
    constexpr int Blocks = 100;
    int denser = 0;
    for (int i = 0; i < Blocks; ++i) {
        const CompressionLevel level = f.controller.next();
        QVERIFY(level == Ladder[2] || level == Ladder[3]);
        denser += level == Ladder[3] ? 1 : 0;
    }
    QVERIFY2(qAbs(denser - choice.denserShare * Blocks) <= 1.0,
             qPrintable(QStringLiteral("%1 of %2 blocks denser, share %3")
                                .arg(denser)
                                .arg(Blocks)
                                .arg(choice.denserShare)));
    QCOMPARE(f.controller.summary(),
             QStringLiteral("6: %1 blocks, 9: %2 blocks").arg(Blocks - denser).arg(denser));
}

void tst_LevelController::aLeadInTheSpoolBuysDenserBlocks()
{
    // The same link, with the spool just ahead of the host, or 12 MiB ahead with 31 MiB to make.
    const double intake = (outputRate(2) + outputRate(3)) / 2;
    Fixture near;
    near.measureEveryStep();
    near.controller.setPayloadSize(32 * MiB);
    near.take(0, intake, 2 * MiB, 2 * MiB);
    Fixture far;
    far.measureEveryStep();
    far.controller.setPayloadSize(32 * MiB);
    far.take(0, intake, 2 * MiB, 12 * MiB);
    const auto nearChoice = near.controller.choice();
    const auto farChoice = far.controller.choice();
    QVERIFY2(farChoice.faster + farChoice.denserShare > nearChoice.faster + nearChoice.denserShare,
             qPrintable(QStringLiteral("near: %1 + %2, far: %3 + %4")
                                .arg(nearChoice.faster)
                                .arg(nearChoice.denserShare)
                                .arg(farChoice.faster)
                                .arg(farChoice.denserShare)));
}

void tst_LevelController::aFleetFollowsItsFastestHost()
{
    // Host 0 has a link the dense step keeps pace with, host 1 one that only the fast step does.
    Fixture f;
    f.measureEveryStep();
    for (int t = 0; t <= 200; t += 10) {
        const qint64 slow = qint64(outputRate(3) / 2 * t / 1000);
        const qint64 fast = qint64(outputRate(1) * 0.9 * t / 1000);
        f.controller.hostFed(0, slow + 2 * MiB, 2 * MiB);
        f.controller.hostFed(1, 4 * MiB + fast + 2 * MiB, 2 * MiB);
        f.ms += 10;
    }
    f.produced = 12 * MiB;
    QCOMPARE(f.controller.choice().faster, 1);
    // Once the fast one is done, the slow one leads.
    f.controller.hostFinished(1);
    QCOMPARE(f.controller.choice().faster, 3);
}

void tst_LevelController::unmeasuredStepsAreSampledOneBlockAtATime()
{
    // Only the fast step measured: a slow link makes the model reach for the dense step, whose
    // figures are estimates; it gets one block until that block is made.
    Fixture f;
    f.controller.blockMade({ Ladder[1], Block, BlockOutput[1], BlockSeconds[1] });
    f.take(0, outputRate(3) / 100, 2 * MiB, 2 * MiB);
    QCOMPARE(f.controller.next(), Ladder[3]);
    QCOMPARE(f.controller.next(), Ladder[1]);
    QCOMPARE(f.controller.next(), Ladder[1]);
    f.controller.blockMade({ Ladder[3], Block, BlockOutput[3], BlockSeconds[3] });
    QCOMPARE(f.controller.next(), Ladder[3]);
    QCOMPARE(f.controller.next(), Ladder[3]);
}

QTEST_GUILESS_MAIN(tst_LevelController)
#include "tst_levelcontroller.moc"
