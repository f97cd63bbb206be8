// SPDX-FileCopyrightText: 2026 The tavServer developers
// SPDX-License-Identifier: Apache-2.0

#include "tools/tavAnnounce/announcer.h"

#include "tools/tavAnnounce/servicefile.h"

#include <QFile>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QSaveFile>
#include <QTimer>

#include <chrono>
#include <cstdio>

namespace TavAnnounce {

namespace {

// Well inside the 5 s in which a change is to be announced, and cheap: a few small reads.
constexpr auto PollInterval = std::chrono::seconds(2);
// A burst of writes to one file is read once, after it.
constexpr auto SettleDelay = std::chrono::milliseconds(100);
// A service file is a few hundred bytes; a larger one is not the daemon's service file.
constexpr qint64 ServiceFileMaxSize = 64 * 1024;

} // namespace

Announcer::Announcer(const FactSources &sources, const QString &serviceFile, QObject *parent)
    : QObject(parent)
    , m_sources(sources)
    , m_serviceFile(serviceFile)
    , m_watcher(new QFileSystemWatcher(this))
    , m_settle(new QTimer(this))
    , m_poll(new QTimer(this))
{
    m_settle->setSingleShot(true);
    m_settle->setInterval(SettleDelay);
    m_poll->setInterval(PollInterval);
    connect(m_settle, &QTimer::timeout, this, &Announcer::update);
    connect(m_poll, &QTimer::timeout, this, &Announcer::update);
    connect(m_watcher, &QFileSystemWatcher::fileChanged, this, &Announcer::scheduleUpdate);
    connect(m_watcher, &QFileSystemWatcher::directoryChanged, this, &Announcer::scheduleUpdate);
}

void Announcer::start()
{
    update();
    m_poll->start();
}

void Announcer::scheduleUpdate()
{
    if (!m_settle->isActive())
        m_settle->start();
}

void Announcer::watch()
{
    // A watched file that was replaced or removed is no longer watched: watch what is there now.
    QStringList paths = m_sources.watchedPaths();
    paths << QFileInfo(m_serviceFile).absoluteFilePath();
    for (const QString &path : qAsConst(paths)) {
        if (QFileInfo::exists(path) && !m_watcher->files().contains(path)
            && !m_watcher->directories().contains(path))
            m_watcher->addPath(path);
    }
}

void Announcer::report(const QString &problem)
{
    if (problem == m_lastProblem)
        return;
    m_lastProblem = problem;
    if (!problem.isEmpty())
        std::fprintf(stderr, "tavAnnounce: %s\n", qPrintable(problem));
}

void Announcer::update()
{
    watch();
    QFile file(m_serviceFile);
    if (!file.exists()) {
        report(QString());
        return;
    }
    if (!file.open(QIODevice::ReadOnly)) {
        report(QStringLiteral("cannot read %1: %2").arg(m_serviceFile, file.errorString()));
        return;
    }
    const QByteArray current = file.read(ServiceFileMaxSize + 1);
    file.close();
    if (current.size() > ServiceFileMaxSize) {
        report(QStringLiteral("%1 is larger than %2 bytes: left as it is")
                       .arg(m_serviceFile)
                       .arg(ServiceFileMaxSize));
        return;
    }

    const QList<QByteArray> txtRecord = readInstrumentFacts(m_sources).txtRecord();
    QByteArray wanted;
    QString error;
    // A file being written by someone else reads as malformed: it is read again at the next change
    // or poll, and never replaced from a half.
    if (!replaceTxtRecord(current, txtRecord, &wanted, &error)) {
        report(QStringLiteral("%1: %2; left as it is").arg(m_serviceFile, error));
        return;
    }
    if (wanted == current) {
        report(QString());
        return;
    }
    QSaveFile replacement(m_serviceFile);
    if (!replacement.open(QIODevice::WriteOnly) || replacement.write(wanted) != wanted.size()
        || !replacement.commit()) {
        report(QStringLiteral("cannot replace %1: %2")
                       .arg(m_serviceFile, replacement.errorString()));
        return;
    }
    report(QString());
    watch();
}

} // namespace TavAnnounce
