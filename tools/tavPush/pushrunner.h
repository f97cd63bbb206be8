// SPDX-FileCopyrightText: 2026 The tavServer developers
// SPDX-License-Identifier: Apache-2.0

#pragma once

#include "push/pushreport.h"
#include "push/rolloutpolicy.h"

#include <QDateTime>
#include <QFuture>
#include <QList>
#include <QObject>
#include <QString>

#include <memory>

#include "push/pushjob.h"

namespace TavPush {

class InstrumentModel;

// The window's observer of the push library: it makes the push job for the rows asked for and
// hands each of the fleet's signals to the row it is about, as tavSend's terminal display shows
// them on a terminal. The push itself, its outcomes and their words are the library's.
class PushRunner : public QObject
{
    Q_OBJECT

public:
    struct Request
    {
        // A payload to build the package from, or a package file sent as it is.
        QString payloadPath;
        QString packagePath;
        // Signs a package that is built; empty: unsigned. The passphrase of an encrypted one.
        QString keyPath;
        QByteArray passphrase;
        // The key id a package file is signed with, as read; empty: unsigned.
        QString packageKeyId;
        // The model's rows, each pushed its own identity's package unless a package file names
        // the instrument.
        QList<int> rows;
        // A canary first, a failure limit; the rows not started end as such.
        Tav::Push::RolloutOptions rollout;
    };

    explicit PushRunner(InstrumentModel *model, QObject *parent = nullptr);
    ~PushRunner() override;

    // Why the engine would refuse the push as asked for, in the window's words; empty when it may
    // begin. An encrypted key is no refusal before its passphrase is asked for.
    QString refusal(const Request &request) const;
    // Begins; false, with one line in *error, when the push cannot begin.
    bool start(const Request &request, QString *error);
    void cancel();
    bool isRunning() const { return m_running; }
    // The hosts pushed at once: --parallel's default, or fewer where open files run short.
    int hostsAtOnce() const { return m_hostsAtOnce; }

    // How the push stands, in one line: while it runs, and once it is over.
    QString summary() const;
    bool hasFailures() const { return m_failed > 0; }
    // The last push, once it has ended, for support ("Save report…").
    bool hasReport() const { return !m_running && !m_report.hosts.isEmpty(); }
    const Tav::Push::PushReport &report() const { return m_report; }

signals:
    // A host started or ended.
    void progressed();
    void finished();

private:
    void on_finished();
    // The job's package as the request asks for it.
    static Tav::Push::PushJob::Package packageOf(const Request &request);
    void composeReport();

    InstrumentModel *m_model = nullptr;
    std::unique_ptr<Tav::Push::PushJob> m_job;
    // The model's row of each host of the fleet.
    QList<int> m_rows;
    bool m_running = false;
    int m_hostsAtOnce = 0;
    int m_failed = 0;
    QString m_verdict;
    QString m_localError;
    // For the report: when each host started, the package's digest (read on a thread), and what
    // is known of the package before the push.
    QVector<QDateTime> m_startedAt;
    QFuture<QString> m_md5;
    Tav::Push::PushReport::Package m_package;
    Tav::Push::PushReport m_report;
};

} // namespace TavPush
