// SPDX-FileCopyrightText: 2026 The tavServer developers
// SPDX-License-Identifier: Apache-2.0

#pragma once

#include "tools/tavAnnounce/instrumentfacts.h"

#include <QByteArray>
#include <QObject>
#include <QString>

class QFileSystemWatcher;
class QTimer;

namespace TavAnnounce {

// Keeps the TXT record of the service file in step with the instrument's files: at start, when
// a watched file or folder changes, and every PollInterval besides (a file system mounted over a
// watched folder, or a folder that appears later, tells the watcher nothing). The file is replaced
// only when its content would change, atomically, so that avahi-daemon never reads half of it. A
// missing service file is the integrator's way to announce nothing: it is not made again.
class Announcer : public QObject
{
    Q_OBJECT

public:
    Announcer(const FactSources &sources, const QString &serviceFile, QObject *parent = nullptr);

    void start();

private:
    void scheduleUpdate();
    void update();
    void watch();
    // One line on standard error (the journal) for each new problem, not one per poll.
    void report(const QString &problem);

    FactSources m_sources;
    QString m_serviceFile;
    QFileSystemWatcher *m_watcher = nullptr;
    QTimer *m_settle = nullptr;
    QTimer *m_poll = nullptr;
    QString m_lastProblem;
};

} // namespace TavAnnounce
