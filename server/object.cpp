// SPDX-FileCopyrightText: 2026 The tavServer developers
// SPDX-License-Identifier: Apache-2.0

#include "server/object.h"

#include "lib/instrumentidentity.h"
#include "lib/tavconstants.h"
#include "server/auditlog.h"
#include "server/connectionguard.h"
#include "server/logging.h"
#include "server/packagestep.h"
#include "server/payloadpipeline.h"
#include "server/standarderror.h"
#include "server/systemdnotifier.h"
#include "server/updaterlauncher.h"
#include "server/uploadport.h"

#include <QNetworkDatagram>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QUdpSocket>

Object::Object(std::chrono::milliseconds uploadSilenceLimit, bool payloadThread,
               std::chrono::seconds listenRetryInterval, QObject *parent)
    : QObject(parent)
    , m_uploadSilenceLimit(uploadSilenceLimit)
    , m_listenRetryInterval(listenRetryInterval)
    , m_statusSocket(new QUdpSocket(this))
    , m_notifier(new SystemdNotifier(this))
    , m_audit(new AuditLog(this))
{
    if (payloadThread)
        m_pipeline = std::make_unique<PayloadPipeline>();
}

Object::~Object() = default;

void Object::initialize()
{
    if (m_instrument.isEmpty())
        loadIdentity();

    if (!m_server) {
        m_server = new QTcpServer(this);
        m_server->setMaxPendingConnections(1);
        connect(m_server, &QTcpServer::newConnection, this, &Object::on_newConnection);
        connect(m_server, &QTcpServer::acceptError, this, &Object::on_acceptError);
    }

    startListening();
}

void Object::loadIdentity()
{
    QString problem;
    m_instrument = Tav::readIdentityFile(QLatin1String(Tav::IdentityFilePath), &problem);
    // A file that is there but cannot be read lets every package that names no instrument pass:
    // say so once, not at every retry.
    if (!problem.isEmpty() && problem != m_identityProblem) {
        StandardError::writeLine(
                QStringLiteral("cannot read the identity file %1: %2; the identity stays empty")
                        .arg(QLatin1String(Tav::IdentityFilePath), problem));
    }
    m_identityProblem = problem;
}

void Object::startListening()
{
    if (m_listening)
        return;
    // The port is bound once; after that the same socket only pauses and resumes listening.
    QString error;
    bool listening = false;
    if (m_server->isListening()) {
        listening = UploadPort::resume(m_server, &error);
    } else {
        listening = m_server->listen(QHostAddress::Any, Tav::UploadPort);
        error = m_server->errorString();
        if (listening)
            UploadPort::holdExclusively(m_server);
    }
    m_listening = listening;

    // Without a listener the instrument could never be updated again, so keep trying. One line
    // when it first listens, one when listening fails and one when it works again, however many
    // tries it takes.
    if (listening && (m_listenFailed || !m_hasListened)) {
        StandardError::writeLine(QStringLiteral("listening on port %1%2")
                                         .arg(Tav::UploadPort)
                                         .arg(QLatin1String(m_listenFailed ? " now" : "")));
        m_hasListened = true;
    } else if (!listening && !m_listenFailed) {
        StandardError::writeLine(
                QStringLiteral("cannot listen on port %1: %2; trying again every %3 s")
                        .arg(Tav::UploadPort)
                        .arg(error)
                        .arg(int(m_listenRetryInterval.count())));
    }
    m_notifier->listening(listening, error);
    m_listenFailed = !listening;
    if (!listening)
        QTimer::singleShot(m_listenRetryInterval, this, &Object::startListening);
}

void Object::on_newConnection()
{
    m_socket = m_server->nextPendingConnection();
    if (!m_socket)
        return;
    // An identity that appeared since the last try (a partition mounted late) judges this upload.
    if (m_instrument.isEmpty())
        loadIdentity();
    new ConnectionGuard(m_socket, m_uploadSilenceLimit);
    UploadPort::releaseWithListener(m_socket);
    m_acceptFailed = false;

    // A bounded read buffer drained into one reused array: a fast upload then costs no fresh
    // pages, and memory stays flat whatever the upload's size.
    m_socket->setReadBufferSize(Tav::UploadReadChunkSize);
    // The kernel's buffer too: what is still unread when the sender closes is what the service
    // must decode before it can answer.
    m_socket->setSocketOption(QAbstractSocket::ReceiveBufferSizeSocketOption,
                              int(Tav::UploadReadChunkSize));
    if (m_data.size() != Tav::UploadReadChunkSize)
        m_data.resize(int(Tav::UploadReadChunkSize));

    connect(m_socket, &QTcpSocket::readyRead, this, &Object::on_readyRead);
    connect(m_socket, &QAbstractSocket::errorOccurred, this, &Object::on_error);

    // One sender at a time: others are refused by the system until this upload is processed.
    UploadPort::pause(m_server);
    m_listening = false;

    m_uploadTime.start();
    m_peerAddress = m_socket->peerAddress();
    m_localAddress = m_socket->localAddress();
    qCInfo(lcService, "connection from %s", qPrintable(displayAddress(m_peerAddress)));
    writeStatus(QLatin1String(Tav::Status::Connected));
}

void Object::on_acceptError()
{
    // Once paused, the listener's own last accept() fails: that is no error.
    if (!m_listening)
        return;
    // The listener stopped accepting (no descriptors left, say) and would never start again by
    // itself; the sender waiting in the system's queue gets its turn at the next try.
    if (!m_acceptFailed) {
        StandardError::writeLine(
                QStringLiteral("cannot accept a connection on port %1: %2; trying again every %3 s")
                        .arg(Tav::UploadPort)
                        .arg(m_server->errorString())
                        .arg(int(m_listenRetryInterval.count())));
    }
    m_acceptFailed = true;
    QTimer::singleShot(m_listenRetryInterval, this, [this] {
        if (m_listening)
            m_server->resumeAccepting();
    });
}

void Object::on_readyRead()
{
    if (!m_package)
        m_package = std::make_unique<PackageStep>(m_instrument, m_pipeline.get());
    if (m_package->received() == 0)
        writeStatus(QLatin1String(Tav::Status::Updating));
    readUpload();
    m_notifier->receiving(m_peerAddress, m_package->received());
}

void Object::readUpload()
{
    for (;;) {
        const qint64 size = m_socket->read(m_data.data(), m_data.size());
        if (size <= 0)
            return;
        m_package->feed(m_data.constData(), size);
    }
}

void Object::on_error(QAbstractSocket::SocketError socketError)
{
    if (m_socket) {
        // Whatever the socket still buffers belongs to the upload.
        if (m_package)
            readUpload();
        qCInfo(lcService, "upload ended: %s, %lld bytes received",
               socketError == QAbstractSocket::RemoteHostClosedError
                       ? "the sender closed the connection"
                       : qPrintable(m_socket->errorString()),
               m_package ? m_package->received() : 0LL);
        m_socket->disconnect();
        m_socket->disconnectFromHost();
        m_socket->deleteLater();
        m_socket = nullptr;
    }
    processData();
    initialize();
}

void Object::writeStatus(const QString &message) const
{
    QNetworkDatagram datagram(message.toLatin1(), m_peerAddress, Tav::StatusPort);
    // From the address the sender connected to, which it listens for: on an instrument with two
    // addresses the system would pick the first. Set per datagram, so the socket stays unbound.
    datagram.setSender(m_localAddress);
    m_statusSocket->writeDatagram(datagram);
    m_notifier->statusSent(m_peerAddress, message);
}

void Object::processData()
{
    const std::unique_ptr<PackageStep> package = std::move(m_package);
    const QString status = outcomeOf(package.get());
    writeStatus(status);
    audit(package.get(), status);
}

QString Object::outcomeOf(PackageStep *package)
{
    // No byte arrived, so nothing decompresses.
    if (!package)
        return QLatin1String(Tav::Status::CorruptedData);
    const QString refusal = package->finishReading();
    if (!refusal.isEmpty())
        return refusal;
    if (!package->raiseFloor())
        return package->stagingError();
    const bool staged = package->stage();
    // Someone put something in the payload's way: the integrator must hear of it.
    if (!package->stagingNotice().isEmpty())
        StandardError::writeLine(package->stagingNotice());
    if (!staged)
        return package->stagingError();
    m_notifier->noteForOutcome(startUpdater());
    return QLatin1String(Tav::Status::Ok);
}

void Object::audit(const PackageStep *package, const QString &status)
{
    UploadRecord upload;
    upload.sender = m_peerAddress;
    upload.status = status;
    upload.duration = std::chrono::milliseconds(m_uploadTime.elapsed());
    if (package) {
        const Tav::PackageReader &reader = package->reader();
        upload.receivedBytes = reader.uploadLength();
        upload.decompressed = reader.decompressed();
        upload.instrument = reader.instrumentPrefix();
        upload.instrumentLength = reader.instrumentLength();
        upload.instrumentNull = reader.isInstrumentNull();
        upload.keyId = package->signature().trailer().keyId;
        upload.signatureMalformed = reader.trailingLength() > 0 && upload.keyId.isEmpty();
        upload.signatureCheck = package->signatureCheck();
        upload.hasSigningTime = package->hasSigningTime();
        upload.signingTime = package->signingTime();
        upload.hasFloor = package->floor().state == SigningFloor::State::Set;
        upload.floor = package->floor().seconds;
        upload.payloadBytes = reader.payloadLength();
        upload.payloadMd5 = reader.payloadMd5();
    }
    m_audit->record(upload);
}
