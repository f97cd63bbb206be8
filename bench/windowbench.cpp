// SPDX-FileCopyrightText: 2026 The tavServer developers
// SPDX-License-Identifier: Apache-2.0
// Benchmark of tavPush's engine against tavSend's: the same push through tavSend and through the
// window, one after the other, to a stand-in instrument in namespaces of its own that reads as
// fast as it is sent to; and the longest the window's event loop went unanswered during a large
// push. The window runs on the offscreen platform and is driven through its own controls. Prints a
// table.
//
// Usage: windowbench [--size MiB] [--stall MiB] [--runs N]
//   --size: the payload pushed through both (default 128)
//   --stall: the payload of the stall measure (default 1024)
//   --runs: pushes of each kind, the fastest kept (default 3)
#include "bench/firmwarelike.h"
#include "bench/processmeasure.h"
#include "push/identitychoice.h"
#include "tests/support/namespacedinstrument.h"
#include "tests/support/sandbox.h"
#include "tests/support/testidentity.h"
#include "tools/tavPush/instrumentmodel.h"
#include "tools/tavPush/mainwindow.h"
#include "tools/tavPush/packagechooser.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <cstdio>
#include <memory>

namespace {

constexpr qint64 MiB = 1024 * 1024;
// The beat the event loop is asked to keep during the push; a stall is a beat that came late.
constexpr int BeatMs = 5;
constexpr int PushTimeoutMs = 30 * 60 * 1000;

// The payload, of firmware-like bytes: the same block over and over past it, so that a large one
// costs no more memory than the block.
bool writePayload(const QString &path, qint64 size)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    const QByteArray block = firmwareLike(qMin<qint64>(size, 128 * MiB));
    for (qint64 written = 0; written < size; written += block.size()) {
        const qint64 want = qMin<qint64>(block.size(), size - written);
        if (file.write(block.constData(), want) != want)
            return false;
    }
    return true;
}

// A stand-in that reads everything of one push as fast as it comes, then answers "OK!"; each push
// gets one of its own.
std::unique_ptr<NamespacedInstrument> startStandIn()
{
    static int index = 0;
    ++index;
    auto instrument = std::make_unique<NamespacedInstrument>(index, identityFileBytes());
    instrument->setCommand({ QStringLiteral(TAV_FAKE_INSTRUMENT_PATH), QStringLiteral("slow"),
                             QStringLiteral("0"), Identity });
    if (!instrument->start()) {
        std::fprintf(stderr, "windowbench: %s\n", qPrintable(instrument->failure()));
        return nullptr;
    }
    return instrument;
}

struct WindowPush
{
    bool ok = false;
    double seconds = 0;
    // The longest gap between two beats of the event loop, in milliseconds, and when it ended.
    double longestBeatMs = 0;
    double longestBeatAt = 0;
    QString outcome;
};

// One push from a fresh window, as a user makes it: the file chosen, one instrument added with its
// identity, Push clicked; timed from the click to the end.
WindowPush pushThroughWindow(const QString &payload, const QString &host)
{
    WindowPush result;
    TavPush::MainWindow window;
    window.show();
    window.packageChooser()->setPath(payload);
    if (!QTest::qWaitFor(
                [&] {
                    return window.packageChooser()->kind()
                            == TavPush::PackageChooser::Kind::Payload;
                },
                60000)) {
        std::fprintf(stderr, "windowbench: the window did not take %s as a payload\n",
                     qPrintable(payload));
        return result;
    }
    // No row but this one, whatever the run before left.
    QList<int> rows;
    for (int row = 0; row < window.instruments()->rowCount(); ++row)
        rows.append(row);
    window.instruments()->removeInstruments(rows);
    window.instruments()->addInstrument(
            host,
            Tav::Push::IdentityChoice { Tav::Push::IdentityChoice::Form::Line,
                                        QStringLiteral("A17") });
    if (!window.pushButton()->isEnabled()) {
        std::fprintf(stderr, "windowbench: Push is not enabled\n");
        return result;
    }

    // The window's own event loop, as QApplication::exec() runs it: QTest::qWaitFor would sleep
    // between its rounds, and slow the push and count its own sleeps as stalls.
    QEventLoop loop;
    QElapsedTimer clock;
    qint64 lastBeat = 0;
    qint64 longest = 0;
    qint64 longestAt = 0;
    QTimer beat;
    beat.setTimerType(Qt::PreciseTimer);
    beat.setInterval(BeatMs);
    QObject::connect(&beat, &QTimer::timeout, [&] {
        const qint64 now = clock.nsecsElapsed();
        if (now - lastBeat > longest) {
            longest = now - lastBeat;
            longestAt = now;
        }
        lastBeat = now;
        if (!window.isPushing())
            loop.quit();
    });
    QTimer::singleShot(PushTimeoutMs, &loop, &QEventLoop::quit);
    clock.start();
    beat.start();
    window.pushButton()->click();
    loop.exec();
    const bool ended = !window.isPushing();
    result.seconds = double(clock.nsecsElapsed()) / 1e9;
    beat.stop();
    result.longestBeatMs = double(longest) / 1e6;
    result.longestBeatAt = double(longestAt) / 1e9;
    result.outcome = window.instruments()
                             ->index(0, TavPush::InstrumentModel::OutcomeColumn)
                             .data()
                             .toString();
    result.ok = ended && result.outcome.startsWith(QLatin1String("OK!"));
    window.close();
    return result;
}

double pushThroughTavSend(const QString &payload, const QString &host)
{
    const Measure run
            = measure({ QStringLiteral(TAV_SEND_PATH), QStringLiteral("push"), payload, host,
                        QStringLiteral("-i"), QStringLiteral("A17"), QStringLiteral("--quiet") });
    return run.exitCode == 0 ? run.seconds : -1;
}

void printRow(const char *run, qint64 payload, double seconds, const QString &note)
{
    std::printf("| %-30s | %8lld | %8.2f | %8.1f | %-46s |\n", run,
                static_cast<long long>(payload / MiB), seconds,
                seconds > 0 ? double(payload) / double(MiB) / seconds : 0.0, qPrintable(note));
}

} // namespace

int main(int argc, char *argv[])
{
    QString reason;
    if (!Sandbox::enter(&reason)) {
        std::fprintf(stderr, "windowbench: needs namespaces of its own: %s\n", qPrintable(reason));
        return 1;
    }
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    qint64 size = 128 * MiB;
    qint64 stallSize = 1024 * MiB;
    int runs = 3;
    const QStringList arguments = QCoreApplication::arguments();
    for (int i = 1; i + 1 < arguments.size(); i += 2) {
        if (arguments.at(i) == QLatin1String("--size")) {
            size = arguments.at(i + 1).toLongLong() * MiB;
        } else if (arguments.at(i) == QLatin1String("--stall")) {
            stallSize = arguments.at(i + 1).toLongLong() * MiB;
        } else if (arguments.at(i) == QLatin1String("--runs")) {
            runs = qMax(1, arguments.at(i + 1).toInt());
        } else {
            std::fprintf(stderr, "usage: windowbench [--size MiB] [--stall MiB] [--runs N]\n");
            return 2;
        }
    }
    // The window's settings in a folder of the benchmark's, not the user's.
    const QString work = QStringLiteral("/tmp/windowbench");
    QDir().mkpath(work + QStringLiteral("/config"));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(work + QStringLiteral("/config")));

    const QString payload = work + QStringLiteral("/fw.bin");
    if (!writePayload(payload, size)) {
        std::fprintf(stderr, "windowbench: cannot write %s\n", qPrintable(payload));
        return 1;
    }

    std::printf("tavPush's engine beside tavSend: a stand-in that reads as fast as it is sent to, "
                "on a veth link;\nfirmware-like payload, each push's default level and jobs, the "
                "fastest of %d runs each\n\n",
                runs);
    std::printf("| %-30s | %8s | %8s | %8s | %-46s |\n", "run", "MiB", "seconds", "MiB/s", "note");
    std::printf(
            "|--------------------------------|----------|----------|----------|----------------"
            "--------------------------------|\n");
    double tavSend = -1;
    WindowPush window;
    // Taken in turns, so that a change of the machine's load falls on both alike.
    for (int run = 0; run < runs; ++run) {
        std::unique_ptr<NamespacedInstrument> instrument = startStandIn();
        if (!instrument)
            return 1;
        const double sent = pushThroughTavSend(payload, instrument->address());
        if (sent > 0 && (tavSend < 0 || sent < tavSend))
            tavSend = sent;
        instrument = startStandIn();
        if (!instrument)
            return 1;
        const WindowPush pushed = pushThroughWindow(payload, instrument->address());
        if (pushed.ok && (!window.ok || pushed.seconds < window.seconds))
            window = pushed;
        if (!pushed.ok)
            std::fprintf(stderr, "windowbench: the window's push: %s\n",
                         qPrintable(pushed.outcome));
    }
    printRow("tavSend push", size, tavSend,
             tavSend > 0 ? QStringLiteral("process start included") : QStringLiteral("failed"));
    const double ratio = tavSend > 0 && window.ok ? window.seconds / tavSend : 0;
    printRow("tavPush, the window's engine", size, window.ok ? window.seconds : -1,
             window.ok ? QStringLiteral("%1 x tavSend's time").arg(ratio, 0, 'f', 3)
                       : QStringLiteral("failed"));
    QFile::remove(payload);

    if (stallSize > 0) {
        if (!writePayload(payload, stallSize)) {
            std::fprintf(stderr, "windowbench: cannot write %s\n", qPrintable(payload));
            return 1;
        }
        const std::unique_ptr<NamespacedInstrument> instrument = startStandIn();
        if (!instrument)
            return 1;
        const WindowPush large = pushThroughWindow(payload, instrument->address());
        printRow("tavPush, event-loop stall", stallSize, large.ok ? large.seconds : -1,
                 large.ok ? QStringLiteral("longest beat %1 ms at %2 s (target < 50)")
                                    .arg(large.longestBeatMs, 0, 'f', 1)
                                    .arg(large.longestBeatAt, 0, 'f', 2)
                          : QStringLiteral("failed: ") + large.outcome);
        QFile::remove(payload);
    }
    std::printf("\nseconds: wall time until the final status; tavSend's from its start, the "
                "window's from the click on Push.\nlongest beat: the longest gap between two "
                "ticks of a %d ms timer in the window's event loop during the push.\n",
                BeatMs);
    return 0;
}
