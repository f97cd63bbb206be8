// SPDX-FileCopyrightText: 2026 The tavServer developers
// SPDX-License-Identifier: Apache-2.0

#include "tests/support/blackhole.h"

#include "tests/support/vethlink.h"

#include <QList>
#include <QStringList>

// Removes the link only if start() created it; deleting tavbh0 also removes its veth peer tavbh1.
// Any error goes to a local string and is dropped, since a destructor has no way to report it.
Blackhole::~Blackhole()
{
    QString ignored;
    if (m_up)
        runCommand({ QStringLiteral("ip"), QStringLiteral("link"), QStringLiteral("del"),
                     QStringLiteral("tavbh0") },
                   &ignored);
}

bool Blackhole::start(QString *error)
{
    const QString ip = QStringLiteral("ip");
    const QList<QStringList> commands = {
        { ip, QStringLiteral("link"), QStringLiteral("add"), QStringLiteral("tavbh0"),
          QStringLiteral("type"), QStringLiteral("veth"), QStringLiteral("peer"),
          QStringLiteral("name"), QStringLiteral("tavbh1") },
        { ip, QStringLiteral("link"), QStringLiteral("set"), QStringLiteral("tavbh0"),
          QStringLiteral("up") },
        { ip, QStringLiteral("link"), QStringLiteral("set"), QStringLiteral("tavbh1"),
          QStringLiteral("up") },
        { ip, QStringLiteral("addr"), QStringLiteral("add"), QStringLiteral("10.232.0.1/24"),
          QStringLiteral("dev"), QStringLiteral("tavbh0") },
        // The far side's address, with a hardware address nobody has: no ARP, no answer.
        { ip, QStringLiteral("neigh"), QStringLiteral("replace"), address(),
          QStringLiteral("lladdr"), QStringLiteral("02:00:00:00:00:01"), QStringLiteral("dev"),
          QStringLiteral("tavbh0"), QStringLiteral("nud"), QStringLiteral("permanent") },
    };
    for (const QStringList &command : commands) {
        if (!runCommand(command, error))
            return false;
        // Set after the first command succeeds, once the pair exists, so that a failure in a later
        // command still leaves the destructor to delete the link.
        m_up = true;
    }
    return true;
}
