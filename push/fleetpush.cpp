// SPDX-FileCopyrightText: 2026 The tavServer developers
// SPDX-License-Identifier: Apache-2.0

#include "fleetpush.h"

#include "levelcontroller.h"
#include "packagewriter.h"
#include "pushsession.h"
#include "spool.h"
#include "statusreceiver.h"
#include "tavconstants.h"

#include <QEventLoop>
#include <QTimer>

namespace Tav::Push {

namespace {

// A host is given no more of the spool while this many bytes are still queued for it.
constexpr qint64 HighWater = 1024 * 1024;

} // namespace

FleetPush::FleetPush(Spool &spool, const QStringList &hosts, std::chrono::seconds timeout,
                     int parallel, QObject *parent)
    : QObject(parent)
    , m_spool(spool)
    , m_hosts(hosts)
    , m_timeout(timeout)
    , m_parallel(qMax(1, parallel))
    , m_receiver(new StatusReceiver(this))
{
}

FleetPush::~FleetPush() = default;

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
    connect(&m_spool, &Spool::grown, this, &FleetPush::on_spoolGrown);

    m_offsets.fill(0, m_hosts.size());
    for (int i = 0; i < m_hosts.size(); ++i) {
        auto *session = new PushSession(m_hosts.at(i), m_timeout, this);
        m_sessions.append(session);
        connect(session, &PushSession::ready, this, [this, i] { feed(i); });
        connect(session, &PushSession::drained, this, [this, i] { feed(i); });
        connect(session, &PushSession::statusReceived, this,
                [this, i](const QString &text) { emit hostMessage(i, text); });
        connect(session, &PushSession::bytesSentChanged, this, [this, i] { reportProgress(i); });
        connect(session, &PushSession::finished, this, [this, i, session] {
            if (m_levels)
                m_levels->hostFinished(i);
            if (session->lastStatus() != session->finalText())
                emit hostMessage(i, session->finalText());
            reportProgress(i);
            // Started hosts end one at a time; a host that failed to resolve never ran.
            if (i < m_started) {
                --m_running;
                startNext();
            }
            checkAllFinished();
        });
    }

    // Status messages are told apart by their source address, so two hosts must not share one.
    for (PushSession *session : qAsConst(m_sessions)) {
        if (!session->resolve())
            continue;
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

    QEventLoop loop;
    m_loop = &loop;
    startNext();
    bool allFinished = true;
    for (PushSession *session : qAsConst(m_sessions))
        allFinished = allFinished && session->isFinished();
    if (!allFinished)
        loop.exec();
    m_loop = nullptr;

    if (!m_localError.isEmpty()) {
        *error = m_localError;
        return ExitCode::LocalError;
    }
    ExitCode result = ExitCode::Ok;
    for (PushSession *session : qAsConst(m_sessions))
        result = worse(result, session->outcome());
    m_result = result;
    return result;
}

void FleetPush::on_statusReceived(const QHostAddress &from, const QString &text)
{
    for (PushSession *session : qAsConst(m_sessions)) {
        if (session->matches(from))
            session->handleStatus(text);
    }
}

void FleetPush::startNext()
{
    while (m_running < m_parallel && m_started < m_sessions.size() && m_localError.isEmpty()) {
        const int index = m_started++;
        PushSession *session = m_sessions.at(index);
        if (session->isFinished())
            continue;
        ++m_running;
        emit hostStarted(index);
        session->start();
    }
}

void FleetPush::on_spoolGrown()
{
    if (m_spool.hasFailed()) {
        if (!m_localError.isEmpty())
            return;
        m_localError = m_spool.errorString();
        for (PushSession *session : qAsConst(m_sessions))
            session->abort(ExitCode::LocalError, m_localError);
        return;
    }
    for (int i = 0; i < m_started; ++i)
        feed(i);
}

void FleetPush::feed(int index)
{
    PushSession *session = m_sessions.at(index);
    qint64 &offset = m_offsets[index];
    while (session->acceptsPieces() && session->bytesToWrite() < HighWater
           && offset < m_spool.available()) {
        const QByteArray piece = m_spool.read(offset, Tav::PackageWriter::PieceSize);
        if (piece.isEmpty()) {
            on_spoolGrown();
            return;
        }
        offset += piece.size();
        session->write(piece);
    }
    if (m_levels && session->acceptsPieces())
        m_levels->hostFed(index, offset, session->bytesQueued());
    if (session->acceptsPieces() && m_spool.isComplete() && offset == m_spool.available())
        session->finishSending();
}

void FleetPush::reportProgress(int index)
{
    const PushSession *session = m_sessions.at(index);
    HostProgress progress;
    progress.bytesSent = session->bytesSent();
    const qint64 available = m_spool.available();
    const double share = available > 0 ? double(progress.bytesSent) / double(available) : 0.0;
    progress.fraction = qBound(0.0, m_spool.fraction() * share, 1.0);
    progress.bytesPerSecond = session->rate();
    progress.sending = session->state() == PushSession::State::Sending;
    progress.finished = session->isFinished();
    progress.status = session->isFinished() ? session->finalText() : session->lastStatus();
    emit hostProgress(index, progress);
}

void FleetPush::checkAllFinished()
{
    for (PushSession *session : qAsConst(m_sessions)) {
        if (!session->isFinished())
            return;
    }
    if (m_loop)
        m_loop->quit();
}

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

} // namespace Tav::Push
