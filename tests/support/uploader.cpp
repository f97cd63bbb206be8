// SPDX-FileCopyrightText: 2026 The tavServer developers
// SPDX-License-Identifier: Apache-2.0

#include "tests/support/uploader.h"

#include "lib/tavconstants.h"

#include <QTcpSocket>
#include <QTest>
#include <QThread>

#include <sys/socket.h>

bool sendUpload(const QByteArray &bytes, const Upload &how, QString *error)
{
    QTcpSocket socket;
    // Binding happens only when a from address is set; if it fails, no connection is attempted.
    if (!how.from.isNull() && !socket.bind(how.from)) {
        if (error)
            *error = QLatin1String("bind: ") + socket.errorString();
        return false;
    }
    socket.connectToHost(how.server, Tav::UploadPort);
    if (!socket.waitForConnected(5000)) {
        if (error)
            *error = QLatin1String("connect: ") + socket.errorString();
        return false;
    }
    // resetAfter caps the bytes sent: with 100 bytes and resetAfter 10, only 10 go out before the
    // reset; a resetAfter beyond the size sends everything, then resets.
    const qint64 limit
            = how.resetAfter >= 0 ? qMin<qint64>(how.resetAfter, bytes.size()) : bytes.size();
    // pieceSize 0 sends everything in one write; with limit 10 and pieceSize 4 the writes are 4, 4
    // and 2. qMax keeps the step at least 1.
    const qint64 piece = how.pieceSize > 0 ? how.pieceSize : qMax<qint64>(limit, 1);
    for (qint64 offset = 0; offset < limit; offset += piece) {
        socket.write(bytes.constData() + offset, qMin(piece, limit - offset));
        // Each piece leaves Qt's buffer before the pause, so pauses separate the pieces on the
        // wire.
        while (socket.bytesToWrite() > 0) {
            if (!socket.waitForBytesWritten(10000)) {
                if (error)
                    *error = QLatin1String("write: ") + socket.errorString();
                return false;
            }
        }
        if (how.pauseMs > 0)
            QThread::msleep(ulong(how.pauseMs));
    }
    if (how.resetAfter >= 0) {
        // A zero linger time makes close() send RST instead of FIN.
        const linger abortive { 1, 0 };
        ::setsockopt(int(socket.socketDescriptor()), SOL_SOCKET, SO_LINGER, &abortive,
                     sizeof abortive);
        // abort() closes without waiting, so the reset goes out at once.
        socket.abort();
        return true;
    }
    socket.disconnectFromHost();
    // disconnectFromHost() can finish immediately when nothing is pending, and then there is
    // nothing to wait for.
    if (socket.state() != QAbstractSocket::UnconnectedState)
        socket.waitForDisconnected(10000);
    return true;
}

bool startUpload(QTcpSocket &socket, const QByteArray &bytes, const QHostAddress &server)
{
    // On success the socket stays connected; the caller owns it and decides when to close it.
    socket.connectToHost(server, Tav::UploadPort);
    if (!socket.waitForConnected(5000))
        return false;
    socket.write(bytes);
    while (socket.bytesToWrite() > 0) {
        if (!socket.waitForBytesWritten(5000))
            return false;
    }
    return true;
}

bool connectionRefused(const QHostAddress &server)
{
    QTcpSocket socket;
    socket.connectToHost(server, Tav::UploadPort);
    // Only a refusal gives true; a timeout or any other error gives false.
    return !socket.waitForConnected(3000)
            && socket.error() == QAbstractSocket::ConnectionRefusedError;
}
