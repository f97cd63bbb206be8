// SPDX-FileCopyrightText: 2026 The tavServer developers
// SPDX-License-Identifier: Apache-2.0

#include "server/systemdnotifier.h"

#include "lib/tavconstants.h"
#include "server/logging.h"

#include <QHostAddress>
#include <QTimer>

#include <chrono>
#include <utility>

namespace {

// A fast upload calls receiving() thousands of times a second; systemd needs a few lines a second.
constexpr auto ReceivingStatusInterval = std::chrono::milliseconds(250);
// A state systemd had no room for is sent again this often, the latest one only.
constexpr auto UnsentRetryInterval = std::chrono::milliseconds(500);
constexpr char Ready[] = "READY=1\n";

} // namespace

SystemdNotifier::SystemdNotifier(QObject *parent)
    : QObject(parent)
{
#ifdef TAV_HAVE_SYSTEMD
    m_enabled = m_socket.setAddress(qgetenv("NOTIFY_SOCKET"));
#endif
    if (!m_enabled)
        return;
    m_retryTimer = new QTimer(this);
    m_retryTimer->setSingleShot(true);
    m_retryTimer->setInterval(UnsentRetryInterval);
    connect(m_retryTimer, &QTimer::timeout, this, [this] {
        const QByteArray unsent = std::exchange(m_unsent, QByteArray());
        notify(unsent);
    });
    m_receivingTimer = new QTimer(this);
    m_receivingTimer->setSingleShot(true);
    m_receivingTimer->setInterval(ReceivingStatusInterval);
    connect(m_receivingTimer, &QTimer::timeout, this, [this] {
        if (m_receivingPending)
            publishReceiving();
    });
}

SystemdNotifier::~SystemdNotifier() = default;

void SystemdNotifier::listening(bool ok, const QString &error)
{
    if (!m_enabled)
        return;
    QString text = ok
            ? QStringLiteral("Listening on port %1").arg(Tav::UploadPort)
            : QStringLiteral("Cannot listen on port %1: %2").arg(Tav::UploadPort).arg(error);
    if (!m_lastOutcome.isEmpty())
        text += QLatin1String("; last upload: ") + m_lastOutcome;
    QByteArray state = "STATUS=" + text.toUtf8();
    if (ok && !m_readySent) {
        state.prepend(Ready);
        m_readySent = true;
    }
    notify(state);
}

void SystemdNotifier::receiving(const QHostAddress &sender, qint64 bytes)
{
    if (!m_enabled)
        return;
    m_receivingText
            = QStringLiteral("Receiving from %1, %2 bytes").arg(displayAddress(sender)).arg(bytes);
    m_receivingPending = true;
    // The first piece is shown at once; later ones at most once per interval, the latest winning.
    if (!m_receivingTimer->isActive())
        publishReceiving();
}

void SystemdNotifier::statusSent(const QHostAddress &sender, const QString &message)
{
    if (!m_enabled)
        return;
    if (message == QLatin1String(Tav::Status::Connected)) {
        m_receivingTimer->stop();
        receiving(sender, 0);
    } else if (Tav::Status::isFinal(message)) {
        m_receivingTimer->stop();
        m_receivingPending = false;
        m_lastOutcome
                = message + QLatin1String(" (from ") + displayAddress(sender) + QLatin1Char(')');
        if (!m_outcomeNote.isEmpty())
            m_lastOutcome += QLatin1String("; ") + m_outcomeNote;
        m_outcomeNote.clear();
        notify("STATUS=" + m_lastOutcome.toUtf8());
    }
}

void SystemdNotifier::noteForOutcome(const QString &note)
{
    m_outcomeNote = note;
}

void SystemdNotifier::publishReceiving()
{
    m_receivingPending = false;
    notify("STATUS=" + m_receivingText.toUtf8());
    m_receivingTimer->start();
}

void SystemdNotifier::notify(const QByteArray &state)
{
    // While one waits for room, newer states replace it: systemd shows the latest status only,
    // and readiness must not get lost on the way.
    if (!m_unsent.isEmpty()) {
        m_unsent = m_unsent.startsWith(Ready) && !state.startsWith(Ready) ? Ready + state : state;
        return;
    }
    if (m_socket.send(state) == UnixDatagramSocket::Result::NoRoom) {
        m_unsent = state;
        m_retryTimer->start();
    }
}
