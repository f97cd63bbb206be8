#pragma once

#include <QAbstractSocket>
#include <QByteArray>
#include <QHostAddress>
#include <QObject>
#include <QString>

class QTcpServer;
class QTcpSocket;
class QUdpSocket;
class SystemdNotifier;

// The update service: takes one upload at a time on the upload port, checks and stages the
// package when the sender closes, and reports each step to the sender as a status datagram.
class Object : public QObject
{
    Q_OBJECT

public:
    explicit Object(QObject *parent = nullptr);
    ~Object() override;

public slots:
    void initialize();

private slots:
    void on_error(QAbstractSocket::SocketError socketError);

private:
    void on_newConnection();
    void on_readyRead();
    void writeStatus(const QString &message) const;
    void processData();

    QString m_instrument;
    QTcpServer *m_server = nullptr;
    QTcpSocket *m_socket = nullptr;
    QUdpSocket *m_statusSocket = nullptr;
    SystemdNotifier *m_notifier = nullptr;
    QHostAddress m_peerAddress;
    QByteArray m_data;
};
