// SPDX-FileCopyrightText: 2026 The tavServer developers
// SPDX-License-Identifier: Apache-2.0

#include "tools/tavSend/progressdisplay.h"

#include "push/fleetpush.h"
#include "push/pushsession.h"
#include "push/quantities.h"
#include "tools/tavSend/hostwords.h"

#include <chrono>
#include <unistd.h>

namespace TavSend {

using Tav::Push::bytesText;
using Tav::Push::rateText;

namespace {

// The number of characters between the bar's brackets.
constexpr int BarWidth = 24;
// Unforced terminal redraws closer together than this are skipped.
constexpr std::chrono::milliseconds RedrawInterval { 100 };
// The ANSI sequence that erases from the cursor to the end of the screen.
constexpr char ClearToEnd[] = "\x1b[J";

} // namespace

// Each host index gets a progress entry and a reported-tenths count. The name column is as wide as
// the longest host name, so the bars line up.
ProgressDisplay::ProgressDisplay(const QStringList &hosts, bool terminal, FILE *out)
    : m_hosts(hosts)
    , m_terminal(terminal)
    , m_out(out)
    , m_progress(hosts.size())
    , m_reportedTenths(hosts.size(), 0)
{
    for (const QString &host : hosts)
        m_hostWidth = qMax(m_hostWidth, host.size());
}

bool ProgressDisplay::isTerminal(FILE *stream)
{
    return ::isatty(::fileno(stream)) == 1;
}

void ProgressDisplay::follow(const Tav::Push::FleetPush &fleet)
{
    using Tav::Push::FleetPush;
    // The fleet is the connection context, so the connections end with it. The lambdas capture
    // this, which is why the display must outlive the fleet.
    QObject::connect(&fleet, &FleetPush::hostStarted, &fleet, [this](int host) { started(host); });
    QObject::connect(&fleet, &FleetPush::hostStatus, &fleet,
                     [this](int host, const QString &text) { message(host, text); });
    QObject::connect(&fleet, &FleetPush::hostProgress, &fleet,
                     [this, &fleet](int host, const HostProgress &progress) {
                         // A finished host's line ends in what decided it.
                         HostProgress shown = progress;
                         // A finished host's status is replaced by its summary.
                         if (shown.finished)
                             shown.status = summaryTextOf(fleet.host(host));
                         update(host, shown);
                     });
    // What ended the push, unless its final status, just shown, says it all.
    QObject::connect(&fleet, &FleetPush::hostFinished, &fleet, [this, &fleet](int host) {
        // The cause is printed only when the final status did not decide the outcome.
        if (!fleet.host(host).decidedByStatus())
            message(host, causeOf(fleet.host(host)));
    });
}

QString ProgressDisplay::formatDuration(double seconds)
{
    // The value is rounded to whole seconds and shown as minutes:seconds, e.g. 125.6 becomes 126,
    // shown as "2:06".
    const qint64 whole = qint64(seconds + 0.5);
    return QStringLiteral("%1:%2").arg(whole / 60).arg(whole % 60, 2, 10, QLatin1Char('0'));
}

void ProgressDisplay::print(const QString &line)
{
    std::fputs(line.toLocal8Bit().constData(), m_out);
    std::fputc('\n', m_out);
}

QString ProgressDisplay::liveLine(int host) const
{
    const HostProgress &p = m_progress.at(host);
    const QString name = m_hosts.at(host).leftJustified(m_hostWidth);
    QString line = name + QLatin1String("  ");
    // A host that is not sending and has sent nothing shows only its name and status.
    if (p.sending || p.bytesSent > 0) {
        // The bar rounds and the percent truncates, e.g. 0.5 fills 12 of 24, while 0.999 shows
        // 99%.
        const int filled = int(p.fraction * BarWidth + 0.5);
        line += QLatin1Char('[') + QString(filled, QLatin1Char('#'))
                + QString(BarWidth - filled, QLatin1Char('.')) + QLatin1String("] ")
                + QStringLiteral("%1%").arg(int(p.fraction * 100.0), 3) + QLatin1String("  ")
                + bytesText(p.bytesSent);
        if (p.sending && p.bytesPerSecond > 0) {
            line += QLatin1String("  ") + rateText(p.bytesPerSecond);
            // A negative value means the time left is unknown, so it is left out.
            if (p.secondsLeft() >= 0.0)
                line += QLatin1String("  ") + formatDuration(p.secondsLeft())
                        + QLatin1String(" left");
        }
        line += QLatin1String("  ");
    }
    return line + p.status;
}

void ProgressDisplay::redraw(bool force)
{
    if (!m_terminal)
        return;
    // The timer is invalid before the first redraw, so the first one always draws.
    if (!force && m_sinceRedraw.isValid()
        && std::chrono::milliseconds(m_sinceRedraw.elapsed()) < RedrawInterval)
        return;
    m_sinceRedraw.start();
    // The cursor moves up over the lines drawn last time and erases them, then every shown host is
    // drawn again.
    if (m_linesOnScreen > 0)
        std::fprintf(m_out, "\x1b[%dA\r%s", m_linesOnScreen, ClearToEnd);
    for (int host : qAsConst(m_shown))
        print(liveLine(host));
    m_linesOnScreen = m_shown.size();
    std::fflush(m_out);
}

void ProgressDisplay::started(int host)
{
    if (m_shown.contains(host))
        return;
    // A host joins the shown list only once, in starting order.
    m_shown.append(host);
    redraw(true);
}

void ProgressDisplay::message(int host, const QString &text)
{
    // A message for a host that never signalled a start still gives it a live line.
    if (!m_shown.contains(host))
        m_shown.append(host);
    const QString line = m_hosts.at(host) + QLatin1String(": ") + text;
    if (m_terminal) {
        // The live lines are erased and the message is printed in their place, then they are
        // redrawn below it. This keeps the messages above the live lines.
        if (m_linesOnScreen > 0)
            std::fprintf(m_out, "\x1b[%dA\r%s", m_linesOnScreen, ClearToEnd);
        m_linesOnScreen = 0;
        print(line);
        redraw(true);
    } else {
        print(line);
        std::fflush(m_out);
    }
}

void ProgressDisplay::update(int host, const HostProgress &progress)
{
    m_progress[host] = progress;
    if (m_terminal) {
        // A finished update forces the redraw, so the throttle cannot hide the final state.
        redraw(progress.finished);
        return;
    }
    // Tenths truncate, and a line is printed only when a new tenth is passed, e.g. 0.37 prints
    // "30%" and nothing more until 0.40.
    const int tenths = int(progress.fraction * 10.0);
    if (progress.sending && tenths > m_reportedTenths.at(host)) {
        m_reportedTenths[host] = tenths;
        QString line = m_hosts.at(host) + QLatin1String(": sent ") + bytesText(progress.bytesSent)
                + QStringLiteral(", %1%").arg(tenths * 10);
        if (progress.bytesPerSecond > 0)
            line += QLatin1String(", ") + rateText(progress.bytesPerSecond);
        print(line);
        std::fflush(m_out);
    }
}

void ProgressDisplay::finish()
{
    // The forced redraw shows an update that the throttle skipped last.
    redraw(true);
}

} // namespace TavSend
