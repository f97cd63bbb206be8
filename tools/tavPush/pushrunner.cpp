// SPDX-FileCopyrightText: 2026 The tavServer developers
// SPDX-License-Identifier: Apache-2.0

#include "tools/tavPush/pushrunner.h"

#include "lib/tavconstants.h"
#include "push/fleetpush.h"
#include "push/pushjob.h"
#include "push/pushsession.h"
#include "push/signingkey.h"
#include "tools/tavPush/instrumentmodel.h"
#include "tools/tavPush/outcomewords.h"
#include "tools/tavPush/refusalwords.h"

#include <QMetaObject>

namespace TavPush {

using Tav::Push::FleetPush;
using Tav::Push::HostProgress;
using Tav::Push::PushJob;

PushRunner::PushRunner(InstrumentModel *model, QObject *parent)
    : QObject(parent)
    , m_model(model)
{
}

PushRunner::~PushRunner() = default;

PushJob::Package PushRunner::packageOf(const Request &request)
{
    PushJob::Package package;
    package.payloadPath = request.payloadPath;
    package.packagePath = request.packagePath;
    // A package file is sent as it is: a key would sign nothing.
    if (request.packagePath.isEmpty()) {
        package.keyPath = request.keyPath;
        package.passphrase = request.passphrase;
    }
    return package;
}

QString PushRunner::refusal(const Request &request) const
{
    QStringList hosts;
    QStringList fields;
    for (const int row : request.rows) {
        hosts.append(m_model->instrument(row).host);
        fields.append(m_model->instrument(row).field);
    }
    for (const PushJob::Refusal &refusal : PushJob::check(packageOf(request), hosts, fields)) {
        if (refusal.kind == PushJob::Refusal::Kind::UnopenableKey
            && refusal.keyProblem == Tav::Push::SigningKeyFile::Problem::PassphraseNeeded
            && request.passphrase.isEmpty())
            continue;
        return refusalWords(refusal, *m_model, request.rows);
    }
    return QString();
}

bool PushRunner::start(const Request &request, QString *error)
{
    if (m_running || request.rows.isEmpty())
        return false;
    m_job.reset();
    *error = refusal(request);
    if (!error->isEmpty())
        return false;
    // As tavSend pushes by default: each block's level follows the link.
    m_job = std::make_unique<PushJob>(packageOf(request), Tav::SenderTiming::DefaultTimeout,
                                      FleetPush::DefaultParallel);
    m_rows = request.rows;
    for (const int row : qAsConst(m_rows))
        m_job->addHost(m_model->instrument(row).host, m_model->instrument(row).field);

    FleetPush &fleet = m_job->fleet();
    fleet.setRollout(request.rollout);
    connect(&fleet, &FleetPush::hostStarted, this, [this](int host) {
        m_model->hostStarted(m_rows.at(host));
        emit progressed();
    });
    connect(&fleet, &FleetPush::hostStatus, this,
            [this](int host, const QString &text) { m_model->hostStatus(m_rows.at(host), text); });
    connect(&fleet, &FleetPush::hostProgress, this, [this](int host, const HostProgress &progress) {
        m_model->hostProgress(m_rows.at(host), progress);
    });
    connect(&fleet, &FleetPush::hostFinished, this,
            [this, &fleet](int host, const Tav::Push::HostResult &result) {
                m_model->hostFinished(m_rows.at(host), result, fleet.host(host).seconds());
                m_failed = fleet.tally().failed();
                emit progressed();
            });
    connect(&fleet, &FleetPush::finished, this, &PushRunner::on_finished);

    m_failed = 0;
    m_verdict.clear();
    m_localError.clear();
    m_model->pushBegins(m_rows);
    m_running = true;
    if (!m_job->start()) {
        *error = m_job->errorString();
        m_running = false;
        m_job.reset();
        m_model->pushEnds();
        return false;
    }
    m_hostsAtOnce = fleet.hostsAtOnce();
    emit progressed();
    return true;
}

void PushRunner::cancel()
{
    if (m_running && m_job)
        m_job->cancel();
}

void PushRunner::on_finished()
{
    const FleetPush &fleet = m_job->fleet();
    m_verdict = pushVerdict(fleet);
    m_failed = fleet.tally().failed();
    m_localError = fleet.errorString();
    m_running = false;
    m_model->pushEnds();
    // Not from within the fleet's own signal; the spools' file and threads go with the job.
    QMetaObject::invokeMethod(
            this,
            [this] {
                if (!m_running)
                    m_job.reset();
            },
            Qt::QueuedConnection);
    emit finished();
}

QString PushRunner::summary() const
{
    const int hosts = m_rows.size();
    if (m_running) {
        const Tav::Push::FleetTally tally = m_job->fleet().tally();
        // One and many in two texts: %n's plural forms need a translation loaded.
        QString text = hosts == 1 ? tr("Pushing to 1 instrument: ")
                                  : tr("Pushing to %1 instruments: ").arg(hosts);
        text += tr("%1 done, %2 under way").arg(tally.done).arg(tally.underWay);
        if (tally.waiting > 0)
            text += tr(", %1 waiting for a turn (at most %2 at once)")
                            .arg(tally.waiting)
                            .arg(m_hostsAtOnce);
        return text + QLatin1Char('.');
    }
    if (hosts == 0)
        return QString();
    if (!m_localError.isEmpty())
        return tr("The push stopped: %1.").arg(m_localError);
    // Once it is over, the window's verdict from the engine's tally.
    return m_verdict;
}

} // namespace TavPush
