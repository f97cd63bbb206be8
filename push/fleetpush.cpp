// SPDX-FileCopyrightText: 2026 The tavServer developers
// SPDX-License-Identifier: Apache-2.0

#include "push/fleetpush.h"

#include "lib/packagewriter.h"
#include "lib/tavconstants.h"
#include "push/hostaddress.h"
#include "push/internal/fleetspools.h"
#include "push/internal/sharedaddress.h"
#include "push/internal/spool.h"
#include "push/internal/statusreceiver.h"
#include "push/levelcontroller.h"
#include "push/pushsession.h"

#include <QDir>
#include <QHostAddress>
#include <QMetaObject>
#include <QPair>
#include <QTimer>

#include <sys/resource.h>

namespace Tav::Push {

namespace {

// How often --level auto is told how far each host has taken its package, between the events that
// feed it: the measure of a link's intake.
constexpr std::chrono::milliseconds LevelSampleInterval { 10 };
// Descriptors a host may hold at once: its connection, and another attempt while it connects.
constexpr qint64 DescriptorsPerHost = 2;
// Descriptors left to everything else: the status socket, the spool files, the resolver's, Qt's.
constexpr qint64 ReservedDescriptors = 64;

// Counts the entries of /proc/self/fd, the Linux list of open descriptors; an unreadable directory
// gives 0.
qint64 openDescriptors()
{
    return QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::Files | QDir::System).size();
}

} // namespace

// ofHost is indexed like m_sessions and may name one spool for several hosts; levels holds a
// controller only for spools given one, so looking up any other spool yields nullptr.
struct FleetPush::Spools
{
    QVector<Spool *> ofHost;
    QHash<const Spool *, LevelController *> levels;
};

// A parallel below 1 is raised to 1. The pace timer is single-shot: startNext() arms it when a
// host's turn lies ahead.
FleetPush::FleetPush(std::chrono::seconds timeout, int parallel, QObject *parent)
    : QObject(parent)
    , m_spools(std::make_unique<Spools>())
    , m_timeout(timeout)
    , m_parallel(qMax(1, parallel))
    , m_receiver(new StatusReceiver(this))
    , m_paceTimer(new QTimer(this))
{
    m_paceTimer->setSingleShot(true);
    connect(m_paceTimer, &QTimer::timeout, this, &FleetPush::startNext);
}

FleetPush::~FleetPush() = default;

int FleetSpools::addHost(FleetPush &fleet, const QString &host, Spool &spool)
{
    // Tested before the append, else it would always be true: the grown signal is connected once
    // per spool, with its first host's index, and on_spoolGrown() then feeds every started host
    // sharing it.
    const bool newSpool = !fleet.m_spools->ofHost.contains(&spool);
    // Appended before addSession() so that ofHost and m_sessions keep the same indexes.
    fleet.m_spools->ofHost.append(&spool);
    const int index = fleet.addSession(host);
    if (newSpool)
        QObject::connect(&spool, &Spool::grown, &fleet,
                         [&fleet, index] { fleet.on_spoolGrown(index); });
    return index;
}

void FleetSpools::setLevelController(FleetPush &fleet, const Spool &spool,
                                     LevelController *controller)
{
    fleet.m_spools->levels.insert(&spool, controller);
}

int FleetPush::addSession(const QString &host)
{
    // The new host's index is the count before the append; each per-host vector grows by one here,
    // after ofHost in addHost(), so one index addresses all of them.
    const int index = m_sessions.size();
    m_sessions.append(new PushSession(host, m_timeout, this));
    m_started.append(false);
    m_attempts.append(0);
    m_retryPending.append(false);
    m_retrying.append(false);
    attach(index);
    return index;
}

// The lambdas capture the index, not the session, so a replacement session made by retry() is
// attached under the same index and its signals land on the same host's entries.
void FleetPush::attach(int index)
{
    PushSession *session = m_sessions.at(index);
    connect(session, &PushSession::resolved, this, [this, index] { on_resolved(index); });
    // A fresh connection and a drained one are both fed whatever the spool holds by then.
    connect(session, &PushSession::ready, this, [this, index] { feed(index); });
    connect(session, &PushSession::drained, this, [this, index] { feed(index); });
    connect(session, &PushSession::fileUnreadable, this,
            [this, index](int error) { m_spools->ofHost.at(index)->readFailed(error); });
    connect(session, &PushSession::statusReceived, this,
            [this, index](const QString &text) { emit hostStatus(index, text); });
    connect(session, &PushSession::bytesSentChanged, this,
            [this, index] { reportProgress(index); });
    connect(session, &PushSession::stateChanged, this, [this, index] { reportProgress(index); });
    connect(session, &PushSession::finished, this, [this, index] { on_finished(index); });
}

bool FleetPush::start()
{
    // m_begun is set before binding, so a second call returns false even when the first failed.
    if (m_begun)
        return false;
    m_begun = true;
    // A bind failure is sorted into a port held elsewhere and any other local fault; either leaves
    // the push unstarted, with no session resolved.
    if (!m_receiver->bind()) {
        if (m_receiver->addressInUse()) {
            m_failure = PushFailure::StatusPortInUse;
            m_localError = QStringLiteral("UDP port %1 is in use on this machine: another push "
                                          "may be running")
                                   .arg(Tav::StatusPort);
        } else {
            m_failure = PushFailure::LocalFault;
            m_localError = QStringLiteral("cannot listen for status messages on UDP port %1: %2")
                                   .arg(Tav::StatusPort)
                                   .arg(m_receiver->errorString());
        }
        return false;
    }
    connect(m_receiver, &StatusReceiver::statusReceived, this, &FleetPush::on_statusReceived);

    // Statuses are told apart by their source address, so two hosts must not share one: hosts
    // given as addresses claim theirs before anything is sent. PushJob::check() refuses a push of
    // two such hosts before it begins; where no front end asked, the later one ends unsent, as one
    // whose name is looked up into another's address does.
    QVector<QPair<int, QString>> conflicts;
    for (int i = 0; i < m_sessions.size(); ++i) {
        PushSession *session = m_sessions.at(i);
        // A host given as an address is Waiting at once and claims here; one given as a name
        // claims in on_resolved() when its lookup ends.
        session->resolve();
        if (session->state() != PushSession::State::Waiting)
            continue;
        QString conflict;
        if (!claimAddresses(i, &conflict))
            conflicts.append({ i, conflict });
    }

    // Where each host begins: looking its name up, or waiting for its turn.
    for (int i = 0; i < m_sessions.size(); ++i)
        reportProgress(i);

    // With --parallel 16 and 3 hosts this gives 3; with no hosts, 1.
    const int wanted = qMin(m_parallel, qMax(1, m_sessions.size()));
    const int allowed = allowedByOpenFiles();
    m_hostsAtOnce = qMin(wanted, allowed);
    if (allowed < wanted)
        m_notices.append(QStringLiteral("pushing at most %1 hosts at once: the limit of open "
                                        "files (ulimit -n) allows no more")
                                 .arg(allowed));
    qint64 queueWanted = 0;
    qint64 queueGranted = 0;
    // Sizes the status socket's receive queue for the hosts at once and reports what it wanted and
    // what was granted.
    m_receiver->reserveFor(m_hostsAtOnce, &queueWanted, &queueGranted);
    if (queueGranted < queueWanted)
        m_notices.append(QStringLiteral("the status socket's receive queue holds %1 KiB, less than "
                                        "the %2 KiB that %3 hosts at once may need, so statuses "
                                        "may be lost: raise net.core.rmem_max, or push fewer at "
                                        "once (--parallel)")
                                 .arg(queueGranted / 1024)
                                 .arg(queueWanted / 1024)
                                 .arg(m_hostsAtOnce));
    // The sampling timer runs only when some spool has a level controller.
    if (!m_spools->levels.isEmpty()) {
        m_levelTimer = new QTimer(this);
        m_levelTimer->setInterval(LevelSampleInterval);
        connect(m_levelTimer, &QTimer::timeout, this, &FleetPush::sampleLevels);
        m_levelTimer->start();
    }
    // These hosts are aborted with SharedAddress before any host starts; startNext() below skips
    // finished sessions.
    for (const auto &conflict : qAsConst(conflicts))
        m_sessions.at(conflict.first)->abort(Outcome::SharedAddress, conflict.second);
    startNext();
    // Covers a push with nothing left to run, such as one with no hosts or with every host aborted
    // above.
    finishIfDone();
    return true;
}

// Gives the hosts at once that free descriptors allow, at least 1 even when spare is negative, at
// most m_parallel. With a final soft limit of 100, 10 descriptors open and 64 reserved: spare 26,
// so 13 hosts.
int FleetPush::allowedByOpenFiles()
{
    rlimit limit {};
    // Without the limit known, --parallel stands.
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return m_parallel;
    // Qt waits with poll(), which has no upper bound on descriptors: the soft limit may go up to
    // the hard one.
    if (limit.rlim_cur < limit.rlim_max) {
        rlimit raised = limit;
        raised.rlim_cur = limit.rlim_max;
        if (::setrlimit(RLIMIT_NOFILE, &raised) == 0)
            limit = raised;
    }
    // No limit: --parallel stands.
    if (limit.rlim_cur == RLIM_INFINITY)
        return m_parallel;
    const qint64 spare = qint64(limit.rlim_cur) - openDescriptors() - ReservedDescriptors;
    return int(qBound<qint64>(1, spare / DescriptorsPerHost, m_parallel));
}

// Records which host each candidate address belongs to. An address held by another unfinished host
// is dropped from this host's candidates; the host conflicts only when none are left, with a line
// naming both. A finished owner's address is taken over by the inserts below.
bool FleetPush::claimAddresses(int index, QString *conflict)
{
    PushSession *session = m_sessions.at(index);
    for (const QHostAddress &candidate : session->candidates()) {
        // Addresses are normalized by instrumentAddress() and kept as strings, the form
        // on_statusReceived() looks them up by.
        const QHostAddress address = instrumentAddress(candidate);
        const int owner = m_owners.value(address.toString(), -1);
        // owner == index is this host's own claim, as from its previous attempt.
        if (owner < 0 || owner == index)
            continue;
        if (m_sessions.at(owner)->isFinished())
            continue;
        session->dropCandidate(candidate);
        if (session->candidates().isEmpty()) {
            const PushSession *other = m_sessions.at(owner);
            *conflict = sharedAddressLine(other->host(), other->port(), session->host(),
                                          session->port(), address);
            return false;
        }
    }
    for (const QHostAddress &candidate : session->candidates())
        m_owners.insert(instrumentAddress(candidate).toString(), index);
    return true;
}

// A retried host already holds its slot, so it starts directly; after a first lookup startNext()
// runs instead, since the rollout may be holding later hosts behind this one.
void FleetPush::on_resolved(int index)
{
    QString conflict;
    if (!claimAddresses(index, &conflict)) {
        m_sessions.at(index)->abort(Outcome::SharedAddress, conflict);
        return;
    }
    if (m_retrying.at(index)) {
        m_retrying[index] = false;
        m_sessions.at(index)->start();
        return;
    }
    startNext();
}

void FleetPush::on_statusReceived(const QHostAddress &from, quint16 port, const QString &text)
{
    // Statuses from an address no host owns are dropped.
    const int owner = m_owners.value(from.toString(), -1);
    if (owner >= 0)
        m_sessions.at(owner)->handleStatus(from, port, text);
}

// Starts hosts in the order given while fewer than m_hostsAtOnce run, stopping at the first one
// the rollout holds back.
void FleetPush::startNext()
{
    // Nothing starts after cancel() or a local failure.
    if (m_cancelled || !m_localError.isEmpty())
        return;
    // In the order given: a host whose name is still being looked up keeps its place, and the
    // rate and the canaries hold back all behind it.
    for (int i = 0; i < m_sessions.size() && m_running < m_hostsAtOnce; ++i) {
        PushSession *session = m_sessions.at(i);
        if (m_started.at(i) || session->isFinished())
            continue;
        RolloutPolicy::Clock::duration wait {};
        const auto now = RolloutPolicy::Clock::now();
        switch (m_policy.turnOf(i, now, &wait)) {
        case RolloutPolicy::Turn::Never:
            // The rollout will start no more: every unstarted host ends now.
            endUnstarted();
            return;
        case RolloutPolicy::Turn::AfterCanaries:
            // Wait for the canaries; conclude() calls startNext() again as each host ends.
            return;
        case RolloutPolicy::Turn::Later:
            // Armed once, for the wait rounded up to whole milliseconds: 2.3 ms becomes 3 ms.
            if (!m_paceTimer->isActive())
                m_paceTimer->start(int(std::chrono::ceil<std::chrono::milliseconds>(wait).count()));
            return;
        case RolloutPolicy::Turn::Now:
            break;
        }
        if (session->state() != PushSession::State::Waiting) {
            // Paced or staged, a host waits for its own lookup; otherwise the next one goes.
            if (m_policy.options().perMinute > 0 || i < m_policy.options().canary)
                return;
            continue;
        }
        m_policy.started(now);
        startHost(i);
    }
}

void FleetPush::startHost(int index)
{
    // m_attempts becomes 1 here, which is what wasStarted() reads.
    m_started[index] = true;
    m_attempts[index] = 1;
    ++m_running;
    emit hostStarted(index);
    m_sessions.at(index)->start();
}

// Ends every host not yet started as NotStarted with the policy's cause, naming the failed
// canary's host when failedCanary() gives one (it is negative otherwise).
void FleetPush::endUnstarted()
{
    m_paceTimer->stop();
    const int canary = m_policy.failedCanary();
    const QString cause
            = m_policy.notStartedCause(canary >= 0 ? m_sessions.at(canary)->host() : QString());
    for (int i = 0; i < m_sessions.size(); ++i) {
        if (!m_started.at(i))
            m_sessions.at(i)->abort(Outcome::NotStarted, cause);
    }
}

void FleetPush::stopStarting()
{
    // Only while a begun push still runs.
    if (!m_begun || m_finished || m_cancelled)
        return;
    m_policy.interrupt();
    endUnstarted();
    // With nothing running, the push ends here.
    finishIfDone();
}

bool FleetPush::wholePackageTaken(int index) const
{
    const Spool &spool = *m_spools->ofHost.at(index);
    // Taken means the spool is complete and the host took at least all it holds.
    return spool.isComplete() && m_sessions.at(index)->bytesTaken() >= spool.available();
}

// Replaces the host's session with a fresh one; the host stays in m_started and m_running, keeping
// its slot.
void FleetPush::retry(int index)
{
    m_retryPending[index] = false;
    // deleteLater() defers the deletion, so the old session is still alive for the host() read
    // just below.
    m_sessions.at(index)->deleteLater();
    m_sessions[index] = new PushSession(m_sessions.at(index)->host(), m_timeout, this);
    ++m_attempts[index];
    attach(index);
    PushSession *session = m_sessions.at(index);
    // Set before resolve(), so that a resolved signal sends on_resolved() down the retry path,
    // which starts the session without going through startNext().
    m_retrying[index] = true;
    session->resolve();
    if (session->state() == PushSession::State::Waiting) {
        // An address: claimed already, by this host.
        m_retrying[index] = false;
        session->start();
    }
}

LevelController *FleetPush::levelsOf(int index) const
{
    return m_spools->levels.value(m_spools->ofHost.at(index));
}

// Runs every LevelSampleInterval; each host accepting pieces reports bytes sent plus those still
// to write, and those queued.
void FleetPush::sampleLevels()
{
    for (int i = 0; i < m_sessions.size(); ++i) {
        const PushSession *session = m_sessions.at(i);
        LevelController *levels = levelsOf(i);
        if (levels && session->acceptsPieces())
            levels->hostFed(i, session->bytesSent() + session->bytesToWrite(),
                            session->bytesQueued());
    }
}

void FleetPush::on_finished(int index)
{
    const PushSession *session = m_sessions.at(index);
    std::chrono::steady_clock::duration pause {};
    // A retry needs a started host, a push neither cancelled nor failed locally, and the policy's
    // consent given the attempt count, the outcome and whether the host sent a final status or
    // took the whole package.
    if (m_started.at(index) && !m_cancelled && m_localError.isEmpty()
        && m_policy.retries(m_attempts.at(index), session->result().outcome,
                            !session->finalStatus().isEmpty() || wholePackageTaken(index),
                            &pause)) {
        const auto ms = std::chrono::ceil<std::chrono::milliseconds>(pause);
        emit hostRetrying(index, m_attempts.at(index) + 1, ms, session->result());
        // The host keeps its place among those under way while it pauses.
        m_retryPending[index] = true;
        // The flag is checked when the timer fires: cancel() may have cleared it and concluded the
        // host meanwhile.
        QTimer::singleShot(ms, this, [this, index] {
            if (m_retryPending.at(index))
                retry(index);
        });
        return;
    }
    conclude(index);
}

// The host's last attempt ended.
void FleetPush::conclude(int index)
{
    const PushSession *session = m_sessions.at(index);
    if (LevelController *levels = levelsOf(index))
        levels->hostFinished(index);
    // A host whose name was not found ended too, before its turn.
    const bool ended = session->result().outcome != Outcome::NotStarted;
    if (ended)
        m_policy.ended(index, session->result().tookIt());
    emit hostFinished(index, session->result());
    reportProgress(index);
    // Only a started host held a running slot.
    if (m_started.at(index))
        --m_running;
    if (ended) {
        // The policy may stop after this end; then every unstarted host ends too.
        if (m_policy.hasStopped())
            endUnstarted();
        startNext();
    }
    finishIfDone();
}

void FleetPush::on_spoolGrown(int firstHost)
{
    Spool *spool = m_spools->ofHost.at(firstHost);
    // A failed spool fails the whole push.
    if (spool->hasFailed()) {
        fail(spool->errorString());
        return;
    }
    for (int i = 0; i < m_sessions.size(); ++i) {
        // Hosts not yet started are fed once their session signals ready.
        if (m_spools->ofHost.at(i) == spool && m_started.at(i))
            feed(i);
    }
}

void FleetPush::fail(const QString &error)
{
    // Only the first error counts; later ones are ignored.
    if (!m_localError.isEmpty())
        return;
    m_localError = error;
    m_failure = PushFailure::LocalFault;
    for (PushSession *session : qAsConst(m_sessions))
        session->abort(Outcome::LocalFault, m_localError);
}

void FleetPush::feed(int index)
{
    PushSession *session = m_sessions.at(index);
    Spool &spool = *m_spools->ofHost.at(index);
    if (!session->acceptsPieces())
        return;
    // All the spool holds: the session sends it from the file as fast as its link takes it.
    // Complete first: the spool counts its last bytes before it says so, so a spool seen complete
    // has them all counted, and the stream never ends short of them.
    const bool complete = spool.isComplete();
    const qint64 available = spool.available();
    session->sendFile(spool.descriptor(), available);
    if (LevelController *levels = levelsOf(index))
        levels->hostFed(index, available, session->bytesQueued());
    if (complete)
        session->finishSending();
}

// The fraction scales the spool's own fraction by the share of its bytes sent: 100 of 400 with a
// spool at 0.5 gives 0.125. With nothing available it is 0.
void FleetPush::reportProgress(int index)
{
    const PushSession *session = m_sessions.at(index);
    const Spool &spool = *m_spools->ofHost.at(index);
    HostProgress progress;
    progress.bytesSent = session->bytesSent();
    progress.bytesTaken = session->bytesTaken();
    const qint64 available = spool.available();
    const double share = available > 0 ? double(progress.bytesSent) / double(available) : 0.0;
    progress.fraction = qBound(0.0, spool.fraction() * share, 1.0);
    progress.bytesPerSecond = session->rate();
    progress.sending = session->state() == PushSession::State::Sending;
    progress.finished = session->isFinished();
    progress.status = session->lastStatus();
    progress.result = session->result();
    progress.phase = phaseOf(index);
    emit hostProgress(index, progress);
}

void FleetPush::cancel()
{
    if (!m_begun || m_finished || m_cancelled)
        return;
    m_cancelled = true;
    m_paceTimer->stop();
    for (PushSession *session : qAsConst(m_sessions))
        session->cancel();
    for (LevelController *levels : qAsConst(m_spools->levels))
        levels->stop();
    // An attempt that failed before stands as the host's outcome.
    for (int i = 0; i < m_sessions.size(); ++i) {
        // A host pausing before a retry has a finished session; unless it is concluded here,
        // finishIfDone() would wait for it forever.
        if (m_retryPending.at(i)) {
            m_retryPending[i] = false;
            conclude(i);
        }
    }
    for (int i = 0; i < m_spools->ofHost.size(); ++i) {
        // A spool shared by several hosts is stopped only at its first occurrence.
        if (!m_spools->ofHost.mid(0, i).contains(m_spools->ofHost.at(i)))
            m_spools->ofHost.at(i)->stop();
    }
    finishIfDone();
}

void FleetPush::finishIfDone()
{
    // A pending retry keeps the push open even though that host's session has finished.
    if (m_finished || m_retryPending.contains(true))
        return;
    for (const PushSession *session : qAsConst(m_sessions)) {
        if (!session->isFinished())
            return;
    }
    m_finished = true;
    if (m_levelTimer)
        m_levelTimer->stop();
    // Never from within start() or a caller's slot: whoever waits for it is listening by then.
    QMetaObject::invokeMethod(
            this, [this] { emit finished(); }, Qt::QueuedConnection);
}

// Connecting and Ready both show as Connecting.
HostPhase FleetPush::phaseOf(int index) const
{
    const PushSession &session = *m_sessions.at(index);
    switch (session.state()) {
    case PushSession::State::Resolving:
        return HostPhase::LookingUp;
    case PushSession::State::Waiting:
        return HostPhase::Waiting;
    case PushSession::State::Connecting:
    case PushSession::State::Ready:
        return HostPhase::Connecting;
    case PushSession::State::Sending:
        return HostPhase::Sending;
    case PushSession::State::AwaitingFinal:
        return HostPhase::AwaitingFinal;
    case PushSession::State::Finished:
        return HostPhase::Done;
    }
    // Reached only for a state outside the enumerators.
    return HostPhase::Done;
}

// Every host falls into exactly one of done, underWay and waiting.
FleetTally FleetPush::tally() const
{
    FleetTally tally;
    tally.hosts = m_sessions.size();
    for (int i = 0; i < m_sessions.size(); ++i) {
        const PushSession &session = *m_sessions.at(i);
        // A host that pauses before its next attempt is still under way.
        if (session.isFinished() && !m_retryPending.at(i)) {
            ++tally.done;
            tally.took += session.result().tookIt() ? 1 : 0;
            tally.cancelled += session.wasCancelled() ? 1 : 0;
            tally.notStarted += session.result().outcome == Outcome::NotStarted ? 1 : 0;
        } else if (m_started.at(i) || m_retryPending.at(i)) {
            ++tally.underWay;
        } else {
            ++tally.waiting;
        }
    }
    return tally;
}

} // namespace Tav::Push
