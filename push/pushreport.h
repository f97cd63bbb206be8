// SPDX-FileCopyrightText: 2026 The tavServer developers
// SPDX-License-Identifier: Apache-2.0

#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QJsonObject>
#include <QString>
#include <QVector>

namespace Tav::Push {

class FleetPush;

// A report of one push to send to support, in every front end the same: a text for people, and
// JSON Lines whose host and summary objects have the fields of tavSend's push --format json
// (docs/pushing.md, "A report for support"). The facts are the engine's; the words (each host's
// cause, the verdict) are the front end's.
struct PushReport
{
    struct Package
    {
        // As chosen: the payload the packages were built from, or the package file sent as it is.
        QString path;
        bool builtFromPayload = true;
        qint64 size = -1;
        // fileMd5() of the file; empty when it could not be read.
        QString md5;
        // The signing key's id, as inspect shows it; empty: not signed.
        QString keyId;
    };

    QString program;
    QString version;
    QString machine;
    QDateTime time;
    Package package;
    // hostRecord()'s objects, announced_identity added.
    QVector<QJsonObject> hosts;
    // The front end's sentence on the whole push, and its summary object.
    QString verdict;
    QJsonObject summary;

    // One object a line: the report's own (program, version, machine, time), the package's, each
    // host's, the summary.
    QByteArray jsonLines() const;
    QString text() const;
};

// One host's object, once it has ended: host, address, port, identity (the instrument field its
// package named; null for a package file), status (null when no final status came), bytes,
// seconds, attempts, started (when its first attempt began, UTC, ISO 8601 with milliseconds; null
// for a host not started), and the fields the front end says of the outcome in `said` (tavSend:
// exit_code, outcome, cause).
QJsonObject hostRecord(const FleetPush &fleet, int host, const QString &identity,
                       const QDateTime &started, const QJsonObject &said);

// The last object of a push: hosts, succeeded, failed, not_started, skipped (left out because a
// record says they took this package), ended (why the rollout ended; null when the push could not
// begin), error (what stopped it, or null), and the fields the front end says of the whole run in
// `said` (tavSend: exit_code, outcome). The fleet may be null: the push stopped before any host.
QJsonObject fleetSummary(const FleetPush *fleet, const QString &error, int skipped,
                         const QJsonObject &said);

// The package's facts read from its file now: size and MD5; false, with *error, when it cannot
// be read (the facts not read stay unknown).
bool readPackageFacts(PushReport::Package *package, QString *error);

// Where the JSON Lines go beside the text report: its ".txt" replaced by ".jsonl", or ".jsonl"
// added.
QString jsonLinesPathOf(const QString &textPath);

// Whether both files can be written, asked before the push so that a report that cannot be
// written is said before anything is sent; false, with *error, one line.
bool canWriteReport(const QString &textPath, QString *error);

// Writes the text to textPath and the JSON Lines beside it, each file replaced whole or left as
// it was; false, with *error, one line.
bool writeReport(const PushReport &report, const QString &textPath, QString *error);

} // namespace Tav::Push
