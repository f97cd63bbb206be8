// SPDX-FileCopyrightText: 2026 The tavServer developers
// SPDX-License-Identifier: Apache-2.0

#include "tests/support/silentresolver.h"

#include <QNetworkDatagram>

bool SilentResolver::start()
{
    const QHostAddress address(QStringLiteral("127.0.0.53"));
    if (!m_socket.bind(address, 53)) {
        m_failure = QLatin1String("cannot bind the name server's port: ") + m_socket.errorString();
        return false;
    }
    // Long waits and many tries: a lookup that blocks is plain to see.
    if (!m_config.bind(QStringLiteral("/etc/resolv.conf"),
                       "nameserver " + address.toString().toLatin1()
                               + "\noptions timeout:30 attempts:5\n")) {
        m_failure = m_config.failure();
        return false;
    }
    return true;
}

int SilentResolver::queries()
{
    while (m_socket.hasPendingDatagrams()) {
        m_socket.receiveDatagram();
        ++m_queries;
    }
    return m_queries;
}
