// SPDX-FileCopyrightText: 2026 The tavServer developers
// SPDX-License-Identifier: Apache-2.0

#include "tools/tavSend/discovercommand.h"

#include "push/hostaddress.h"
#include "push/instrumentbrowser.h"
#include "push/visibletext.h"
#include "tools/tavSend/printerror.h"

#include <QEventLoop>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QStringList>
#include <QTimer>

#include <algorithm>
#include <cstdio>

namespace TavSend {

using namespace Tav::Push;

namespace {

// Columns at least this far apart, so that a name with a space in it still reads as one.
constexpr int ColumnGap = 2;

// Space-separated addresses in the text listing. The placeholder appears where the browser
// resolved none, the same case runDiscover warns about at the end.
QString addressesOf(const FoundInstrument &instrument)
{
    if (instrument.addresses.isEmpty())
        return QStringLiteral("(no address)");
    QStringList addresses;
    for (const QHostAddress &address : instrument.addresses)
        addresses.append(address.toString());
    return addresses.join(QLatin1Char(' '));
}

// The identity as people read it: exact, between quotes, its line feed shown as \n.
QString identityColumn(const FoundInstrument &instrument)
{
    QString text;
    // Three cases: the announced bytes made visible, an instrument that says it has no identity
    // file, or one that announced nothing either way.
    if (instrument.identity)
        text = visibleText(QString::fromLatin1(*instrument.identity));
    else if (instrument.identityFileMissing)
        text = QStringLiteral("no identity file");
    else
        text = QStringLiteral("identity not announced");
    if (instrument.toolBoard)
        text += QLatin1String(" (tool board: takes any identity)");
    return text;
}

// Four outcomes. Without required signatures, a named key list means it takes unsigned packages,
// and no list means trust was not announced. With required signatures, no list means the keys were
// not named, and an empty list means nothing can be accepted.
QString trustColumn(const FoundInstrument &instrument)
{
    if (!instrument.signaturesRequired)
        return instrument.trustedKeyIds ? QStringLiteral("takes unsigned packages")
                                        : QStringLiteral("trust not announced");
    if (!instrument.trustedKeyIds)
        return QStringLiteral("signed packages only (keys not named)");
    if (instrument.trustedKeyIds->isEmpty())
        return QStringLiteral("refuses every package (no usable trusted key)");
    return QLatin1String("trusts ") + instrument.trustedKeyIds->join(QLatin1Char(','));
}

QJsonValue textOrNull(const std::optional<QByteArray> &bytes)
{
    // An unannounced identity becomes JSON null, kept distinct from an empty string.
    return bytes ? QJsonValue(QString::fromLatin1(*bytes)) : QJsonValue();
}

QByteArray jsonLine(const FoundInstrument &instrument)
{
    QJsonArray addresses;
    for (const QHostAddress &address : instrument.addresses)
        addresses.append(address.toString());
    // Left as a null QJsonValue when no key list was announced, so trusted_key_ids is null rather
    // than an empty array.
    QJsonValue keyIds;
    if (instrument.trustedKeyIds)
        keyIds = QJsonArray::fromStringList(*instrument.trustedKeyIds);
    const QJsonObject object {
        { QStringLiteral("type"), QStringLiteral("instrument") },
        { QStringLiteral("name"), instrument.name },
        { QStringLiteral("host"), instrument.hostName },
        { QStringLiteral("addresses"), addresses },
        { QStringLiteral("port"), int(instrument.port) },
        { QStringLiteral("txtvers"), instrument.txtVersion },
        { QStringLiteral("identity"), textOrNull(instrument.identity) },
        { QStringLiteral("identity_file_missing"), instrument.identityFileMissing },
        { QStringLiteral("tool_board"), instrument.toolBoard },
        { QStringLiteral("signatures_required"), instrument.signaturesRequired },
        { QStringLiteral("trusted_key_ids"), keyIds },
    };
    // Compact output has no line feed of its own. Adding one makes each instrument one JSON Lines
    // record.
    return QJsonDocument(object).toJson(QJsonDocument::Compact) + '\n';
}

// The identity as a hosts file's second column gives it (as --instrument takes it: a line feed
// is added); empty, with *why, when that cannot give these exact bytes.
QString hostsIdentity(const FoundInstrument &instrument, QString *why)
{
    if (!instrument.identity) {
        *why = instrument.identityFileMissing ? QStringLiteral("no identity file (push to it "
                                                               "with --no-instrument)")
                                              : QStringLiteral("announces no identity");
        return QString();
    }
    static const QRegularExpression startsComment(QStringLiteral("(^|\\s)#"));
    const QString identity = QString::fromLatin1(*instrument.identity);
    // Drops the last character, expected to be the line feed that --instrument would add back. The
    // test below confirms it. "ABC-12\n" gives "ABC-12". "ABC-12" with no line feed, " x\n" with
    // edge spaces, or "a #1\n" with a comment mark are not plain.
    const QString line = identity.left(identity.size() - 1);
    bool plain = identity.endsWith(QLatin1Char('\n')) && !line.isEmpty() && line == line.trimmed()
            && !line.contains(startsComment);
    // Any unprintable character, such as a tab or control byte, would not survive as a hosts-file
    // column.
    for (const QChar c : line)
        plain = plain && c.isPrint();
    if (!plain)
        *why = QLatin1String("its identity ") + visibleText(identity)
                + QLatin1String(" cannot be written in a hosts file (push to it with "
                                "--instrument-exact)");
    return plain ? line : QString();
}

// A hosts file line for push --hosts; a comment, which push skips, where no line says it right.
QByteArray hostsLine(const FoundInstrument &instrument)
{
    // Host-name problems are checked first. The identity is only examined for a usable name.
    QString why = hostProblem(instrument.hostName);
    const QString identity = why.isEmpty() ? hostsIdentity(instrument, &why) : QString();
    // A tool board with a usable name still gets a real line. Its unwritable identity only means
    // the column is left empty.
    if (!why.isEmpty() && !(instrument.toolBoard && hostProblem(instrument.hostName).isEmpty()))
        return "# " + escapedText(instrument.hostName).toUtf8() + ": " + why.toUtf8() + '\n';
    // A tool board takes any identity: the command line's, where its own cannot be written.
    return (identity.isEmpty() ? instrument.hostName
                               : instrument.hostName + QLatin1Char(' ') + identity)
                   .toUtf8()
            + '\n';
}

// Two passes: the first measures each column's widest cell, the second prints the padded rows.
void printText(const QList<FoundInstrument> &found)
{
    // Names and host names come from the network: nothing in them reaches the terminal raw.
    QList<QStringList> rows;
    QList<int> widths;
    for (const FoundInstrument &instrument : found) {
        const QStringList row { escapedText(instrument.name), escapedText(instrument.hostName),
                                addressesOf(instrument), identityColumn(instrument),
                                trustColumn(instrument) };
        // widths grows to the longest row's column count.
        for (int column = 0; column < row.size(); ++column) {
            if (widths.size() <= column)
                widths.append(0);
            widths[column] = qMax(widths.at(column), row.at(column).size());
        }
        rows.append(row);
    }
    for (const QStringList &row : qAsConst(rows)) {
        QString line;
        // The last column is not padded, so lines carry no trailing spaces.
        for (int column = 0; column < row.size(); ++column)
            line += column + 1 < row.size()
                    ? row.at(column).leftJustified(widths.at(column) + ColumnGap)
                    : row.at(column);
        std::printf("%s\n", line.toLocal8Bit().constData());
    }
}

} // namespace

ExitCode runDiscover(std::chrono::seconds timeout, Invocation::Format format)
{
    // Checked before any browsing, so a missing service gives CannotBrowse and its reason instead
    // of an empty result after the timeout.
    const InstrumentBrowser::Availability availability = InstrumentBrowser::availability();
    if (availability != InstrumentBrowser::Availability::Available) {
        printError(QLatin1String("cannot browse: ")
                   + InstrumentBrowser::unavailableReason(availability));
        return ExitCode::CannotBrowse;
    }

    InstrumentBrowser browser;
    QEventLoop loop;
    // The timer is armed before start(). The event loop then runs the browser's work until exactly
    // the timeout, after which whatever was collected is used.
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
    // Case-insensitive order by name, so the listing does not depend on the order announcements
    // arrived in.
    std::sort(found.begin(), found.end(), [](const FoundInstrument &a, const FoundInstrument &b) {
        return a.name.compare(b.name, Qt::CaseInsensitive) < 0;
    });

    bool unresolved = false;
    for (const FoundInstrument &instrument : qAsConst(found))
        unresolved = unresolved || instrument.addresses.isEmpty();
    switch (format) {
    case Invocation::Format::Text:
        printText(found);
        break;
    case Invocation::Format::Json:
        for (const FoundInstrument &instrument : qAsConst(found))
            std::fputs(jsonLine(instrument).constData(), stdout);
        break;
    case Invocation::Format::Hosts:
        for (const FoundInstrument &instrument : qAsConst(found))
            std::fputs(hostsLine(instrument).constData(), stdout);
        break;
    }
    // Flushed so the listing is out before the note about unresolved names that may follow.
    std::fflush(stdout);
    if (unresolved)
        printError(QStringLiteral("this machine's resolver gives no address for a host name "
                                  "above: names ending in .local need nss-mdns (Debian: "
                                  "libnss-mdns)"));
    // Still Ok when some names did not resolve: instruments were found and listed.
    return ExitCode::Ok;
}

} // namespace TavSend
