// SPDX-FileCopyrightText: 2026 The tavServer developers
// SPDX-License-Identifier: Apache-2.0

#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QString>

// A plain sender: connects to the upload port, writes the bytes and closes (or resets).
struct Upload
{
    QHostAddress server = QHostAddress::LocalHost;
    // Local address to send from; null lets the system choose.
    QHostAddress from;
    // Bytes per write, and a pause between writes, to make the upload arrive in many pieces.
    int pieceSize = 0;
    int pauseMs = 0;
    // End with a reset instead of an orderly close, after this many bytes (-1: never).
    qint64 resetAfter = -1;
};

// Sends the bytes; false, with a reason, when the connection cannot be made.
bool sendUpload(const QByteArray &bytes, const Upload &how = Upload(), QString *error = nullptr);

class QTcpSocket;

// Opens an upload and leaves it open: connects to the upload port and writes the bytes. False when
// that fails; the socket's errorString() says why.
bool startUpload(QTcpSocket &socket, const QByteArray &bytes,
                 const QHostAddress &server = QHostAddress::LocalHost);

// Whether a connection attempt to the upload port is refused.
bool connectionRefused(const QHostAddress &server = QHostAddress::LocalHost);
