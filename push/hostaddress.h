// SPDX-FileCopyrightText: 2026 The tavServer developers
// SPDX-License-Identifier: Apache-2.0

#pragma once

#include "lib/tavconstants.h"

#include <QHostAddress>
#include <QString>

namespace Tav::Push {

// A host as a push is given it: a name or an address, and the upload port, which a port
// forwarding in front of the instrument may change (the statuses still come to this machine's
// port 24813: the service always sends them there).
struct HostAndPort
{
    QString host;
    quint16 port = Tav::UploadPort;
};

// Splits HOST, HOST:PORT, [IPv6] or [IPv6]:PORT; an IPv6 address without brackets has no port.
// False, with *error, for a port that is not 1 to 65535, an empty host, or brackets around
// anything but an IPv6 address.
bool splitHostPort(const QString &text, HostAndPort *result, QString *error);

// The address a host is given as (IPv4, IPv6, IPv6 in brackets, each with a zone where it has
// one); a null address for a name.
QHostAddress literalAddress(const QString &host);

// An IPv6 link-local address given without its zone: it names no link, so no connection to it
// can be made.
bool lacksZone(const QHostAddress &address);
// Whether the zone of a link-local address names an interface of this machine.
bool hasKnownZone(const QHostAddress &address);

// Why a push to the host cannot work however it is looked up (empty, a port that is none, a
// link-local address without a zone or with the zone of no interface here), in one line; empty
// when it may.
QString hostProblem(const QString &host);

// The one form of an instrument's address that its status datagrams are matched against: IPv4
// for an IPv4-mapped address, and no zone but on a link-local one, whose zone is its interface's
// name: fe80::1%eth0 and fe80::1%2 are one instrument where eth0 is interface 2, fe80::1%eth1
// another.
QHostAddress instrumentAddress(const QHostAddress &address);

} // namespace Tav::Push
