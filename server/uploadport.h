// SPDX-FileCopyrightText: 2026 The tavServer developers
// SPDX-License-Identifier: Apache-2.0

#pragma once

class QString;
class QTcpServer;
class QTcpSocket;

// The upload port stays bound by the service's own listening socket for the whole life of the
// process, also while an upload is open and other senders are refused: closing the listener then
// would let any local process bind the port and answer the next sender itself.
namespace UploadPort {

// After the first successful listen(): the port is no longer shared with sockets that are not
// listening, which is what another process would need to bind it while the service pauses.
void holdExclusively(QTcpServer *server);
// Refuses new senders and stops accepting, keeping the port bound. Connections queued in the
// system and not yet accepted are reset.
void pause(QTcpServer *server);
// Listens again on the same socket after pause(). False, with the system's words, on failure.
bool resume(QTcpServer *server, QString *error);
// An accepted connection must not keep the listener from listening again when it lingers (in
// TIME_WAIT, say) after the upload.
void releaseWithListener(QTcpSocket *connection);

} // namespace UploadPort
