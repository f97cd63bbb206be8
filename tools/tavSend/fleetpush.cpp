/*
 * Pushes one package from a single PackageSource to several hosts at once. run binds the shared
 * UDP status receiver and creates a PushSession per host entry. It refuses two unfinished sessions
 * that resolve to one address, then starts the sessions and spins a local event loop until all
 * have finished. Ready, drained and finished signals funnel into schedulePump, which coalesces
 * them into one queued pump. pump reads the next piece only when no session is still resolving or
 * connecting and none taking pieces has 1 MiB queued, then writes that piece to every taking
 * session. Status datagrams are routed to sessions by source address, and the worst session
 * outcome becomes the exit code that verdict reports.
 */
#include "fleetpush.h"

#include "packagesource.h"
#include "progressdisplay.h"
#include "pushsession.h"
#include "statusreceiver.h"
#include "tavconstants.h"

#include <QEventLoop>
#include <QTimer>

namespace TavSend {

namespace {

// A host with this many bytes still queued holds back the next piece for all.
constexpr qint64 HighWater = 1024 * 1024;

} // namespace

// Only stores references and creates the StatusReceiver as a child. Binding waits until run, so
// construction cannot fail. source and display are held by reference and must outlive this object.
FleetPush::FleetPush(PackageSource &source, const QStringList &hosts, int timeoutSeconds,
                     ProgressDisplay &display, QObject *parent)
    : QObject(parent)
    , m_source(source)
    , m_hosts(hosts)
    , m_timeoutSeconds(timeoutSeconds)
    , m_display(display)
    , m_receiver(new StatusReceiver(this))
{
}

FleetPush::~FleetPush() = default;

// Binds first, because without the status port no final status could be heard, so no session is
// created when binding fails. A port held elsewhere gives StatusPortInUse (3) with its standard
// explanation. Any other bind error gives LocalError with the socket's error text.
ExitCode FleetPush::run(QString *error)
{
    if (!m_receiver->bind()) {
        if (m_receiver->addressInUse()) {
            *error = explanation(ExitCode::StatusPortInUse);
            return ExitCode::StatusPortInUse;
        }
        *error = QStringLiteral("cannot listen for status messages on UDP port %1: %2")
                         .arg(Tav::StatusPort)
                         .arg(m_receiver->errorString());
        return ExitCode::LocalError;
    }
    connect(m_receiver, &StatusReceiver::statusReceived, this, &FleetPush::on_statusReceived);

    // Each lambda captures the index i, so messages and progress land on that host's display row,
    // in the order of m_hosts. Both ready and drained mean a session may take more data, so both
    // schedule a pump.
    for (int i = 0; i < m_hosts.size(); ++i) {
        auto *session = new PushSession(m_hosts.at(i), m_timeoutSeconds, this);
        m_sessions.append(session);
        connect(session, &PushSession::ready, this, &FleetPush::schedulePump);
        connect(session, &PushSession::drained, this, &FleetPush::schedulePump);
        connect(session, &PushSession::statusReceived, this,
                [this, i](const QString &text) { m_display.message(i, text); });
        connect(session, &PushSession::bytesSentChanged, this, [this, i] { reportProgress(i); });
        // The final text is shown only when it differs from the last status already shown, which
        // avoids printing the same line twice. A finished host no longer holds the others back, so
        // a pump is scheduled, and checkAllFinished may then end the loop.
        connect(session, &PushSession::finished, this, [this, i, session] {
            if (session->lastStatus() != session->finalText())
                m_display.message(i, session->finalText());
            reportProgress(i);
            schedulePump();
            checkAllFinished();
        });
    }

    // Status messages are told apart by their source address, so two hosts must not share one.
    for (PushSession *session : qAsConst(m_sessions)) {
        // A session that cannot be resolved takes no part in the address check.
        if (!session->resolve())
            continue;
        // Each session is compared only with the sessions before it, so each pair is checked once,
        // and finished sessions are ignored. For example, with hosts a, b, a, the third is
        // compared with the first. If the first is unfinished, run returns UsageError (2) before
        // any session is started.
        for (const PushSession *other : qAsConst(m_sessions)) {
            if (other == session)
                break;
            if (!other->isFinished() && other->address() == session->address()) {
                *error = other->host() + QLatin1String(" and ") + session->host()
                        + QLatin1String(" are the same instrument (")
                        + session->address().toString()
                        + QLatin1String("); an instrument takes one sender at a time");
                return ExitCode::UsageError;
            }
        }
    }

    // m_loop is set so that checkAllFinished can quit it. The loop is entered only if some session
    // is still unfinished once all have started, because a quit issued before exec would not end
    // the loop.
    QEventLoop loop;
    m_loop = &loop;
    for (PushSession *session : qAsConst(m_sessions))
        session->start();
    bool allFinished = true;
    for (PushSession *session : qAsConst(m_sessions))
        allFinished = allFinished && session->isFinished();
    if (!allFinished)
        loop.exec();
    m_loop = nullptr;
    m_display.finish();

    // A source read failure outranks every host outcome. pump has already aborted all sessions
    // with LocalError, and the source's error text is what the user sees.
    if (!m_localError.isEmpty()) {
        *error = m_localError;
        return ExitCode::LocalError;
    }
    // Folds the sessions' outcomes with worse, using the enum's order, and keeps the result in
    // m_result. verdict reads m_result, so until run gets here it sees Ok.
    ExitCode result = ExitCode::Ok;
    for (PushSession *session : qAsConst(m_sessions))
        result = worse(result, session->outcome());
    m_result = result;
    return result;
}

// The text goes to every session whose matches accepts the source address, which is why run
// refuses two hosts that share one address.
void FleetPush::on_statusReceived(const QHostAddress &from, const QString &text)
{
    for (PushSession *session : qAsConst(m_sessions)) {
        if (session->matches(from))
            session->handleStatus(text);
    }
}

// Collapses any number of signals raised within one event-loop turn into a single queued pump. As
// a result, pump never runs from inside a session's own signal.
void FleetPush::schedulePump()
{
    if (m_pumpScheduled)
        return;
    m_pumpScheduled = true;
    QTimer::singleShot(0, this, &FleetPush::pump);
}

// Returns as soon as any session is still resolving or connecting. The taking set is then every
// session that accepts pieces. If any of them has HighWater (1 MiB) or more unwritten, pump
// returns, and that session's drained signal reschedules it. For example, one host with 1.2 MiB
// queued holds every other host idle until it drains below the limit.
void FleetPush::pump()
{
    // Cleared first, so that signals raised by the writes below can schedule the next pump.
    m_pumpScheduled = false;
    QVector<PushSession *> taking;
    for (PushSession *session : qAsConst(m_sessions)) {
        // Every host connects, or fails to, before the first piece is read: all get the package
        // from its start.
        if (session->state() == PushSession::State::Resolving
            || session->state() == PushSession::State::Connecting)
            return;
        if (session->acceptsPieces())
            taking.append(session);
    }
    if (taking.isEmpty())
        return;
    for (PushSession *session : qAsConst(taking)) {
        if (session->bytesToWrite() >= HighWater)
            return;
    }
    // A failed read aborts every session, not only the taking ones, and leaves the error in
    // m_localError for run.
    if (!m_source.atEnd()) {
        const QByteArray piece = m_source.read();
        if (m_source.hasFailed()) {
            m_localError = m_source.errorString();
            for (PushSession *session : qAsConst(m_sessions))
                session->abort(ExitCode::LocalError, m_localError);
            return;
        }
        // m_produced counts the bytes handed out so far and is the denominator of each host's
        // share in reportProgress.
        m_produced += piece.size();
        for (PushSession *session : qAsConst(taking))
            session->write(piece);
    }
    // Checked again after the read, so the last piece and finishSending go out in the same pump.
    // While the source is not at its end, the pump reschedules itself.
    if (m_source.atEnd()) {
        for (PushSession *session : qAsConst(taking))
            session->finishSending();
        return;
    }
    schedulePump();
}

// The fraction is the source's own progress scaled by the share of the produced bytes this host
// has sent. For example, with the source at 0.5, 800 KiB produced and 400 KiB sent, the share is
// 0.5 and the fraction 0.25. Before any byte is produced the fraction is 0, and qBound keeps it
// within 0 to 1.
void FleetPush::reportProgress(int index)
{
    const PushSession *session = m_sessions.at(index);
    ProgressDisplay::HostProgress progress;
    progress.bytesSent = session->bytesSent();
    const double share = m_produced > 0 ? double(progress.bytesSent) / double(m_produced) : 0.0;
    progress.fraction = qBound(0.0, m_source.fraction() * share, 1.0);
    progress.bytesPerSecond = session->rate();
    progress.sending = session->state() == PushSession::State::Sending;
    progress.finished = session->isFinished();
    progress.status = session->isFinished() ? session->finalText() : session->lastStatus();
    m_display.update(index, progress);
}

// Quits only once no session is unfinished. m_loop is null outside run's loop, so a finish at any
// other time has nothing to quit.
void FleetPush::checkAllFinished()
{
    for (PushSession *session : qAsConst(m_sessions)) {
        if (!session->isFinished())
            return;
    }
    if (m_loop)
        m_loop->quit();
}

// The host and status columns are as wide as the widest entry, and never narrower than their
// headers. Bytes and seconds are right-aligned in 12 and 8 characters, with seconds shown to one
// decimal.
QString FleetPush::summaryTable() const
{
    int hostWidth = int(qstrlen("HOST"));
    int statusWidth = int(qstrlen("FINAL STATUS"));
    for (const PushSession *session : m_sessions) {
        hostWidth = qMax(hostWidth, session->host().size());
        statusWidth = qMax(statusWidth, session->summaryText().size());
    }
    auto row = [&](const QString &host, const QString &status, const QString &bytes,
                   const QString &seconds) -> QString {
        return host.leftJustified(hostWidth) + QLatin1String("  ")
                + status.leftJustified(statusWidth) + QLatin1String("  ") + bytes.rightJustified(12)
                + QLatin1String("  ") + seconds.rightJustified(8) + QLatin1Char('\n');
    };
    QString table = row(QStringLiteral("HOST"), QStringLiteral("FINAL STATUS"),
                        QStringLiteral("BYTES"), QStringLiteral("SECONDS"));
    for (const PushSession *session : m_sessions) {
        table += row(session->host(), session->summaryText(), QString::number(session->bytesSent()),
                     QString::number(session->seconds(), 'f', 1));
    }
    return table;
}

// Counts the sessions whose outcome is not Ok, then words the sentence for one host or for
// several. For failures it quotes the explanation and number of m_result, the worst code stored by
// run. For example, 2 failures of 5 with Timeout as the worst give "2 of 5 did not take the
// update; worst: ... (exit code 6)."
QString FleetPush::verdict() const
{
    int failed = 0;
    for (const PushSession *session : m_sessions) {
        if (session->outcome() != ExitCode::Ok)
            ++failed;
    }
    if (failed == 0) {
        return m_sessions.size() == 1
                ? QStringLiteral("The instrument took the update.")
                : QStringLiteral("All %1 instruments took the update.").arg(m_sessions.size());
    }
    if (m_sessions.size() == 1)
        return QStringLiteral("The instrument did not take the update: %1 (exit code %2).")
                .arg(explanation(m_result))
                .arg(int(m_result));
    return QStringLiteral("%1 of %2 did not take the update; worst: %3 (exit code %4).")
            .arg(failed)
            .arg(m_sessions.size())
            .arg(explanation(m_result))
            .arg(int(m_result));
}

} // namespace TavSend
