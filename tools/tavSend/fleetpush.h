#pragma once

#include "exitcodes.h"

#include <QObject>
#include <QString>
#include <QStringList>
#include <QVector>

class QEventLoop;
class QHostAddress;

namespace TavSend {

class PackageSource;
class ProgressDisplay;
class PushSession;
class StatusReceiver;

// Pushes one package to one or several hosts side by side. The source is read once: each piece
// goes to every host still taking pieces, and the next piece is read only when every host has
// room for it, so memory stays bounded and compressing overlaps with sending.
class FleetPush : public QObject
{
    Q_OBJECT

public:
    FleetPush(PackageSource &source, const QStringList &hosts, int timeoutSeconds,
              ProgressDisplay &display, QObject *parent = nullptr);
    ~FleetPush() override;

    // Runs until every host has its outcome, and returns the worst. For a failure on this machine
    // (status port taken, source unreadable), *error holds one line for the user.
    ExitCode run(QString *error);

    // Host, final status, bytes, seconds: one row per host.
    QString summaryTable() const;
    // One sentence on the whole run.
    QString verdict() const;

private:
    void on_statusReceived(const QHostAddress &from, const QString &text);
    void schedulePump();
    void pump();
    void reportProgress(int index);
    void checkAllFinished();

    PackageSource &m_source;
    QStringList m_hosts;
    int m_timeoutSeconds = 60;
    ProgressDisplay &m_display;
    StatusReceiver *m_receiver = nullptr;
    QVector<PushSession *> m_sessions;
    QEventLoop *m_loop = nullptr;
    bool m_pumpScheduled = false;
    qint64 m_produced = 0;
    QString m_localError;
    ExitCode m_result = ExitCode::Ok;
};

} // namespace TavSend
