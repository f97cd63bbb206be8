// SPDX-FileCopyrightText: 2026 The tavServer developers
// SPDX-License-Identifier: Apache-2.0

#pragma once

#include "server/signaturecheck.h"
#include "server/unixdatagramsocket.h"

#include <QByteArray>
#include <QHostAddress>
#include <QObject>
#include <QString>

#include <chrono>

class QTimer;

// What one upload was, for the audit trail: who sent what, and how it ended.
struct UploadRecord
{
    QHostAddress sender;
    qint64 receivedBytes = 0;
    // Whether a package decompressed, so that the fields below mean something.
    bool decompressed = false;
    QString instrument; // at most the first few hundred characters of it
    qint64 instrumentLength = 0;
    bool instrumentNull = false;
    // The signature trailer's key id, empty when the package carries none; signatureMalformed
    // when bytes follow the zlib stream that are not one trailer.
    QByteArray keyId;
    bool signatureMalformed = false;
    // Whether the key id above was checked: only an instrument with trusted keys verifies it.
    SignatureCheck signatureCheck = SignatureCheck::NotRequired;
    // The signing time the package carries, and the instrument's floor it was judged against.
    bool hasSigningTime = false;
    qint64 signingTime = 0;
    bool hasFloor = false;
    qint64 floor = 0;
    qint64 payloadBytes = 0;
    QByteArray payloadMd5; // empty when the payload was not hashed (refused before)
    QString status;
    std::chrono::milliseconds duration { 0 };
};

// One line per upload at the default level, as an SSH server logs each login: on standard error
// and, under systemd, as a journal entry with the same line and each part as a field of its own
// (TAV_PEER, TAV_STATUS, ...). A flood of uploads cannot flood the log: past LinesPerSecond
// refusals and broken uploads, the lines are counted, and one line says how many were not logged
// (at the latest when the service ends). An upload that changes the instrument, or whose
// signature a trusted key made, is always logged whole. Never waits for the journal.
class AuditLog : public QObject
{
    Q_OBJECT

public:
    explicit AuditLog(QObject *parent = nullptr);
    ~AuditLog() override;

    void record(const UploadRecord &upload);

    static constexpr int LinesPerSecond = 5;

    // The line for an upload, without the program's prefix.
    static QString line(const UploadRecord &upload);
    // Text an attacker chose, made safe for one line: printable ASCII stays, quotes, backslashes,
    // control characters and every other character become escapes.
    static QString escaped(const QString &text);
    // Why a package signed by a trusted key was refused by the floor, in words.
    static QString floorRefusal(const UploadRecord &upload);
    // Whether the upload is one that the rate limit never holds back.
    static bool changesInstrument(const UploadRecord &upload);

private:
    void write(const QString &text, const QByteArray &fields);
    void reportNotLogged();

    UnixDatagramSocket m_journal;
    // Standard error is the journal's stream already: the journal entry alone says it.
    bool m_standardErrorIsJournal = false;
    int m_linesThisWindow = 0;
    int m_notLogged = 0;
    QTimer *m_window = nullptr;
};
