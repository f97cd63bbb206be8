// SPDX-FileCopyrightText: 2026 The tavServer developers
// SPDX-License-Identifier: Apache-2.0

#pragma once

#include "lib/tavconstants.h"

#include <QAbstractSocket>
#include <QByteArray>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QObject>
#include <QString>

#include <chrono>
#include <memory>

class AuditLog;
class PackageStep;
class PayloadPipeline;
class QTcpServer;
class QTcpSocket;
class QUdpSocket;
class SystemdNotifier;

// The update service: takes one upload at a time on the upload port, decodes and stages the
// package while it arrives, decides when the sender closes, and reports each step to the sender
// as a status datagram.
class Object : public QObject
{
    Q_OBJECT

public:
    // An upload that receives nothing for uploadSilenceLimit ends as a broken connection would.
    // With payloadThread, a second thread hashes and stages the payload while this one inflates.
    // A port it cannot listen on, or a listener that cannot accept, is tried again every
    // listenRetryInterval.
    explicit Object(std::chrono::milliseconds uploadSilenceLimit
                    = Tav::Reliability::UploadSilenceLimit,
                    bool payloadThread = true,
                    std::chrono::seconds listenRetryInterval
                    = Tav::Reliability::ListenRetryInterval,
                    QObject *parent = nullptr);
    ~Object() override;

public slots:
    void initialize();

private slots:
    void on_error(QAbstractSocket::SocketError socketError);

private:
    void on_newConnection();
    void on_acceptError();
    void on_readyRead();
    void readUpload();
    void loadIdentity();
    void startListening();
    void writeStatus(const QString &message) const;
    void processData();
    // Judges, stages and hands over one package; the final status for the sender.
    QString outcomeOf(PackageStep *package);
    void audit(const PackageStep *package, const QString &status);

    QString m_instrument;
    std::chrono::milliseconds m_uploadSilenceLimit;
    std::chrono::seconds m_listenRetryInterval;
    // Why the identity file could not be read at the last try; empty when it was read or missing.
    QString m_identityProblem;
    QTcpServer *m_server = nullptr;
    QTcpSocket *m_socket = nullptr;
    QUdpSocket *m_statusSocket = nullptr;
    SystemdNotifier *m_notifier = nullptr;
    AuditLog *m_audit = nullptr;
    // Since the current upload's connection was taken.
    QElapsedTimer m_uploadTime;
    QHostAddress m_peerAddress;
    // The instrument's address that the sender connected to: the statuses' source.
    QHostAddress m_localAddress;
    // The reused read buffer: an upload passes through it piece by piece into m_package.
    QByteArray m_data;
    // Hashes and stages the payload of every upload on a second thread; null without one.
    // Outlives m_package, which writes into it.
    std::unique_ptr<PayloadPipeline> m_pipeline;
    std::unique_ptr<PackageStep> m_package;
    bool m_listenFailed = false;
    // The upload port's socket listens; false while an upload is open or listening failed.
    bool m_listening = false;
    bool m_acceptFailed = false;
    bool m_hasListened = false;
};
