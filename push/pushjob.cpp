// SPDX-FileCopyrightText: 2026 The tavServer developers
// SPDX-License-Identifier: Apache-2.0

#include "push/pushjob.h"

#include "push/packagesniff.h"

#include "push/fleetpush.h"
#include "push/internal/spool.h"
#include "push/levelcontroller.h"
#include "push/packagesource.h"
#include "push/visibletext.h"

#include <QFileInfo>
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
    // A compressor waiting for a link to be measured waits no more.
    for (const std::unique_ptr<Group> &group : m_groups) {
        if (group->levels)
            group->levels->stop();
    }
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
                                                         m_package.jobs);
        group.levels->setPayloadSize(QFileInfo(m_package.payloadPath).size());
        m_fleet->setLevelController(*spool, group.levels.get());
    }
    return group;
}

QVector<PushJob::Refusal> PushJob::check(const Package &package, const QStringList &instruments)
{
    QVector<Refusal> refusals;
    // A package file names its own instrument, and is sent as it is.
    if (!package.packagePath.isEmpty())
        return refusals;
    for (int i = 0; i < instruments.size(); ++i) {
        if (instruments.at(i).isNull())
            refusals.append({ Refusal::Kind::NoInstrument, i });
    }
    if (!package.wrapPackage && looksLikePackage(package.payloadPath))
        refusals.append({ Refusal::Kind::PackageAsPayload, -1 });
    return refusals;
}

int PushJob::addHost(const QString &host, const QString &instrument)
{
    return m_fleet->addHost(host, *groupFor(instrument).spool);
}

std::unique_ptr<PackageSource> PushJob::sourceFor(Group &group)
{
    Tav::LevelChooser chooser;
    Tav::BlockObserver observer;
    if (group.levels) {
        chooser = [controller = group.levels.get()] { return controller->next(); };
        observer = [controller = group.levels.get()](const Tav::MadeBlock &block) {
            controller->blockMade(block);
        };
    }
    return buildingSource(group.instrument, m_package.payloadPath, m_package.level, m_package.jobs,
                          std::move(chooser), std::move(observer), m_package.key, &m_error);
}

bool PushJob::start()
{
    // Every payload is opened before any host is contacted: one that cannot be read stops the
    // push with nothing sent.
    std::vector<std::unique_ptr<PackageSource>> sources;
    for (const std::unique_ptr<Group> &group : m_groups) {
        if (!m_package.packagePath.isEmpty()) {
            if (!group->spool->adopt(m_package.packagePath, &m_error))
                return stopSpools();
            sources.push_back(nullptr);
            continue;
        }
        sources.push_back(sourceFor(*group));
        if (!sources.back())
            return stopSpools();
    }
    // The connections before the compressor's threads, which would otherwise take every core
    // while the first packets wait for one.
    if (!m_fleet->start()) {
        for (const std::unique_ptr<Group> &group : m_groups)
            group->spool->stop();
        return false;
    }
    for (size_t i = 0; i < m_groups.size(); ++i) {
        if (sources[i] && !m_groups[i]->spool->fill(std::move(sources[i]), &m_error)) {
            stopSpools();
            m_fleet->cancel();
            return false;
        }
    }
    return true;
}

bool PushJob::stopSpools()
{
    m_spoolFailed = true;
    for (const std::unique_ptr<Group> &group : m_groups)
        group->spool->stop();
    return false;
}

void PushJob::cancel()
{
    m_fleet->cancel();
}

PushFailure PushJob::failure() const
{
    return m_spoolFailed ? PushFailure::LocalFault : m_fleet->failure();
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
