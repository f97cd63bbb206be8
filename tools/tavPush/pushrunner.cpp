// SPDX-FileCopyrightText: 2026 The tavServer developers
// SPDX-License-Identifier: Apache-2.0

#include "tools/tavPush/pushrunner.h"

#include "lib/tavconstants.h"
#include "push/filedigest.h"
#include "push/fleetpush.h"
#include "push/pushjob.h"
#include "push/pushsession.h"
#include "push/signingkey.h"
#include "tools/tavPush/instrumentmodel.h"
#include "tools/tavPush/outcomewords.h"
#include "tools/tavPush/refusalwords.h"

#include <QFileInfo>
#include <QJsonObject>
#include <QMetaObject>
#include <QSysInfo>
#include <QtConcurrent>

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

// Both paths are copied as they are; the key and passphrase are copied only when no package file
// is given.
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
    // Hosts and fields are listed in the order of request.rows, so a refusal's host index maps
    // back to a model row through the same list.
    for (const int row : request.rows) {
        hosts.append(m_model->instrument(row).host);
        fields.append(m_model->instrument(row).field);
    }
    for (const PushJob::Refusal &refusal : PushJob::check(packageOf(request), hosts, fields)) {
        // A key that needs a passphrase is no refusal while none is given; once a passphrase is
        // given and the key still cannot be opened, the refusal stands. Only the first remaining
        // refusal is worded.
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
    // A push already running, or no rows, gives false and leaves *error as it was.
    if (m_running || request.rows.isEmpty())
        return false;
    // Drops the last push's job, in case its queued release has not run yet.
    m_job.reset();
    *error = refusal(request);
    if (!error->isEmpty())
        return false;
    // As tavSend pushes by default: each block's level follows the link.
    m_job = std::make_unique<PushJob>(packageOf(request), Tav::SenderTiming::DefaultTimeout,
                                      FleetPush::DefaultParallel);
    m_rows = request.rows;
    // One start time per host, invalid until that host first starts.
    m_startedAt = QVector<QDateTime>(m_rows.size());
    m_report = Tav::Push::PushReport();
    m_package = Tav::Push::PushReport::Package();
    m_package.builtFromPayload = request.packagePath.isEmpty();
    m_package.path = m_package.builtFromPayload ? request.payloadPath : request.packagePath;
    // The key id of the key that signs the built package, or else the id the request read from a
    // package file.
    m_package.keyId = m_job->signingKeyId().isEmpty() ? request.packageKeyId
                                                      : Tav::Push::keyIdText(m_job->signingKeyId());
    // The digest is read on a pool thread while the push runs; the reason it could not be read is
    // dropped.
    m_md5 = QtConcurrent::run([path = m_package.path] {
        QString unread;
        return Tav::Push::fileMd5(path, &unread);
    });
    // Host i of the fleet is m_rows[i]; every handler below maps the fleet's host index back to a
    // model row through m_rows.
    for (const int row : qAsConst(m_rows))
        m_job->addHost(m_model->instrument(row).host, m_model->instrument(row).field);

    FleetPush &fleet = m_job->fleet();
    fleet.setRollout(request.rollout);
    connect(&fleet, &FleetPush::hostStarted, this, [this](int host) {
        // Only the first start is kept, so a host that is started again keeps its first time.
        if (!m_startedAt.at(host).isValid())
            m_startedAt[host] = QDateTime::currentDateTimeUtc();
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
                // The failure count is refreshed at each host's end, so hasFailures() is current
                // during the push.
                m_failed = fleet.tally().failed();
                emit progressed();
            });
    connect(&fleet, &FleetPush::finished, this, &PushRunner::on_finished);

    m_failed = 0;
    m_verdict.clear();
    m_localError.clear();
    // The model is told before the job starts; if the start fails, all of this is undone: not
    // running, job dropped, model told the push ended.
    m_model->pushBegins(m_rows);
    m_running = true;
    if (!m_job->start()) {
        *error = m_job->errorString();
        m_running = false;
        m_job.reset();
        m_model->pushEnds();
        return false;
    }
    // Read only after the start, once the fleet has settled how many hosts it runs at once.
    m_hostsAtOnce = fleet.hostsAtOnce();
    emit progressed();
    return true;
}

void PushRunner::cancel()
{
    // Nothing to cancel unless a job is running.
    if (m_running && m_job)
        m_job->cancel();
}

void PushRunner::on_finished()
{
    const FleetPush &fleet = m_job->fleet();
    m_verdict = pushVerdict(fleet);
    m_failed = fleet.tally().failed();
    m_localError = fleet.errorString();
    // The report is built while m_job still exists, because it reads the fleet's hosts and tally.
    composeReport();
    m_running = false;
    m_model->pushEnds();
    // Not from within the fleet's own signal; the spools' file and threads go with the job.
    QMetaObject::invokeMethod(
            this,
            [this] {
                // If a new push has started before this queued call runs, m_running is true and
                // the new job is kept.
                if (!m_running)
                    m_job.reset();
            },
            Qt::QueuedConnection);
    emit finished();
}

void PushRunner::composeReport()
{
    const FleetPush &fleet = m_job->fleet();
    Tav::Push::PushReport report;
    // The window's own name and version, whatever program shows it.
    report.program = QStringLiteral("tavPush");
    report.version = QStringLiteral(TAV_VERSION);
    report.machine = QSysInfo::machineHostName();
    report.package = m_package;
    const QFileInfo file(m_package.path);
    report.package.path = file.absoluteFilePath();
    // -1 when the package file no longer exists.
    report.package.size = file.exists() ? file.size() : -1;
    // Read while the package was sent: done by now, or nearly.
    report.package.md5 = m_md5.result();
    for (int host = 0; host < fleet.hostCount(); ++host) {
        const InstrumentRow &row = m_model->instrument(m_rows.at(host));
        // The identity is recorded only for a package built from a payload; a package file names
        // its own instrument.
        const QString identity = m_package.builtFromPayload ? row.field : QString();
        // The window has no exit codes: the outcome and its cause in its rows' words.
        const OutcomeWords words = outcomeWords(fleet.host(host).result());
        QJsonObject object = Tav::Push::hostRecord(fleet, host, identity, m_startedAt.at(host),
                                                   { { QStringLiteral("outcome"), words.headline },
                                                     { QStringLiteral("cause"), words.advice } });
        // Null unless the row was found and announced an identity.
        object.insert(QStringLiteral("announced_identity"),
                      row.found && row.announcement.identity
                              ? QJsonValue(QString::fromLatin1(*row.announcement.identity))
                              : QJsonValue());
        report.hosts.append(object);
    }
    // A local error replaces the verdict with the line saying why the push stopped.
    report.verdict
            = m_localError.isEmpty() ? m_verdict : tr("The push stopped: %1.").arg(m_localError);
    report.summary = Tav::Push::fleetSummary(&fleet, m_localError, 0, QJsonObject());
    m_report = report;
}

QString PushRunner::summary() const
{
    // While running, e.g. 5 rows with 2 done, 2 under way, 1 waiting and 2 at once give "Pushing
    // to 5 instruments: 2 done, 2 under way, 1 waiting for a turn (at most 2 at once)."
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
    // Before any push there are no rows and nothing to say.
    if (hosts == 0)
        return QString();
    if (!m_localError.isEmpty())
        return tr("The push stopped: %1.").arg(m_localError);
    // Once it is over, the window's verdict from the engine's tally.
    return m_verdict;
}

} // namespace TavPush
