// SPDX-FileCopyrightText: 2026 The tavServer developers
// SPDX-License-Identifier: Apache-2.0

#pragma once

#include <QString>
#include <QStringList>

// Runs a command to its end; false, with the command and what it printed, when it fails.
bool runCommand(const QStringList &command, QString *error);

// The command, run in the network namespace of the process.
QStringList inNetworkNamespaceOf(qint64 pid, const QStringList &command);

// A veth pair between the test's network namespace and a process's: `outer` stays here, `inner`
// moves into the process's namespace; each gets its address (CIDR) and is brought up.
struct VethLink
{
    QString outer;
    QString outerAddress;
    QString inner;
    QString innerAddress;
    // Fixed MAC addresses, optional: with them the outer side knows the inner side's address
    // without ARP, so the link stays usable from here after the inner side stops answering.
    QString outerMac;
    QString innerMac;

    bool connect(qint64 pid, QString *error) const;
};
