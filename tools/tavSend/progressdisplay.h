// SPDX-FileCopyrightText: 2026 The tavServer developers
// SPDX-License-Identifier: Apache-2.0

#pragma once

#include "push/hostprogress.h"

#include <QElapsedTimer>
#include <QString>
#include <QStringList>
#include <QVector>

#include <cstdio>

namespace Tav::Push {
class FleetPush;
}

namespace TavSend {

// What the engineer sees during a push. On a terminal: one live line per host that has started (a
// bar with bytes, percent, rate and time left, then the latest status), redrawn in place, with
// each status message printed above them as it arrives. Otherwise: plain lines, one per status
// message and one per tenth of the package sent. A host waiting for its turn shows nothing yet.
class ProgressDisplay
{
public:
    using HostProgress = Tav::Push::HostProgress;

    ProgressDisplay(const QStringList &hosts, bool terminal, FILE *out = stdout);

    static bool isTerminal(FILE *stream);

    // Shows what the fleet signals from now on; the display must outlive the fleet.
    void follow(const Tav::Push::FleetPush &fleet);

    // The host's push begins: from now on it has a live line.
    void started(int host);
    void message(int host, const QString &text);
    void update(int host, const HostProgress &progress);
    // Draws the live lines one last time and leaves them on screen.
    void finish();

    static QString formatDuration(double seconds);

private:
    QString liveLine(int host) const;
    void redraw(bool force);
    void print(const QString &line);

    QStringList m_hosts;
    int m_hostWidth = 0;
    bool m_terminal = false;
    FILE *m_out = nullptr;
    QVector<HostProgress> m_progress;
    QVector<int> m_reportedTenths;
    // Hosts with a live line, in the order they started.
    QVector<int> m_shown;
    int m_linesOnScreen = 0;
    QElapsedTimer m_sinceRedraw;
};

} // namespace TavSend
