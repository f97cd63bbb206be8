// SPDX-FileCopyrightText: 2026 The tavServer developers
// SPDX-License-Identifier: Apache-2.0

#include "push/pushjob.h"

#include "lib/signatureformat.h"
#include "push/fleetpush.h"
#include "push/hostaddress.h"
#include "push/internal/fleetspools.h"
#include "push/internal/sharedaddress.h"
#include "push/internal/spool.h"
#include "push/levelcontroller.h"
#include "push/packagesniff.h"
#include "push/packagesource.h"
#include "push/visibletext.h"

#include <QFileInfo>
#include <QThread>

namespace Tav::Push {

// One package and the hosts it goes to. Its controller outlives its spool, whose thread asks it
// until the spool is gone.
struct PushJob::Group
{
    QString instrument;
    std::unique_ptr<LevelController> levels;
    std::unique_ptr<Spool> spool;
};

PushJob::PushJob(const Package &package, std::chrono::seconds timeout, int parallel,
                 QObject *parent)
    : QObject(parent)
    , m_package(package)
    , m_fleet(new FleetPush(timeout, parallel))
{
    if (m_package.jobs < 1)
        m_package.jobs = qMax(1, QThread::idealThreadCount());
    if (!m_package.key && !m_package.keyPath.isEmpty() && m_package.packagePath.isEmpty()) {
        SigningKeyFile file = readSigningKeyFile(m_package.keyPath, m_package.passphrase);
        if (file.key.isNull()) {
            m_keyError = file.error;
        } else {
            m_key = std::make_unique<Tav::Ed25519::PrivateKey>(std::move(file.key));
            m_package.key = m_key.get();
        }
    }
}

PushJob::~PushJob()
{
    // Not a child: it must go before the spools it reads, which QObject's own clean-up would
    // delete only after them; the spools go before the key they sign with.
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
        FleetSpools::setLevelController(*m_fleet, *spool, group.levels.get());
    }
    return group;
}

QVector<PushJob::Refusal> PushJob::check(const Package &package, const QStringList &hosts,
                                         const QStringList &instruments)
{
    QVector<Refusal> refusals;
    auto refuse = [&refusals](Refusal::Kind kind, int host) -> Refusal & {
        refusals.append(Refusal());
        refusals.last().kind = kind;
        refusals.last().host = host;
        return refusals.last();
    };
    // A package file names its own instrument, and is sent as it is, signed or not.
    if (package.packagePath.isEmpty()) {
        for (int i = 0; i < instruments.size(); ++i) {
            if (instruments.at(i).isNull())
                refuse(Refusal::Kind::NoInstrument, i);
        }
        if (!package.wrapPackage && looksLikePackage(package.payloadPath))
            refuse(Refusal::Kind::PackageAsPayload, -1);
        if (!package.key && !package.keyPath.isEmpty()) {
            const SigningKeyFile file = readSigningKeyFile(package.keyPath, package.passphrase);
            if (file.problem != SigningKeyFile::Problem::None) {
                Refusal &refusal = refuse(Refusal::Kind::UnopenableKey, -1);
                refusal.keyProblem = file.problem;
                refusal.detail = file.error;
            }
        }
    }
    // Hosts given as addresses, in the form their statuses are matched against.
    QHash<QString, int> owners;
    QVector<quint16> ports(hosts.size());
    for (int i = 0; i < hosts.size(); ++i) {
        HostAndPort parts;
        QString error;
        if (!splitHostPort(hosts.at(i), &parts, &error))
            continue;
        ports[i] = parts.port;
        const QHostAddress literal = literalAddress(parts.host);
        if (literal.isNull())
            continue;
        const QHostAddress address = instrumentAddress(literal);
        const int owner = owners.value(address.toString(), -1);
        if (owner < 0) {
            owners.insert(address.toString(), i);
            continue;
        }
        Refusal &refusal = refuse(Refusal::Kind::SharedAddress, i);
        refusal.otherHost = owner;
        refusal.address = address.toString();
        refusal.detail = sharedAddressLine(hosts.at(owner), ports.at(owner), hosts.at(i),
                                           parts.port, address);
    }
    return refusals;
}

int PushJob::addHost(const QString &host, const QString &instrument)
{
    return FleetSpools::addHost(*m_fleet, host, *groupFor(instrument).spool);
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
    if (!m_keyError.isEmpty()) {
        m_error = m_keyError;
        return stopSpools();
    }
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

QByteArray PushJob::signingKeyId() const
{
    return m_package.key ? Tav::SignatureFormat::keyId(m_package.key->publicKey()) : QByteArray();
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
