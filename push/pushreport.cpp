// SPDX-FileCopyrightText: 2026 The tavServer developers
// SPDX-License-Identifier: Apache-2.0

#include "push/pushreport.h"

#include "push/filedigest.h"
#include "push/fleetpush.h"
#include "push/pushsession.h"
#include "push/quantities.h"
#include "push/visibletext.h"

#include <QFileInfo>
#include <QJsonDocument>
#include <QSaveFile>

#include <cmath>

namespace Tav::Push {

namespace {

QJsonValue textOrNull(const QString &text)
{
    // A null text becomes JSON null, while an empty but non-null text stays "". Callers that want
    // empty to mean null turn it into a null QString first.
    return text.isNull() ? QJsonValue(QJsonValue::Null) : QJsonValue(text);
}

QByteArray jsonLine(const QJsonObject &object)
{
    // Compact output keeps the whole object on one line, and the newline ends it, so each record
    // is one line of the .jsonl file.
    return QJsonDocument(object).toJson(QJsonDocument::Compact) + '\n';
}

QString timeText(const QDateTime &time)
{
    // Converted to UTC with milliseconds, so times from machines in different zones read and
    // compare alike.
    return time.toUTC().toString(Qt::ISODateWithMs);
}

// A field of a host's object as people read it; what is null reads as the words given.
QString fieldText(const QJsonObject &object, const char *key, const QString &ifNull)
{
    const QJsonValue value = object.value(QLatin1String(key));
    // Undefined covers a key absent from the object. "exit_code", "outcome" and "cause" appear in
    // the records only when the caller's said object supplies them.
    if (value.isNull() || value.isUndefined())
        return ifNull;
    if (value.isDouble())
        return QString::number(value.toDouble(), 'g', 15);
    return value.toString();
}

QString identityText(const QJsonObject &object, const char *key, const QString &ifNull)
{
    const QJsonValue value = object.value(QLatin1String(key));
    // Only a string counts as an identity, and it is shown through visibleText. A null or absent
    // one, as hostRecord writes for a null identity, reads as the words given.
    return value.isString() ? visibleText(value.toString()) : ifNull;
}

QString hostText(const QJsonObject &host)
{
    const QString none = QStringLiteral("none");
    // The host, cause and final status go through escapedText, and the identities through
    // visibleText, before they join the report's lines.
    QString text = QLatin1String("Instrument ") + escapedText(fieldText(host, "host", none))
            + QLatin1Char('\n');
    auto line = [&text](const char *label, const QString &value) {
        text += QLatin1String("  ") + QLatin1String(label) + QLatin1String(": ") + value
                + QLatin1Char('\n');
    };
    line("Address",
         fieldText(host, "address", QStringLiteral("not found")) + QLatin1String(", port ")
                 + fieldText(host, "port", none));
    line("Identity sent",
         identityText(host, "identity", QStringLiteral("the one the package file names")));
    line("Identity announced",
         identityText(host, "announced_identity", QStringLiteral("not announced")));
    // The exit code is appended to the outcome only when the record has that key; otherwise the
    // outcome stands alone.
    line("Outcome",
         host.contains(QLatin1String("exit_code"))
                 ? fieldText(host, "outcome", none) + QLatin1String(" (exit code ")
                         + fieldText(host, "exit_code", none) + QLatin1Char(')')
                 : fieldText(host, "outcome", none));
    line("Cause", escapedText(fieldText(host, "cause", none)));
    line("Final status", escapedText(fieldText(host, "status", QStringLiteral("none came"))));
    line("Bytes sent", fieldText(host, "bytes", none));
    line("Seconds", fieldText(host, "seconds", none));
    line("Attempts", fieldText(host, "attempts", none));
    line("Started", fieldText(host, "started", QStringLiteral("not started")));
    return text;
}

} // namespace

// The host's fields are taken from its session in the fleet, and then said's fields are inserted
// over them. A key in said therefore replaces the same key from the session, and adds any key the
// session has none of.
QJsonObject hostRecord(const FleetPush &fleet, int host, const QString &identity,
                       const QDateTime &started, const QJsonObject &said)
{
    const PushSession &session = fleet.host(host);
    const QHostAddress address = session.address();
    // An empty final status is stored as null, so the text report reads "none came". Seconds are
    // rounded to milliseconds: 1.23456 becomes round(1234.56) = 1235, giving 1.235. The byte count
    // is stored as a double, which is exact up to 2^53.
    QJsonObject record({
            { QStringLiteral("type"), QStringLiteral("host") },
            { QStringLiteral("host"), session.host() },
            { QStringLiteral("address"),
              address.isNull() ? QJsonValue(QJsonValue::Null) : QJsonValue(address.toString()) },
            { QStringLiteral("port"), int(session.port()) },
            { QStringLiteral("identity"), textOrNull(identity) },
            { QStringLiteral("status"),
              textOrNull(session.finalStatus().isEmpty() ? QString() : session.finalStatus()) },
            { QStringLiteral("bytes"), double(session.bytesSent()) },
            { QStringLiteral("seconds"), std::round(session.seconds() * 1000.0) / 1000.0 },
            { QStringLiteral("attempts"), fleet.attempts(host) },
            { QStringLiteral("started"),
              started.isValid() ? QJsonValue(timeText(started)) : QJsonValue(QJsonValue::Null) },
    });
    for (auto field = said.begin(); field != said.end(); ++field)
        record.insert(field.key(), field.value());
    return record;
}

QJsonObject fleetSummary(const FleetPush *fleet, const QString &error, int skipped,
                         const QJsonObject &said)
{
    // The fleet may be null, for a push that never made one. All counts are then zero and "ended"
    // is null.
    const int hosts = fleet ? fleet->hostCount() : 0;
    const FleetTally tally = fleet ? fleet->tally() : FleetTally();
    // Failed hosts are those that neither took the package nor never started: of 10 hosts with 7
    // taken and 1 not started, 2 failed. "ended" is set only once the fleet is finished.
    QJsonObject summary({
            { QStringLiteral("type"), QStringLiteral("summary") },
            { QStringLiteral("hosts"), hosts },
            { QStringLiteral("succeeded"), tally.took },
            { QStringLiteral("failed"), hosts - tally.took - tally.notStarted },
            { QStringLiteral("not_started"), tally.notStarted },
            { QStringLiteral("skipped"), skipped },
            { QStringLiteral("ended"),
              fleet && fleet->isFinished() ? QJsonValue(rolloutEndName(fleet->rollout().end()))
                                           : QJsonValue(QJsonValue::Null) },
            { QStringLiteral("error"), textOrNull(error.isEmpty() ? QString() : error) },
    });
    for (auto field = said.begin(); field != said.end(); ++field)
        summary.insert(field.key(), field.value());
    return summary;
}

QByteArray PushReport::jsonLines() const
{
    // The records come in a fixed order: the report header, the package, one line per host, then
    // the summary, which is written only when it is not empty.
    QByteArray lines = jsonLine({
            { QStringLiteral("type"), QStringLiteral("report") },
            { QStringLiteral("program"), program },
            { QStringLiteral("version"), version },
            { QStringLiteral("machine"), machine },
            { QStringLiteral("time"), timeText(time) },
    });
    // A QJsonValue() is JSON null, so an unknown md5 or key id, like a negative (unknown) size,
    // appears as null.
    lines += jsonLine({
            { QStringLiteral("type"), QStringLiteral("package") },
            { QStringLiteral("path"), package.path },
            { QStringLiteral("name"), QFileInfo(package.path).fileName() },
            { QStringLiteral("built_from_payload"), package.builtFromPayload },
            { QStringLiteral("size"),
              package.size < 0 ? QJsonValue(QJsonValue::Null) : QJsonValue(double(package.size)) },
            { QStringLiteral("md5"),
              package.md5.isEmpty() ? QJsonValue() : QJsonValue(package.md5) },
            { QStringLiteral("key_id"),
              package.keyId.isEmpty() ? QJsonValue() : QJsonValue(package.keyId) },
    });
    for (const QJsonObject &host : hosts)
        lines += jsonLine(host);
    if (!summary.isEmpty())
        lines += jsonLine(summary);
    return lines;
}

QString PushReport::text() const
{
    // Holds the same facts as jsonLines(), in words; the file name heads the package block and the
    // full path follows it.
    QString text = QLatin1String("Push report\n") + QLatin1String("Program: ") + program
            + QLatin1Char(' ') + version + QLatin1String("\nMachine: ") + machine
            + QLatin1String("\nTime: ") + timeText(time) + QLatin1String("\n\nPackage ")
            + QFileInfo(package.path).fileName() + QLatin1Char('\n');
    text += QLatin1String("  Path: ") + package.path + QLatin1Char('\n');
    text += package.builtFromPayload
            ? QStringLiteral("  Kind: a payload, each instrument's package built from it while "
                             "it was sent\n")
            : QStringLiteral("  Kind: a package file, sent as it is\n");
    text += QLatin1String("  Size: ")
            + (package.size < 0 ? QStringLiteral("unknown")
                                : QStringLiteral("%1 bytes (%2)")
                                          .arg(package.size)
                                          .arg(bytesText(package.size)))
            + QLatin1Char('\n');
    text += QLatin1String("  MD5: ")
            + (package.md5.isEmpty() ? QStringLiteral("unknown") : package.md5) + QLatin1Char('\n');
    text += QLatin1String("  Signed: ")
            + (package.keyId.isEmpty() ? QStringLiteral("no")
                                       : QLatin1String("by key id ") + package.keyId)
            + QLatin1Char('\n');
    for (const QJsonObject &host : hosts)
        text += QLatin1Char('\n') + hostText(host);
    if (!verdict.isEmpty())
        text += QLatin1Char('\n') + verdict + QLatin1Char('\n');
    return text;
}

bool readPackageFacts(PushReport::Package *package, QString *error)
{
    // The path is made absolute before it is stored, so the report names the file wherever it was
    // run from. The size is set only when the file exists; otherwise it is left as it was.
    const QFileInfo info(package->path);
    package->path = info.absoluteFilePath();
    if (info.exists())
        package->size = info.size();
    package->md5 = fileMd5(package->path, error);
    // A null digest is fileMd5's failure, with *error set by it; that null is the false returned.
    return !package->md5.isNull();
}

QString jsonLinesPathOf(const QString &textPath)
{
    const QString suffix = QStringLiteral(".txt");
    // The comparison ignores case: "run.txt" and "Run.TXT" give "run.jsonl" and "Run.jsonl". Other
    // names get the suffix added: "run" gives "run.jsonl", and "run.log" gives "run.log.jsonl".
    const QString base = textPath.endsWith(suffix, Qt::CaseInsensitive)
            ? textPath.left(textPath.size() - suffix.size())
            : textPath;
    return base + QLatin1String(".jsonl");
}

namespace {

bool openBoth(QSaveFile &text, QSaveFile &lines, QString *error)
{
    // The text file is opened first; if it fails, the lines file is never opened. An uncommitted
    // QSaveFile leaves the existing file untouched when it is destroyed.
    for (QSaveFile *file : { &text, &lines }) {
        if (!file->open(QIODevice::WriteOnly)) {
            *error = file->fileName() + QLatin1String(": the report cannot be written: ")
                    + file->errorString();
            return false;
        }
    }
    return true;
}

} // namespace

bool canWriteReport(const QString &textPath, QString *error)
{
    // Both files are opened as writeReport would open them, then writing is cancelled, so neither
    // existing report is replaced. The answer shows whether writeReport can open them.
    QSaveFile text(textPath);
    QSaveFile lines(jsonLinesPathOf(textPath));
    const bool ok = openBoth(text, lines, error);
    text.cancelWriting();
    lines.cancelWriting();
    return ok;
}

bool writeReport(const PushReport &report, const QString &textPath, QString *error)
{
    QSaveFile text(textPath);
    QSaveFile lines(jsonLinesPathOf(textPath));
    // Both files are opened before either is written, so a report path that cannot be opened stops
    // the write with nothing replaced.
    if (!openBoth(text, lines, error))
        return false;
    const QByteArray textBytes = report.text().toUtf8();
    const QByteArray lineBytes = report.jsonLines();
    for (auto [file, bytes] : { std::pair(&text, &textBytes), std::pair(&lines, &lineBytes) }) {
        // A short write counts as failure. Commit replaces each file in one step. Because the text
        // file is committed before the lines file, a failure on the lines file comes after the
        // text report has already been replaced.
        if (file->write(*bytes) != bytes->size() || !file->commit()) {
            *error = file->fileName() + QLatin1String(": the report cannot be written: ")
                    + file->errorString();
            return false;
        }
    }
    return true;
}

} // namespace Tav::Push
