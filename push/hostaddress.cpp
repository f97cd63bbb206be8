// SPDX-FileCopyrightText: 2026 The tavServer developers
// SPDX-License-Identifier: Apache-2.0

#include "hostaddress.h"

#include <QNetworkInterface>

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
    bool isIndex = false;
    const int index = zone.toInt(&isIndex);
    if (isIndex)
        return QNetworkInterface::interfaceNameFromIndex(index);
    return QNetworkInterface::interfaceIndexFromName(zone) > 0 ? zone : QString();
}

} // namespace

QHostAddress literalAddress(const QString &host)
{
    QString literal = host;
    if (literal.startsWith(QLatin1Char('[')) && literal.endsWith(QLatin1Char(']')))
        literal = literal.mid(1, literal.size() - 2);
    return QHostAddress(literal);
}

bool lacksZone(const QHostAddress &address)
{
    return isIPv6LinkLocal(address) && address.scopeId().isEmpty();
}

bool hasKnownZone(const QHostAddress &address)
{
    return !isIPv6LinkLocal(address) || !interfaceOfZone(address.scopeId()).isEmpty();
}

QString hostProblem(const QString &host)
{
    if (host.trimmed().isEmpty())
        return QStringLiteral("a host is empty: give an address or a name");
    const QHostAddress literal = literalAddress(host);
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
        plain.setScopeId(QString());
    } else {
        const QString name = interfaceOfZone(address.scopeId());
        if (!name.isEmpty())
            plain.setScopeId(name);
    }
    return plain;
}

} // namespace Tav::Push
