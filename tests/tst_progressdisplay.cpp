// SPDX-FileCopyrightText: 2026 The tavServer developers
// SPDX-License-Identifier: Apache-2.0
// tavSend's live lines on a terminal, drawn from made-up progress: what each line shows at each
// stage of a push, and how the lines are redrawn in place with the status messages above them.
// The push end to end, on a real terminal, is tst_tavsendpush's.
#include "tools/tavSend/progressdisplay.h"

#include <QTest>

#include <cstdio>
#include <cstdlib>

using Tav::Push::HostProgress;

namespace {

constexpr qint64 MiB = 1024 * 1024;
constexpr char Up1[] = "\x1b[1A\r\x1b[J";

// What a display wrote, through a memory stream of its own.
class Screen
{
public:
    Screen() { m_stream = ::open_memstream(&m_buffer, &m_size); }
    ~Screen()
    {
        if (m_stream)
            std::fclose(m_stream);
        std::free(m_buffer);
    }
    Screen(const Screen &) = delete;
    Screen &operator=(const Screen &) = delete;

    FILE *stream() const { return m_stream; }
    QByteArray text()
    {
        std::fflush(m_stream);
        return QByteArray(m_buffer, int(m_size));
    }

private:
    char *m_buffer = nullptr;
    size_t m_size = 0;
    FILE *m_stream = nullptr;
};

HostProgress progress(qint64 sent, double fraction, double bytesPerSecond, bool sending = true)
{
    HostProgress p;
    p.bytesSent = sent;
    p.fraction = fraction;
    p.bytesPerSecond = bytesPerSecond;
    p.sending = sending;
    return p;
}

} // namespace

Q_DECLARE_METATYPE(HostProgress)

class tst_ProgressDisplay : public QObject
{
    Q_OBJECT

private slots:
    void liveLine_data();
    void liveLine();
    void linesRedrawnInPlace();
    void messagesAboveTheLiveLines();
    void plainLinesWithoutATerminal();
};

void tst_ProgressDisplay::liveLine_data()
{
    QTest::addColumn<HostProgress>("progress");
    QTest::addColumn<QByteArray>("line");

    HostProgress waiting;
    waiting.status = QStringLiteral("connecting");
    QTest::newRow("before a byte is sent, the status alone")
            << waiting << QByteArray("127.0.0.1  connecting");
    QTest::newRow("a quarter sent, no rate yet")
            << progress(4 * MiB, 0.25, 0.0)
            << QByteArray("127.0.0.1  [######..................]  25%  4.0 MiB  ");
    QTest::newRow("half sent at 4 MiB/s, two seconds left")
            << progress(8 * MiB, 0.5, 4.0 * MiB)
            << QByteArray("127.0.0.1  [############............]  50%  8.0 MiB  4.0 MiB/s  0:02 "
                          "left  ");
    QTest::newRow("a tenth sent at 64 KiB/s, minutes left")
            << progress(1536 * 1024, 0.1, 64.0 * 1024)
            << QByteArray("127.0.0.1  [##......................]  10%  1.5 MiB  64.0 KiB/s  "
                          "3:36 left  ");
    HostProgress sent = progress(16 * MiB, 1.0, 4.0 * MiB);
    sent.status = QStringLiteral("installing");
    QTest::newRow("all sent: a full bar, no time left")
            << sent
            << QByteArray("127.0.0.1  [########################] 100%  16.0 MiB  4.0 MiB/s  "
                          "installing");
    HostProgress done = progress(16 * MiB, 1.0, 4.0 * MiB, false);
    done.status = QStringLiteral("OK!");
    QTest::newRow("finished: the bar stays, with the last status")
            << done << QByteArray("127.0.0.1  [########################] 100%  16.0 MiB  OK!");
}

void tst_ProgressDisplay::liveLine()
{
    QFETCH(HostProgress, progress);
    QFETCH(QByteArray, line);
    Screen screen;
    TavSend::ProgressDisplay display({ QStringLiteral("127.0.0.1") }, true, screen.stream());
    display.started(0);
    const QByteArray first = screen.text();
    display.update(0, progress);
    // finish() draws whatever the last update brought, however soon it came.
    display.finish();
    QCOMPARE(screen.text().mid(first.size()), QByteArray(Up1) + line + '\n');
}

void tst_ProgressDisplay::linesRedrawnInPlace()
{
    // Two hosts, the shorter name padded, each on its own line; a redraw goes up both.
    Screen screen;
    TavSend::ProgressDisplay display({ QStringLiteral("10.0.0.1"), QStringLiteral("instrument-2") },
                                     true, screen.stream());
    display.started(1);
    QCOMPARE(screen.text(), QByteArray("instrument-2  \n"));
    display.started(0);
    QCOMPARE(screen.text(),
             QByteArray("instrument-2  \n") + Up1 + "instrument-2  \n10.0.0.1      \n");
    const int before = screen.text().size();
    HostProgress finished = progress(MiB, 1.0, MiB);
    finished.finished = true;
    // A host's last update is drawn at once.
    display.update(0, finished);
    QCOMPARE(screen.text().mid(before),
             QByteArray("\x1b[2A\r\x1b[J") + "instrument-2  \n"
                     + "10.0.0.1      [########################] 100%  1.0 MiB  1.0 MiB/s  \n");
}

void tst_ProgressDisplay::messagesAboveTheLiveLines()
{
    // A status message clears the live line, is printed for good, and the line comes back below.
    Screen screen;
    TavSend::ProgressDisplay display({ QStringLiteral("127.0.0.1") }, true, screen.stream());
    display.started(0);
    const int before = screen.text().size();
    display.message(0, QStringLiteral("OK!"));
    QCOMPARE(screen.text().mid(before), QByteArray(Up1) + "127.0.0.1: OK!\n" + "127.0.0.1  \n");
}

void tst_ProgressDisplay::plainLinesWithoutATerminal()
{
    // One line per tenth sent and one per message; no escape sequences, nothing redrawn.
    Screen screen;
    TavSend::ProgressDisplay display({ QStringLiteral("127.0.0.1") }, false, screen.stream());
    display.started(0);
    display.update(0, progress(MiB, 0.05, 0.0));
    display.update(0, progress(2 * MiB, 0.125, MiB));
    display.update(0, progress(3 * MiB, 0.19, MiB));
    display.update(0, progress(16 * MiB, 1.0, 2.0 * MiB));
    display.message(0, QStringLiteral("OK!"));
    display.finish();
    QCOMPARE(screen.text(),
             QByteArray("127.0.0.1: sent 2.0 MiB, 10%, 1.0 MiB/s\n"
                        "127.0.0.1: sent 16.0 MiB, 100%, 2.0 MiB/s\n"
                        "127.0.0.1: OK!\n"));
}

QTEST_GUILESS_MAIN(tst_ProgressDisplay)
#include "tst_progressdisplay.moc"
