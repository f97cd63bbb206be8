// SPDX-FileCopyrightText: 2026 The tavServer developers
// SPDX-License-Identifier: Apache-2.0
// tavSend's --level: the fixed levels, zlib's and ISA-L's, and auto, which follows the link: a
// stand-in instrument that takes the package fast and then slowly gets fast blocks, then denser
// ones, as the levels the push logs for each block show.
#include "lib/compressionlevel.h"
#include "lib/tavconstants.h"
#include "tests/support/namespacedinstrument.h"
#include "tests/support/sandbox.h"
#include "tests/support/serviceprocess.h"
#include "tests/support/tavsendrun.h"
#include "tests/support/testfiles.h"
#include "tests/support/testidentity.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTest>

#include <algorithm>
#include <cstring>

namespace {

// Machine-code-like bytes: words from a small vocabulary in random order, which each level
// compresses to a size and at a speed of its own (about 2.5 to 1).
QByteArray codeLike(int size, quint32 seed)
{
    QRandomGenerator random(seed);
    QVector<quint32> vocabulary(600);
    for (quint32 &word : vocabulary)
        word = random.generate() & 0x0fff0f3f;
    QByteArray bytes(size, Qt::Uninitialized);
    for (int at = 0; at + 4 <= size; at += 4) {
        const quint32 word = vocabulary.at(int(random.bounded(quint32(vocabulary.size()))));
        std::memcpy(bytes.data() + at, &word, 4);
    }
    return bytes;
}

// The step of the ladder each block was made at, in order, from the push's level log.
QVector<int> blockSteps(const QString &log, QString *unknown)
{
    QStringList names;
    for (const Tav::CompressionLevel &level : Tav::levelLadder())
        names.append(level.name());
    QVector<int> steps;
    const QRegularExpression line(QStringLiteral("block \\d+: level (\\S+),"));
    for (auto match = line.globalMatch(log); match.hasNext();) {
        const QString name = match.next().captured(1);
        const int step = int(names.indexOf(name));
        if (step < 0)
            *unknown = name;
        steps.append(step);
    }
    return steps;
}

} // namespace

class tst_TavSendLevel : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void fixedLevels_data();
    void fixedLevels();
    void autoFollowsTheLink();
};

void tst_TavSendLevel::init()
{
    TAV_REQUIRE_SANDBOX();
    QVERIFY(QDir().mkpath(SenderDir));
}

void tst_TavSendLevel::cleanup()
{
    qunsetenv("QT_LOGGING_RULES");
}

void tst_TavSendLevel::fixedLevels_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("error");

    const QString payload = senderFile(QStringLiteral("fw.bin"));
    const QString package = senderFile(QStringLiteral("fw.tav"));
    const QStringList pack { QStringLiteral("pack"), payload, package, QStringLiteral("--level") };
    // A build without ISA-L makes its levels with zlib's level 1, and says so.
    const QString fallback = Tav::isalDeflateAvailable()
            ? QString()
            : QStringLiteral("this build has no ISA-L: zlib's level 1 makes level isal2");
    QTest::newRow("an ISA-L level")
            << pack + QStringList { QStringLiteral("isal2") } << int(Ok) << fallback;
    QTest::newRow("an ISA-L level on one thread") << pack
                    + QStringList { QStringLiteral("isal2"), QStringLiteral("--jobs"),
                                    QStringLiteral("1") }
                                                  << int(Ok) << fallback;
    QTest::newRow("a zlib level") << pack + QStringList { QStringLiteral("9") } << int(Ok)
                                  << QString();
    QTest::newRow("no ISA-L level 4")
            << pack + QStringList { QStringLiteral("isal4") } << int(UsageError)
            << QStringLiteral("--level must be auto, 0 to 9 or isal0 to isal3, not \"isal4\"");
    QTest::newRow("no level in two digits") << pack + QStringList { QStringLiteral("09") }
                                            << int(UsageError) << QStringLiteral("--level must be");
    QTest::newRow("auto has no link to follow in pack")
            << pack + QStringList { QStringLiteral("auto") } << int(UsageError)
            << QStringLiteral("--level auto follows the link: it applies only to push");
}

void tst_TavSendLevel::fixedLevels()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, exitCode);
    QFETCH(QString, error);
    const QByteArray payload = codeLike(3 * 1024 * 1024 + 5, 3);
    QVERIFY(writeFile(senderFile(QStringLiteral("fw.bin")), payload));
    QFile::remove(senderFile(QStringLiteral("fw.tav")));

    const ToolRun run = runTavSend(arguments);
    QVERIFY2(run.finished, qPrintable(run.describe()));
    QVERIFY2(run.exitCode == exitCode, qPrintable(run.describe()));
    if (error.isEmpty())
        QVERIFY2(run.err.isEmpty(), qPrintable(run.describe()));
    else
        QVERIFY2(run.err.contains(error), qPrintable(run.describe()));
    if (exitCode != Ok)
        return;
    const QByteArray inner = qUncompress(readFile(senderFile(QStringLiteral("fw.tav"))));
    QVERIFY2(inner.contains(payload), "the package does not hold the payload");
}

void tst_TavSendLevel::autoFollowsTheLink()
{
    // Emulated, the compressor is slower than the stand-in's slow stretch, so the host waits for
    // it throughout and the level rightly stays fast (tst_levelcontroller runs on the target).
    if (!ServiceProcess::emulatorCommand().isEmpty())
        QSKIP("tavSend runs under the emulator: its compressor, not the link, is the slow end");
    // Fast for the first 8 MiB of the package, then slow: the compressor waits for the host,
    // then the host for the compressor, all while the package is still being made. One job and
    // a fast stretch this long, so that a compressor that got ahead while the connection was
    // made still falls behind in it.
    constexpr qint64 FastBytes = 8 * 1024 * 1024;
    constexpr int PayloadMiB = 48;
    // The slow stretch takes 4 MiB/s, or half of what this machine makes of the lower of the
    // ladder's two densest steps on one job where that is less (a busy machine, a sanitizer
    // build): there the host, not the compressor, is the slow end, however fast the machine. The
    // measured time holds tavSend's start too, so the margin is wider than half.
    const Tav::CompressionLevel &denseLevel = Tav::levelLadder().at(Tav::levelLadder().size() - 2);
    const QByteArray sample = codeLike(4 * 1024 * 1024, 7);
    QVERIFY(writeFile(senderFile(QStringLiteral("sample.bin")), sample));
    QElapsedTimer packing;
    packing.start();
    const ToolRun packed
            = runTavSend({ QStringLiteral("pack"), senderFile(QStringLiteral("sample.bin")),
                           senderFile(QStringLiteral("sample.tav")), QStringLiteral("--level"),
                           denseLevel.name(), QStringLiteral("--jobs"), QStringLiteral("1") });
    const qint64 packingMs = qMax<qint64>(packing.elapsed(), 1);
    QVERIFY2(packed.finished && packed.exitCode == Ok, qPrintable(packed.describe()));
    const qint64 denseRate
            = QFileInfo(senderFile(QStringLiteral("sample.tav"))).size() * 1000 / packingMs;
    const qint64 slowRate = qBound<qint64>(64 * 1024, denseRate / 2, 4 * 1024 * 1024);
    qInfo("level %s makes %lld KiB/s here: the slow stretch takes %lld KiB/s",
          qPrintable(denseLevel.name()), denseRate / 1024, slowRate / 1024);
    NamespacedInstrument instrument(31, identityFileBytes());
    instrument.setCommand({ QStringLiteral(TAV_FAKE_INSTRUMENT_PATH),
                            QStringLiteral("fast-then-slow"), QString::number(FastBytes),
                            QString::number(slowRate), Identity });
    QVERIFY2(instrument.start(), qPrintable(instrument.failure()));
    QVERIFY(writeFile(senderFile(QStringLiteral("fw.bin")), codeLike(PayloadMiB * 1024 * 1024, 5)));

    // The level of each block, as an integrator would see it.
    qputenv("QT_LOGGING_RULES", "tav.push.level=true");
    const ToolRun run
            = runTavSend({ QStringLiteral("push"), senderFile(QStringLiteral("fw.bin")),
                           instrument.address(), QStringLiteral("-i"), QStringLiteral("A17"),
                           QStringLiteral("--jobs"), QStringLiteral("1") },
                         240000);
    QVERIFY2(run.finished && run.exitCode == Ok, qPrintable(run.describe().right(3000)));
    // The stand-in judged the package as the service would.
    QVERIFY2(QTest::qWaitFor([&] { return instrument.readOutput().contains("finished"); }, 10000),
             instrument.readOutput().constData());
    QVERIFY2(instrument.readOutput().contains(QByteArray(" ") + Tav::Status::Ok),
             instrument.readOutput().constData());

    QString unknown;
    const QVector<int> steps = blockSteps(run.err, &unknown);
    QVERIFY2(unknown.isEmpty(), qPrintable(QLatin1String("a level off the ladder: ") + unknown));
    // The payload in blocks of 256 KiB, and the last one with the digest.
    QCOMPARE(steps.size(), PayloadMiB * 4 + 1);
    QString trace;
    for (int step : steps)
        trace += QString::number(step);
    // While the host takes all there is, the blocks stay below the ladder's middle for a stretch
    // (how fast depends on how busy the machine is).
    const int middle = int(Tav::levelLadder().size() / 2);
    const auto fastBlock = [middle](int step) { return step < middle; };
    int fastStretch = -1;
    for (int i = 0; fastStretch < 0 && i + 5 <= steps.size(); ++i) {
        if (std::all_of(steps.begin() + i, steps.begin() + i + 5, fastBlock))
            fastStretch = i;
    }
    QVERIFY2(fastStretch >= 0, qPrintable(trace));
    // Then the host falls behind and the blocks get dense: the ladder's two densest steps.
    const int dense = int(Tav::levelLadder().size()) - 2;
    const auto denser = std::find_if(steps.begin() + fastStretch, steps.end(),
                                     [dense](int step) { return step >= dense; });
    QVERIFY2(denser != steps.end(), qPrintable(trace));
    // The log says what the model saw and chose.
    QVERIFY2(run.err.contains(QLatin1String("intake "))
                     && run.err.contains(QLatin1String("next blocks: ")),
             qPrintable(run.err.right(3000)));
}

TAV_SANDBOXED_TEST_MAIN(tst_TavSendLevel)
#include "tst_tavsendlevel.moc"
