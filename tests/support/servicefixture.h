// SPDX-FileCopyrightText: 2026 The tavServer developers
// SPDX-License-Identifier: Apache-2.0

#pragma once

#include "tests/support/serviceprocess.h"
#include "tests/support/statuslistener.h"
#include "tests/support/testidentity.h"
#include "tests/support/uploader.h"

#include <QByteArray>
#include <QString>

// How tests start the service: the test updater first on PATH, its record folder, one inherited
// variable that the updater reports back.
ServiceProcess::Options testServiceOptions();

// One service under test: fresh /tmp, /mnt and /etc/tavServer (no trusted keys), an identity file,
// the test updater first on PATH, the service started and a status listener bound, as an instrument
// and its sender would have them.
class ServiceFixture
{
public:
    struct Setup
    {
        // Bytes of the identity file; a null array means there is no identity file.
        QByteArray identity = identityFileBytes();
        ServiceProcess::Options options = testServiceOptions();
        // Size limit and mode of the fresh /tmp (0: the default size).
        qint64 tmpSize = 0;
        int tmpMode = 01777;
    };

    static QString identityPath();

    // Lays out the instrument's files without starting the service.
    bool prepare(const Setup &setup);
    // prepare(), then starts the service and binds the status listener.
    bool start(const Setup &setup);
    bool start();
    // Starts the service (after prepare()) and binds the status listener.
    bool startService(const ServiceProcess::Options &options);
    QString failure() const { return m_failure; }

    // Sends one upload and returns the final status, or an explanation when there is none. An
    // upload that ends in a reset is reset only once the service has greeted it: reset before
    // the service takes it, a connection has no peer address left to report to.
    QString push(const QByteArray &bytes, const Upload &how = Upload());

    ServiceProcess &service() { return m_service; }
    StatusListener &status() { return m_status; }

private:
    bool resetOnceTaken(const QByteArray &bytes, const QHostAddress &server, QString *error);

    ServiceProcess m_service;
    StatusListener m_status;
    QString m_failure;
};
