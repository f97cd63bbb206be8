// SPDX-FileCopyrightText: 2026 The tavServer developers
// SPDX-License-Identifier: Apache-2.0

#include "tools/tavPush/pushverdicts.h"

#include "lib/tavconstants.h"
#include "push/hostaddress.h"
#include "push/visibletext.h"
#include "tools/tavPush/instrumentmodel.h"

#include <QCoreApplication>
#include <QHash>
#include <QHostAddress>
#include <QNetworkInterface>

namespace TavPush {

namespace {

// Free functions have no QObject::tr, so this one translates in the context
// "TavPush::PushVerdicts".
QString tr(const char *text)
{
    return QCoreApplication::translate("TavPush::PushVerdicts", text);
}

// The addresses a push to the row goes to, as far as the window knows them without a lookup.
QList<QHostAddress> addressesOf(const InstrumentRow &row)
{
    Tav::Push::HostAndPort given;
    QString error;
    // A host that cannot be split yields no addresses, so no address verdicts for that row.
    if (!Tav::Push::splitHostPort(row.host, &given, &error))
        return {};
    // A literal address is used alone; only a host name falls back to the announced addresses, and
    // only for a found row.
    const QHostAddress literal = Tav::Push::literalAddress(given.host);
    if (!literal.isNull())
        return { Tav::Push::instrumentAddress(literal) };
    QList<QHostAddress> addresses;
    if (row.found) {
        for (const QHostAddress &address : row.announcement.addresses)
            addresses.append(Tav::Push::instrumentAddress(address));
    }
    return addresses;
}

void judgeAnnouncement(const InstrumentRow &row, const PushedPackage &package, QStringList *said)
{
    const Tav::Push::FoundInstrument &announced = row.announcement;
    // Nothing is judged for a row that was not found or whose announcement is older than TXT
    // version 2.
    if (!row.found || announced.txtVersion < 2)
        return;
    // A package file's named instrument is what is sent; a built package carries the row's own
    // field.
    const QString sent = package.namedInstrument.isNull() ? row.field : package.namedInstrument;
    // Tool boards are not judged on identity; a missing identity file counts as an empty identity.
    if (!announced.toolBoard && (announced.identity || announced.identityFileMissing)) {
        const QString identity = announced.identityFileMissing
                ? QString()
                : QString::fromLatin1(*announced.identity);
        // A mismatch is reported only when the row has an identity or the package names an
        // instrument.
        if (identity != sent && (row.hasIdentity() || !package.namedInstrument.isNull()))
            said->append(tr("%1 announces %2; this push is for %3")
                                 .arg(row.host,
                                      announced.identityFileMissing
                                              ? tr("no identity")
                                              : Tav::Push::visibleText(identity),
                                      Tav::Push::visibleText(sent)));
    }
    const bool takesOnlySigned = announced.signaturesRequired
            || (announced.trustedKeyIds && !announced.trustedKeyIds->isEmpty());
    // An encrypted key's id is not known yet: trust is not judged, and the port check below is not
    // reached either.
    if (package.keyUnknown)
        return;
    // When the trusted-key list is announced but empty, no key can be in it, so the instrument
    // refuses every package.
    if (takesOnlySigned && package.keyId.isEmpty())
        said->append(tr("%1 takes only signed packages; this one is not signed").arg(row.host));
    else if (takesOnlySigned && announced.trustedKeyIds
             && !announced.trustedKeyIds->contains(package.keyId, Qt::CaseInsensitive))
        said->append(announced.trustedKeyIds->isEmpty()
                             ? tr("%1 announces that it refuses every package: its trusted keys "
                                  "cannot be used")
                                       .arg(row.host)
                             : tr("%1 does not trust key %2, which signs this package")
                                       .arg(row.host, package.keyId));
    // A port of 0 is not judged.
    if (announced.port != 0 && announced.port != Tav::UploadPort)
        said->append(tr("%1 announces port %2; the push goes to port %3")
                             .arg(row.host)
                             .arg(announced.port)
                             .arg(Tav::UploadPort));
}

} // namespace

QMap<int, QStringList> pushVerdicts(const InstrumentModel &model, const QList<int> &rows,
                                    const PushedPackage &package)
{
    // This machine's addresses, normalized by instrumentAddress like each row's, so the two can be
    // compared.
    QList<QHostAddress> own;
    for (const QHostAddress &address : QNetworkInterface::allAddresses())
        own.append(Tav::Push::instrumentAddress(address));
    // The first row seen at each address; a later row at the same address gets a verdict naming
    // that first row.
    QHash<QHostAddress, int> firstAt;
    QMap<int, QStringList> verdicts;
    for (const int index : rows) {
        const InstrumentRow &row = model.instrument(index);
        QStringList said;
        judgeAnnouncement(row, package, &said);
        for (const QHostAddress &address : addressesOf(row)) {
            if (address.isLoopback())
                said.append(tr("%1 is a loopback address: the push goes to this machine")
                                    .arg(row.host));
            else if (own.contains(address))
                said.append(tr("%1 is an address of this machine").arg(row.host));
            const auto other = firstAt.constFind(address);
            // A row is never reported as sharing an address with itself.
            if (other != firstAt.cend() && other.value() != index)
                said.append(tr("%1 has the address of %2, %3")
                                    .arg(row.host, model.instrument(other.value()).host,
                                         address.toString()));
            else
                firstAt.insert(address, index);
        }
        // Rows with nothing to say are left out of the map.
        if (!said.isEmpty())
            verdicts.insert(index, said);
    }
    return verdicts;
}

} // namespace TavPush
