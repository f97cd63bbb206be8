// SPDX-FileCopyrightText: 2026 The tavServer developers
// SPDX-License-Identifier: Apache-2.0

#include "server/auditlog.h"

#include "lib/signingtime.h"
#include "lib/tavconstants.h"
#include "server/logging.h"
#include "server/standarderror.h"

#include <QTimer>

#include <sys/stat.h>

namespace {

// Only given to m_journal under TAV_HAVE_SYSTEMD; without it the journal has no address and every
// line goes to standard error alone.
constexpr char JournalSocketPath[] = "/run/systemd/journal/socket";
// The window opens with the first limited upload after a quiet spell, not on a fixed clock.
constexpr auto Window = std::chrono::seconds(1);
// Longer instrument names are cut in the line; the journal field holds as much.
constexpr int ShownInstrumentLength = 64;
// syslog's "notice": normal, but significant.
constexpr char Priority[] = "5";

// The journal's word for how a signature was judged.
QByteArray signatureCheckName(SignatureCheck check)
{
    // BeforeFloor is named "refused", the same as Refused; TAV_FLOOR and the line tell the two
    // apart.
    switch (check) {
    case SignatureCheck::NotRequired:
        return QByteArrayLiteral("not-checked");
    case SignatureCheck::Verified:
        return QByteArrayLiteral("verified");
    case SignatureCheck::Refused:
    case SignatureCheck::BeforeFloor:
        return QByteArrayLiteral("refused");
    }
    return QByteArray();
}

// Whether JOURNAL_STREAM names standard error: systemd connected it to the journal.
bool standardErrorIsJournal()
{
    // JOURNAL_STREAM holds "device:inode"; "8:12345" matches only when descriptor 2 has st_dev 8
    // and st_ino 12345. A missing variable, no colon, a non-number or a failing fstat gives false,
    // and lines then go to both.
    const QByteArray stream = qgetenv("JOURNAL_STREAM");
    const int colon = stream.indexOf(':');
    struct stat info = {};
    if (colon < 0 || ::fstat(2, &info) != 0)
        return false;
    bool deviceOk = false;
    bool inodeOk = false;
    const qulonglong device = stream.left(colon).toULongLong(&deviceOk);
    const qulonglong inode = stream.mid(colon + 1).toULongLong(&inodeOk);
    return deviceOk && inodeOk && device == qulonglong(info.st_dev)
            && inode == qulonglong(info.st_ino);
}

// One field of a journal entry in the native protocol; a value with a line feed goes with its
// length before it.
void appendField(QByteArray *entry, const char *name, const QByteArray &value)
{
    // A plain value goes as NAME=value and a newline. One with a line feed goes as NAME, a
    // newline, its length in eight bytes lowest first, the bytes, and a newline: "a\nb" gives the
    // bytes 03 00 00 00 00 00 00 00. Shifting out the low byte keeps that order on any host.
    if (!value.contains('\n')) {
        *entry += name + QByteArray(1, '=') + value + '\n';
        return;
    }
    *entry += name + QByteArray(1, '\n');
    quint64 length = quint64(value.size());
    for (int i = 0; i < 8; ++i, length >>= 8)
        *entry += char(length & 0xff);
    *entry += value + '\n';
}

QString hex(const QByteArray &bytes)
{
    return QString::fromLatin1(bytes.toHex());
}

} // namespace

AuditLog::AuditLog(QObject *parent)
    : QObject(parent)
    , m_window(new QTimer(this))
{
#ifdef TAV_HAVE_SYSTEMD
    // Both are settled once, at construction; a later change to the environment is not seen.
    m_journal.setAddress(JournalSocketPath);
    m_standardErrorIsJournal = standardErrorIsJournal();
#endif
    // Single-shot: when it fires, the count is reported, and the next limited upload starts a new
    // window.
    m_window->setSingleShot(true);
    m_window->setInterval(Window);
    connect(m_window, &QTimer::timeout, this, &AuditLog::reportNotLogged);
}

AuditLog::~AuditLog()
{
    // The service ends within the second: the count must not go with it.
    reportNotLogged();
}

QString AuditLog::escaped(const QString &text)
{
    QString result;
    result.reserve(text.size());
    for (const QChar c : text) {
        const ushort code = c.unicode();
        if (code == '"' || code == '\\') {
            // A quote or backslash in the text cannot end the quotes the line puts around it.
            result += QLatin1Char('\\') + c;
        } else if (code == '\n') {
            result += QLatin1String("\\n");
        } else if (code == '\r') {
            result += QLatin1String("\\r");
        } else if (code == '\t') {
            result += QLatin1String("\\t");
        } else if (code >= 0x20 && code < 0x7f) {
            result += c;
        } else if (code < 0x100) {
            result += QStringLiteral("\\x%1").arg(code, 2, 16, QLatin1Char('0'));
        } else {
            result += QStringLiteral("\\u%1").arg(code, 4, 16, QLatin1Char('0'));
        }
    }
    return result;
}

QString AuditLog::floorRefusal(const UploadRecord &upload)
{
    const QString floor = Tav::SigningTime::text(upload.floor);
    if (!upload.hasSigningTime)
        return QLatin1String("signed without a time, and the newest accepted was signed at ")
                + floor;
    return QStringLiteral("signed at %1, before the newest accepted, %2")
            .arg(Tav::SigningTime::text(upload.signingTime), floor);
}

QString AuditLog::line(const UploadRecord &upload)
{
    QString text = QStringLiteral("upload from %1: %2 bytes, ")
                           .arg(displayAddress(upload.sender))
                           .arg(upload.receivedBytes);
    if (!upload.decompressed) {
        text += QLatin1String("no package");
    } else {
        if (upload.instrumentNull) {
            text += QLatin1String("no instrument named");
        } else {
            // Example: a 100-character name shows its first 64 characters, then "... (100
            // characters)".
            text += QLatin1String("instrument \"")
                    + escaped(upload.instrument.left(ShownInstrumentLength)) + QLatin1Char('"');
            if (upload.instrumentLength > ShownInstrumentLength)
                text += QStringLiteral("... (%1 characters)").arg(upload.instrumentLength);
        }
        if (!upload.keyId.isEmpty()) {
            // Without trusted keys a key id is only what the sender claims.
            text += QLatin1String(", signed by key ") + hex(upload.keyId);
            if (upload.hasSigningTime)
                text += QLatin1String(" at ") + Tav::SigningTime::text(upload.signingTime);
            if (upload.signatureCheck == SignatureCheck::NotRequired)
                text += QLatin1String(" (not checked: no trusted keys)");
            else if (upload.signatureCheck == SignatureCheck::Refused)
                text += QLatin1String(" (not accepted)");
            else if (upload.signatureCheck == SignatureCheck::BeforeFloor)
                text += QLatin1String(" (not accepted: ") + floorRefusal(upload) + QLatin1Char(')');
        } else if (upload.signatureMalformed)
            text += QLatin1String(", a malformed signature");
        else
            text += QLatin1String(", unsigned");
        text += QStringLiteral(", payload %1 bytes").arg(upload.payloadBytes);
        if (!upload.payloadMd5.isEmpty())
            text += QLatin1String(" MD5 ") + hex(upload.payloadMd5);
    }
    // The duration in milliseconds is shown as seconds with three decimals: 1234 ms gives "1.234
    // s".
    text += QStringLiteral(", \"%1\" after %2 s")
                    .arg(escaped(upload.status))
                    .arg(double(upload.duration.count()) / 1000.0, 0, 'f', 3);
    return text;
}

bool AuditLog::changesInstrument(const UploadRecord &upload)
{
    // A package signed by a trusted key was the owner's: whatever became of it, it is no flood.
    return upload.status == QLatin1String(Tav::Status::Ok)
            || upload.signatureCheck == SignatureCheck::Verified
            || upload.signatureCheck == SignatureCheck::BeforeFloor;
}

void AuditLog::record(const UploadRecord &upload)
{
    // Only refusals and broken uploads are limited: a sender cannot hide its own accepted
    // upload behind a few junk ones.
    if (!changesInstrument(upload)) {
        // The per-window count is reset only when a new window opens, so limited uploads inside
        // one second share the budget.
        if (!m_window->isActive()) {
            m_linesThisWindow = 0;
            m_window->start();
        }
        // With LinesPerSecond at 5, the sixth and later limited uploads in a window are only
        // counted. Uploads that skip the limit neither use up the budget nor are counted.
        if (m_linesThisWindow == LinesPerSecond) {
            ++m_notLogged;
            return;
        }
        ++m_linesThisWindow;
    }

    const QString text = line(upload);
    QByteArray fields;
    appendField(&fields, "TAV_PEER", displayAddress(upload.sender).toUtf8());
    appendField(&fields, "TAV_BYTES_RECEIVED", QByteArray::number(upload.receivedBytes));
    if (upload.decompressed) {
        if (!upload.instrumentNull)
            appendField(&fields, "TAV_INSTRUMENT", escaped(upload.instrument).toUtf8());
        appendField(&fields, "TAV_SIGNED", upload.keyId.isEmpty() ? "no" : "yes");
        appendField(&fields, "TAV_SIGNATURE", signatureCheckName(upload.signatureCheck));
        if (!upload.keyId.isEmpty())
            appendField(&fields, "TAV_KEY_ID", upload.keyId.toHex());
        if (upload.hasSigningTime)
            appendField(&fields, "TAV_SIGNED_AT", QByteArray::number(upload.signingTime));
        if (upload.hasFloor)
            appendField(&fields, "TAV_FLOOR", QByteArray::number(upload.floor));
        appendField(&fields, "TAV_PAYLOAD_SIZE", QByteArray::number(upload.payloadBytes));
        if (!upload.payloadMd5.isEmpty())
            appendField(&fields, "TAV_PAYLOAD_MD5", upload.payloadMd5.toHex());
    }
    appendField(&fields, "TAV_STATUS", upload.status.toUtf8());
    appendField(&fields, "TAV_DURATION_MS", QByteArray::number(qint64(upload.duration.count())));
    write(text, fields);
}

void AuditLog::reportNotLogged()
{
    // Called before the early return, so it runs at every window's end and at destruction, whether
    // or not any upload went unlogged.
    StandardError::reportLost();
    if (m_notLogged == 0)
        return;
    const QString text = QStringLiteral("%1 more uploads in the last second not logged "
                                        "(at most %2 lines a second)")
                                 .arg(m_notLogged)
                                 .arg(LinesPerSecond);
    QByteArray fields;
    appendField(&fields, "TAV_NOT_LOGGED", QByteArray::number(m_notLogged));
    // The timer is not restarted here; the next limited upload opens the next window.
    m_notLogged = 0;
    write(text, fields);
}

void AuditLog::write(const QString &text, const QByteArray &fields)
{
    const QByteArray message = text.toUtf8();
    bool journaled = false;
    if (m_journal.hasAddress()) {
        QByteArray entry;
        // The journal names the program itself.
        appendField(&entry, "MESSAGE", message);
        appendField(&entry, "PRIORITY", Priority);
        appendField(&entry, "SYSLOG_IDENTIFIER", ProgramName);
        entry += fields;
        // Any result other than Sent counts as not journaled.
        journaled = m_journal.send(entry) == UnixDatagramSocket::Result::Sent;
    }
    // A journal that has no room must not lose the line: standard error still takes it.
    if (!journaled || !m_standardErrorIsJournal)
        StandardError::writeLine(message);
}
