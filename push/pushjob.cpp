// SPDX-FileCopyrightText: 2026 The tavServer developers
// SPDX-License-Identifier: Apache-2.0

#include "push/pushjob.h"

#include "push/fleetpush.h"
#include "push/internal/spool.h"
#include "push/levelcontroller.h"
#include "push/packagesource.h"
#include "push/visibletext.h"

#include <QThread>

namespace Tav::Push {

PushJob::PushJob(const Package &package, std::chrono::seconds timeout, int parallel,
                 QObject *parent)
    : QObject(parent)
    , m_package(package)
    , m_fleet(new FleetPush(timeout, parallel))
{
    if (m_package.jobs < 1)
        m_package.jobs = qMax(1, QThread::idealThreadCount());
}

PushJob::~PushJob()
{
    // Not a child: it must go before the spools it reads, which QObject's own clean-up would
    // delete only after them.
    delete m_fleet;
}

PushJob::Group &PushJob::groupFor(const QString &instrument)
{
    // A package file is the same for every host.
    const QString key = m_package.packagePath.isEmpty() ? instrument : QString();
    for (const std::unique_ptr<Group> &group : m_groups) {
        if (group->instrument == key)
            return *group;
    }
    m_groups.push_back(std::make_unique<Group>());
    Group &group = *m_groups.back();
    group.instrument = key;
    group.spool = std::make_unique<Spool>();
    if (m_package.packagePath.isEmpty() && m_package.autoLevel) {
        Spool *spool = group.spool.get();
        // The parallel deflater's ring: two blocks per job.
        group.levels = std::make_unique<LevelController>([spool] { return spool->available(); },
                                                         2 * m_package.jobs);
        m_fleet->setLevelController(*spool, group.levels.get());
    }
    return group;
}

int PushJob::addHost(const QString &host, const QString &instrument)
{
    return m_fleet->addHost(host, *groupFor(instrument).spool);
}

bool PushJob::fill(Group &group)
{
    if (!m_package.packagePath.isEmpty())
        return group.spool->adopt(m_package.packagePath, &m_error);
    Tav::LevelChooser chooser;
    if (group.levels)
        chooser = [controller = group.levels.get()] { return controller->next(); };
    std::unique_ptr<PackageSource> source
            = buildingSource(group.instrument, m_package.payloadPath, m_package.level,
                             m_package.jobs, std::move(chooser), m_package.key, &m_error);
    return source && group.spool->fill(std::move(source), &m_error);
}

bool PushJob::start()
{
    for (const std::unique_ptr<Group> &group : m_groups) {
        if (!fill(*group)) {
            m_spoolFailed = true;
            for (const std::unique_ptr<Group> &other : m_groups)
                other->spool->stop();
            return false;
        }
    }
    return m_fleet->start();
}

void PushJob::cancel()
{
    m_fleet->cancel();
}

ExitCode PushJob::result() const
{
    return m_spoolFailed ? ExitCode::LocalError : m_fleet->result();
}

QString PushJob::errorString() const
{
    return m_spoolFailed ? m_error : m_fleet->errorString();
}

QStringList PushJob::warnings() const
{
    QStringList warnings;
    for (const std::unique_ptr<Group> &group : m_groups) {
        const QString warning = group->spool->warning();
        if (!warning.isEmpty() && !warnings.contains(warning))
            warnings.append(warning);
    }
    return warnings;
}

QString PushJob::levelSummary() const
{
    QStringList summaries;
    for (const std::unique_ptr<Group> &group : m_groups) {
        if (!group->levels || !group->spool->isComplete())
            continue;
        // Several packages: each named by its instrument field.
        summaries.append(m_groups.size() == 1
                                 ? group->levels->summary()
                                 : QLatin1String("for ") + visibleText(group->instrument)
                                         + QLatin1String(": ") + group->levels->summary());
    }
    return summaries.join(QLatin1String("; "));
}

} // namespace Tav::Push
