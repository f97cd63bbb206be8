// SPDX-FileCopyrightText: 2026 The tavServer developers
// SPDX-License-Identifier: Apache-2.0

#include "tests/support/servicefixture.h"

#include "lib/tavconstants.h"
#include "tests/support/sandbox.h"
#include "tests/support/updaterrecord.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTcpSocket>
#include <QTest>

#include <sys/socket.h>

ServiceProcess::Options testServiceOptions()
{
    ServiceProcess::Options options;
    options.updaterDirectory = QStringLiteral(TAV_TEST_UPDATER_DIR);
    // The test updater writes its records into this folder.
    options.extraEnvironment.insert(QStringLiteral("TAV_TEST_RECORD_DIR"),
                                    UpdaterRecords::directory());
    // The updater reports this variable back, which shows whether the service's environment
    // reaches it.
    options.extraEnvironment.insert(QStringLiteral("TAV_TEST_INHERITED"),
                                    QStringLiteral("from-the-service"));
    return options;
}

QString ServiceFixture::identityPath()
{
    return QLatin1String(Tav::IdentityFilePath);
}

bool ServiceFixture::prepare(const Setup &setup)
{
    // The service is stopped before its folders are replaced underneath it.
    m_service.stop();
    if (!UpdaterRecords::waitUntilNoneRuns()) {
        m_failure = QStringLiteral("a test updater started earlier still runs");
        return false;
    }
    // Resets short-circuit, so the first failure leaves the later folders as they were.
    if (!Sandbox::resetTmp(setup.tmpSize, setup.tmpMode) || !Sandbox::resetMnt()
        || !Sandbox::resetTrustedKeysFolder() || !Sandbox::resetStateFolder()) {
        m_failure = QStringLiteral("could not lay fresh tmpfs over /tmp, /mnt and the trusted "
                                   "keys' folder");
        return false;
    }
    // beginRun() comes first so that the run startService() passes as TAV_TEST_RUN is the new one.
    UpdaterRecords::beginRun();
    if (!UpdaterRecords::reset()) {
        m_failure = QStringLiteral("could not create the updater's record folder");
        return false;
    }
    // A null array leaves no identity file; an empty, non-null one writes an empty file.
    if (!setup.identity.isNull()) {
        // The resets above may have removed the folder that holds the identity file.
        QDir().mkpath(QFileInfo(identityPath()).path());
        QFile file(identityPath());
        if (!file.open(QIODevice::WriteOnly)
            || file.write(setup.identity) != setup.identity.size()) {
            m_failure = QLatin1String("could not write the identity file: ") + file.errorString();
            return false;
        }
    }
    QDir().mkpath(setup.options.workingDirectory);
    return true;
}

bool ServiceFixture::start(const Setup &setup)
{
    return prepare(setup) && startService(setup.options);
}

bool ServiceFixture::startService(const ServiceProcess::Options &options)
{
    // The copy leaves the caller's options unchanged while TAV_TEST_RUN is added.
    ServiceProcess::Options withRun = options;
    withRun.extraEnvironment.insert(QStringLiteral("TAV_TEST_RUN"), UpdaterRecords::currentRun());
    if (!m_service.startAndWaitListening(withRun)) {
        m_failure = m_service.failure();
        return false;
    }
    if (!m_status.listen()) {
        m_failure = QLatin1String("could not bind the status port: ") + m_status.errorString();
        return false;
    }
    // Drops any messages received before this service started.
    m_status.clear();
    return true;
}

bool ServiceFixture::resetOnceTaken(const QByteArray &bytes, const QHostAddress &server,
                                    QString *error)
{
    QTcpSocket socket;
    if (!startUpload(socket, bytes, server)) {
        *error = socket.errorString();
        return false;
    }
    // One status message shows the service has taken the connection and still knows the peer to
    // report to.
    if (!m_status.waitForMessages(1)) {
        *error = QStringLiteral("the service did not take the connection");
        return false;
    }
    // A zero linger time makes the close send RST instead of FIN.
    const linger abortive { 1, 0 };
    ::setsockopt(int(socket.socketDescriptor()), SOL_SOCKET, SO_LINGER, &abortive, sizeof abortive);
    // With the zero linger set above, abort() sends RST rather than closing in order.
    socket.abort();
    return true;
}

bool ServiceFixture::start()
{
    return start(Setup());
}

QString ServiceFixture::push(const QByteArray &bytes, const Upload &how)
{
    // Cleared first so that waitForFinal() sees only this upload's messages.
    m_status.clear();
    // The service listens again only after it has reported the outcome of the last upload.
    if (!QTest::qWaitFor([] { return ServiceProcess::isUploadPortListening(); }, 10000))
        return QStringLiteral("(the service does not listen)");
    QString error;
    // Only the first resetAfter bytes are sent: resetAfter 100 on a 5000-byte package sends 100
    // bytes, then resets; 0 sends nothing before the reset.
    if (how.resetAfter >= 0) {
        if (!resetOnceTaken(bytes.left(how.resetAfter), how.server, &error))
            return QLatin1String("(upload failed: ") + error + QLatin1Char(')');
    } else if (!sendUpload(bytes, how, &error)) {
        return QLatin1String("(upload failed: ") + error + QLatin1Char(')');
    }
    // When no final status arrives, the messages received so far are returned inside the
    // explanation.
    if (!m_status.waitForFinal())
        return QLatin1String("(no final status; got: ")
                + m_status.messages().join(QLatin1String(", ")) + QLatin1Char(')');
    return m_status.lastMessage();
}
