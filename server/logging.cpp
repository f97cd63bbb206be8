// SPDX-FileCopyrightText: 2026 The tavServer developers
// SPDX-License-Identifier: Apache-2.0

#include "server/logging.h"
#include "server/standarderror.h"

#include <QHostAddress>

// Debug and info messages of this category are off unless logging rules switch them on.
Q_LOGGING_CATEGORY(lcService, "tav.server", QtWarningMsg)

namespace {

// Type and context are ignored: every message, at any level, becomes one line.
void printWithPrefix(QtMsgType, const QMessageLogContext &, const QString &message)
{
    StandardError::writeLine(message);
}

} // namespace

void installLogPrefix()
{
    qInstallMessageHandler(printWithPrefix);
}

QString displayAddress(const QHostAddress &address)
{
    bool isIPv4 = false;
    const quint32 ipv4 = address.toIPv4Address(&isIPv4);
    return isIPv4 ? QHostAddress(ipv4).toString() : address.toString();
}
