// SPDX-FileCopyrightText: 2026 The tavServer developers
// SPDX-License-Identifier: Apache-2.0

#include "tools/tavSend/discovercommand.h"

#include "push/instrumentbrowser.h"
#include "push/visibletext.h"
#include "tools/tavSend/printerror.h"

#include <QEventLoop>
#include <QStringList>
#include <QTimer>

#include <algorithm>
#include <cstdio>

namespace TavSend {

using namespace Tav::Push;

namespace {

// Columns at least this far apart, so that a name with a space in it still reads as one.
constexpr int ColumnGap = 2;

QString addressesOf(const FoundInstrument &instrument)
{
    if (instrument.addresses.isEmpty())
        return QStringLiteral("(no address)");
    QStringList addresses;
    for (const QHostAddress &address : instrument.addresses)
        addresses.append(address.toString());
    return addresses.join(QLatin1Char(' '));
}

} // namespace

ExitCode runDiscover(std::chrono::seconds timeout)
{
    const InstrumentBrowser::Availability availability = InstrumentBrowser::availability();
    if (availability != InstrumentBrowser::Availability::Available) {
        printError(QLatin1String("cannot browse: ")
                   + InstrumentBrowser::unavailableReason(availability));
        return ExitCode::CannotBrowse;
    }

    InstrumentBrowser browser;
    QEventLoop loop;
    QTimer::singleShot(timeout, &loop, &QEventLoop::quit);
    browser.start();
    loop.exec();

    QList<FoundInstrument> found = browser.instruments();
    if (found.isEmpty()) {
        printError(QStringLiteral("no instrument announced itself within %1 s (is avahi-daemon "
                                  "running on the instruments, and are they on this link?)")
                           .arg(timeout.count()));
        return ExitCode::NoInstrumentFound;
    }
    std::sort(found.begin(), found.end(), [](const FoundInstrument &a, const FoundInstrument &b) {
        return a.name.compare(b.name, Qt::CaseInsensitive) < 0;
    });

    // Names and host names come from the network: nothing in them reaches the terminal raw.
    int nameWidth = 0;
    int hostWidth = 0;
    for (const FoundInstrument &instrument : qAsConst(found)) {
        nameWidth = qMax(nameWidth, escapedText(instrument.name).size());
        hostWidth = qMax(hostWidth, escapedText(instrument.hostName).size());
    }
    bool unresolved = false;
    for (const FoundInstrument &instrument : qAsConst(found)) {
        const QString line = escapedText(instrument.name).leftJustified(nameWidth + ColumnGap)
                + escapedText(instrument.hostName).leftJustified(hostWidth + ColumnGap)
                + addressesOf(instrument);
        std::printf("%s\n", line.toLocal8Bit().constData());
        unresolved = unresolved || instrument.addresses.isEmpty();
    }
    std::fflush(stdout);
    if (unresolved)
        printError(QStringLiteral("this machine's resolver gives no address for a host name "
                                  "above: names ending in .local need nss-mdns (Debian: "
                                  "libnss-mdns)"));
    return ExitCode::Ok;
}

} // namespace TavSend
