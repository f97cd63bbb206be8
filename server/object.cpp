#include "object.h"

#include "instrumentidentity.h"
#include "logging.h"
#include "stagingfile.h"
#include "systemdnotifier.h"
#include "tavconstants.h"
#include "toolboard.h"
#include "updaterlauncher.h"

#include <QCryptographicHash>
#include <QDataStream>
#include <QNetworkDatagram>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUdpSocket>

Object::Object(QObject *parent)
    : QObject(parent)
    , m_statusSocket(new QUdpSocket(this))
    , m_notifier(new SystemdNotifier(this))
{
}

Object::~Object() = default;

void Object::initialize()
{
    if (m_instrument.isEmpty())
        m_instrument = Tav::readIdentityFile(QLatin1String(Tav::IdentityFilePath));

    if (!m_server) {
        m_server = new QTcpServer(this);
        m_server->setMaxPendingConnections(1);
        connect(m_server, &QTcpServer::newConnection, this, &Object::on_newConnection);
    }

    const bool listening = m_server->listen(QHostAddress::Any, Tav::UploadPort);
    qCInfo(lcService) << "listen" << listening << m_server->errorString();
    m_notifier->listening(listening, m_server->errorString());
}

void Object::on_newConnection()
{
    m_socket = m_server->nextPendingConnection();
    if (!m_socket)
        return;

    connect(m_socket, &QTcpSocket::readyRead, this, &Object::on_readyRead);
    connect(m_socket, SIGNAL(error(QAbstractSocket::SocketError)), this,
            SLOT(on_error(QAbstractSocket::SocketError)));

    // One sender at a time: others are refused by the system until this upload is processed.
    m_server->close();

    m_peerAddress = m_socket->peerAddress();
    qCInfo(lcService) << "connection from" << m_peerAddress;
    writeStatus(QLatin1String(Tav::Status::Connected));
}

void Object::on_readyRead()
{
    if (m_data.isEmpty())
        writeStatus(QLatin1String(Tav::Status::Updating));
    m_data.append(m_socket->readAll());
    m_notifier->receiving(m_peerAddress, m_data.size());
}

void Object::on_error(QAbstractSocket::SocketError socketError)
{
    qCInfo(lcService) << "upload ended" << socketError << m_data.size() << "bytes";
    if (m_socket) {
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
    m_statusSocket->writeDatagram(
            QNetworkDatagram(message.toLatin1(), m_peerAddress, Tav::StatusPort));
    m_notifier->statusSent(m_peerAddress, message);
}

void Object::processData()
{
    m_data = qUncompress(m_data);
    if (m_data.isEmpty()) {
        writeStatus(QLatin1String(Tav::Status::CorruptedData));
        return;
    }

    QString instrument;
    QByteArray payload;
    QByteArray digest;
    {
        QDataStream stream(m_data);
        stream.setVersion(Tav::PackageStreamVersion);
        stream >> instrument >> payload >> digest;
    }

    if (!ToolBoard::on() && instrument != m_instrument) {
        writeStatus(QLatin1String(Tav::Status::WrongInstrument));
    } else if (QCryptographicHash::hash(payload, QCryptographicHash::Md5) != digest) {
        writeStatus(QLatin1String(Tav::Status::WrongHash));
    } else {
        Tav::StagingFile staging(QLatin1String(Tav::StagingFilePath));
        if (staging.open() && staging.write(payload) && staging.commit()) {
            startUpdater();
            writeStatus(QLatin1String(Tav::Status::Ok));
        } else {
            writeStatus(staging.errorString());
        }
    }
    m_data.clear();
}
