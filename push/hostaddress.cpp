// SPDX-FileCopyrightText: 2026 The tavServer developers
// SPDX-License-Identifier: Apache-2.0

#include "push/hostaddress.h"

#include <QNetworkInterface>

#include <algorithm>

namespace Tav::Push {

namespace {

bool isIPv6LinkLocal(const QHostAddress &address)
{
    return address.protocol() == QAbstractSocket::IPv6Protocol && address.isLinkLocal();
}

// The interface's name for a zone given by its name or its index; empty for none of this
// machine's.
QString interfaceOfZone(const QString &zone)
{
    // A zone of digits is an interface index: "2" gives the name of interface 2, or an empty name
    // when there is none.
    bool isIndex = false;
    const int index = zone.toInt(&isIndex);
    if (isIndex)
        return QNetworkInterface::interfaceNameFromIndex(index);
    // A name counts only when it maps to a positive index, so "eth7" gives an empty result on a
    // machine without eth7.
    return QNetworkInterface::interfaceIndexFromName(zone) > 0 ? zone : QString();
}

} // namespace

// Traces: "[fe80::1%eth0]:2000" gives host "[fe80::1%eth0]" and port 2000. "lab-3:80" gives
// "lab-3" and 80. "fe80::1" has more than one colon, so it is all host and gets the default port.
bool splitHostPort(const QString &text, HostAndPort *result, QString *error)
{
    QString host = text;
    QString port;
    if (text.startsWith(QLatin1Char('['))) {
        const int close = text.indexOf(QLatin1Char(']'));
        const QString rest = close < 0 ? QString() : text.mid(close + 1);
        if (close < 0 || !(rest.isEmpty() || rest.startsWith(QLatin1Char(':')))
            || QHostAddress(text.mid(1, close - 1)).protocol() != QAbstractSocket::IPv6Protocol) {
            *error = text
                    + QLatin1String(": brackets hold an IPv6 address, as in [fe80::1%eth0]:2000");
            return false;
        }
        // The host keeps its brackets; literalAddress() strips them.
        host = text.left(close + 1);
        if (!rest.isEmpty())
            port = rest.mid(1);
        // "[::1]:" leaves an empty port. It is caught here so the message names the missing port
        // rather than a bad number.
        if (rest == QLatin1String(":")) {
            *error = text + QLatin1String(": no port after the colon");
            return false;
        }
    } else if (text.count(QLatin1Char(':')) == 1) {
        host = text.section(QLatin1Char(':'), 0, 0);
        port = text.section(QLatin1Char(':'), 1);
        // ":80" splits to an empty host.
        if (host.isEmpty()) {
            *error = text + QLatin1String(": no host before the port");
            return false;
        }
    }
    // The host is written before the port is checked, so after a port error *result holds the host
    // and the default port.
    result->host = host;
    result->port = Tav::UploadPort;
    // A null port means none was given. An empty one ("[::1]:") was handled above.
    if (port.isNull())
        return true;
    bool ok = false;
    const uint number = port.toUInt(&ok);
    // Digits only: toUInt() would take "+80" and " 80".
    const bool digits = !port.isEmpty() && std::all_of(port.cbegin(), port.cend(), [](QChar c) {
        return c >= QLatin1Char('0') && c <= QLatin1Char('9');
    });
    // "0" fails the range check. "65536" is out of range. A number too large for uint already
    // makes ok false.
    if (!ok || !digits || number < 1 || number > 65535) {
        *error = text + QLatin1String(": the port must be a number from 1 to 65535, not \"") + port
                + QLatin1Char('"');
        return false;
    }
    result->port = quint16(number);
    return true;
}

// Brackets are stripped only as a pair: "[fe80::1%eth0]" gives fe80::1 with zone eth0. A name such
// as "lab-3.local" gives a null address.
QHostAddress literalAddress(const QString &host)
{
    QString literal = host;
    if (literal.startsWith(QLatin1Char('[')) && literal.endsWith(QLatin1Char(']')))
        literal = literal.mid(1, literal.size() - 2);
    return QHostAddress(literal);
}

bool lacksZone(const QHostAddress &address)
{
    // False for IPv4, global IPv6 and null addresses, even though they have no zone.
    return isIPv6LinkLocal(address) && address.scopeId().isEmpty();
}

bool hasKnownZone(const QHostAddress &address)
{
    // True for anything not link-local, including the null address of a name. An empty zone maps
    // to no interface, so every address for which lacksZone() is true fails here too.
    return !isIPv6LinkLocal(address) || !interfaceOfZone(address.scopeId()).isEmpty();
}

QString hostProblem(const QString &host)
{
    // trimmed() makes a host of only spaces count as empty.
    if (host.trimmed().isEmpty())
        return QStringLiteral("a host is empty: give an address or a name");
    HostAndPort parts;
    QString error;
    if (!splitHostPort(host, &parts, &error))
        return QLatin1String("host ") + error;
    // A name yields a null address, which passes both zone checks, so "lab-3.local:2000" gets an
    // empty result.
    const QHostAddress literal = literalAddress(parts.host);
    // Checked before hasKnownZone() so that a missing zone gets its own message.
    if (lacksZone(literal))
        return host
                + QLatin1String(" is a link-local address, which names no link without its zone: "
                                "give it as in ")
                + literal.toString() + QLatin1String("%eth0");
    if (!hasKnownZone(literal))
        return QLatin1String("host ") + host
                + QLatin1String(": this machine has no network interface ") + literal.scopeId();
    return QString();
}

QHostAddress instrumentAddress(const QHostAddress &address)
{
    bool isIPv4 = false;
    const quint32 ipv4 = address.toIPv4Address(&isIPv4);
    if (isIPv4)
        return QHostAddress(ipv4);
    QHostAddress plain = address;
    if (!isIPv6LinkLocal(address)) {
        // A zone on a non-link-local address is dropped, so datagrams from it match whatever zone
        // they carry.
        plain.setScopeId(QString());
    } else {
        // Zone "2" becomes "eth0" where that is interface 2. A zone naming no interface is kept as
        // given.
        const QString name = interfaceOfZone(address.scopeId());
        if (!name.isEmpty())
            plain.setScopeId(name);
    }
    return plain;
}

} // namespace Tav::Push
