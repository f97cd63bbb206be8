// SPDX-FileCopyrightText: 2026 The tavServer developers
// SPDX-License-Identifier: Apache-2.0

#include "silentresolver.h"

#include "testfiles.h"

#include <QFileInfo>
#include <QNetworkDatagram>

#include <sys/mount.h>

namespace {

constexpr char ResolverConfig[] = "/etc/resolv.conf";
// Beside the sender's files: the sandbox's own /mnt.
constexpr char OwnConfig[] = "/mnt/silent-resolv.conf";
const QHostAddress ResolverAddress(QStringLiteral("127.0.0.53"));

} // namespace

SilentResolver::~SilentResolver()
{
    if (m_mounted)
        ::umount2(ResolverConfig, MNT_DETACH);
}

bool SilentResolver::start()
{
    if (!QFileInfo::exists(QLatin1String(ResolverConfig))) {
        m_failure = QStringLiteral("this machine has no /etc/resolv.conf to bind over");
        return false;
    }
    if (!m_socket.bind(ResolverAddress, 53)) {
        m_failure = QLatin1String("cannot bind the name server's port: ") + m_socket.errorString();
        return false;
    }
    // Long waits and many tries: a lookup that blocks is plain to see.
    const QByteArray config = "nameserver " + ResolverAddress.toString().toLatin1()
            + "\noptions timeout:30 attempts:5\n";
    if (!writeFile(QLatin1String(OwnConfig), config)
        || ::mount(OwnConfig, ResolverConfig, nullptr, MS_BIND, nullptr) != 0) {
        m_failure = QLatin1String("cannot bind a resolv.conf over ") + QLatin1String(ResolverConfig)
                + QLatin1String(": ") + qt_error_string(errno);
        return false;
    }
    m_mounted = true;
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
