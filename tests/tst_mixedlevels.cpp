// SPDX-FileCopyrightText: 2026 The tavServer developers
// SPDX-License-Identifier: Apache-2.0
// End to end: packages whose blocks come from different levels and compressors, ISA-L's and
// zlib's, as an adaptive push makes them, installed by the real tavServer.
#include "lib/compressionlevel.h"
#include "lib/packagewriter.h"
#include "lib/paralleldeflater.h"
#include "lib/tavconstants.h"
#include "tests/support/sandbox.h"
#include "tests/support/servicefixture.h"
#include "tests/support/testfiles.h"
#include "tests/support/testidentity.h"

#include <QBuffer>
#include <QTest>

Q_DECLARE_METATYPE(Tav::CompressionLevel)

class tst_MixedLevels : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void serviceInstallsMixedStreams_data();
    void serviceInstallsMixedStreams();

private:
    ServiceFixture fixture;
};

void tst_MixedLevels::init()
{
    TAV_REQUIRE_SANDBOX();
}

void tst_MixedLevels::serviceInstallsMixedStreams_data()
{
    QTest::addColumn<QVector<Tav::CompressionLevel>>("levels");
    QTest::addColumn<int>("payloadSize");
    QTest::addColumn<int>("jobs");

    // Each step after each of its neighbours, and the ladder's ends side by side.
    QVector<Tav::CompressionLevel> upAndDown(Tav::levelLadder().begin(), Tav::levelLadder().end());
    for (int i = upAndDown.size() - 2; i > 0; --i)
        upAndDown.append(upAndDown.at(i));
    const QVector<Tav::CompressionLevel> ends { Tav::levelLadder().front(),
                                                Tav::levelLadder().back() };
    const int block = Tav::ParallelDeflater::DefaultBlockSize;
    const struct
    {
        const char *name;
        int size;
    } sizes[] = {
        { "empty payload", 0 },
        { "one byte", 1 },
        { "payload one byte short of a block", block - 1 },
        { "payload one byte over a block", block + 1 },
        { "payload of many blocks", 5 * 1024 * 1024 + 3 },
    };
    // Every size with each mix; the jobs take turns, since the service reads one stream whatever
    // number of threads made it (tst_packagewriter decodes every combination with Qt).
    const int jobsInTurn[] = { 1, 2, 4 };
    int row = 0;
    for (const auto &mix : { std::make_pair("up and down the ladder", upAndDown),
                             std::make_pair("the ladder's ends in turn", ends) }) {
        for (const auto &size : sizes) {
            const int jobs = jobsInTurn[row++ % 3];
            QTest::newRow(qPrintable(QStringLiteral("%1, %2, %3 job%4")
                                             .arg(QLatin1String(mix.first))
                                             .arg(QLatin1String(size.name))
                                             .arg(jobs)
                                             .arg(QLatin1String(jobs == 1 ? "" : "s"))))
                    << mix.second << size.size << jobs;
        }
    }
}

void tst_MixedLevels::serviceInstallsMixedStreams()
{
    QFETCH(QVector<Tav::CompressionLevel>, levels);
    QFETCH(int, payloadSize);
    QFETCH(int, jobs);
    QVERIFY2(fixture.start(), qPrintable(fixture.failure()));
    const QByteArray payload = firmwareLike(payloadSize, 11);
    const QString path = QStringLiteral("/mnt/payload");
    QVERIFY(writeFile(path, payload));

    Tav::PackageWriter writer(levels.first(), jobs);
    writer.setLevelChooser([levels, next = 0]() mutable { return levels[next++ % levels.size()]; });
    QVERIFY2(writer.open(Identity, path), qPrintable(writer.errorString()));
    QByteArray package;
    QBuffer buffer(&package);
    buffer.open(QIODevice::WriteOnly);
    QVERIFY2(writer.writeTo(buffer), qPrintable(writer.errorString()));

    QCOMPARE(fixture.push(package), QLatin1String(Tav::Status::Ok));
    QCOMPARE(readFile(QLatin1String(Tav::StagingFilePath)), payload);
}

TAV_SANDBOXED_TEST_MAIN(tst_MixedLevels)
#include "tst_mixedlevels.moc"
