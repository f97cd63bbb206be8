// SPDX-FileCopyrightText: 2026 The tavServer developers
// SPDX-License-Identifier: Apache-2.0

#include "tools/tavAnnounce/servicefile.h"

#include "lib/instrumentannouncement.h"
#include "lib/tavconstants.h"

#include <QXmlStreamReader>
#include <QXmlStreamWriter>

namespace TavAnnounce {

namespace {

// Element names that both passes compare against reader.name(), case-sensitively.
const QString ServiceElement = QStringLiteral("service");
const QString TypeElement = QStringLiteral("type");
const QString TxtElement = QStringLiteral("txt-record");
// Each TXT string on a line of its own, as the packaged file writes them.
const QString TxtIndent = QStringLiteral("\n    ");

// Takes the key as the trimmed text before the first '='. A string with no '=' is taken whole as
// its key. It matches the six announcement keys without regard to case, so a key written in other
// case by the integrator is still replaced.
bool isAnnouncementKey(const QString &txtString)
{
    const QString key = txtString.section(QLatin1Char('='), 0, 0).trimmed();
    for (const char *ours :
         { Tav::TxtKey::Version, Tav::TxtKey::Identity, Tav::TxtKey::IdentityFile,
           Tav::TxtKey::ToolBoard, Tav::TxtKey::Trust, Tav::TxtKey::KeyIds }) {
        if (key.compare(QLatin1String(ours), Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

bool isPrintableAscii(const QByteArray &bytes)
{
    for (const char c : bytes) {
        // Where char is signed, bytes 0x80 and above are negative and fail the c < 0x20 test, so
        // they count as not printable too.
        if (c < 0x20 || c > 0x7e)
            return false;
    }
    return true;
}

// A TXT string as an element: as text where it is printable, else its value in hex, which the
// daemon decodes to the bytes themselves.
void writeTxtString(QXmlStreamWriter &writer, const QByteArray &txtString)
{
    writer.writeCharacters(TxtIndent);
    writer.writeStartElement(TxtElement);
    // The value is everything after the first '='. With no '=', the value is empty and the string
    // is written as text unchanged.
    const int equals = txtString.indexOf('=');
    const QByteArray value = equals < 0 ? QByteArray() : txtString.mid(equals + 1);
    // Example: "k=a\x01" has a control byte, so it is written with value-format="binary-hex" as
    // "k=6101". The key and '=' stay as text, and only the value is hex.
    if (isPrintableAscii(txtString) || value.isEmpty()) {
        writer.writeCharacters(QString::fromLatin1(txtString));
    } else {
        writer.writeAttribute(QStringLiteral("value-format"), QStringLiteral("binary-hex"));
        writer.writeCharacters(QString::fromLatin1(txtString.left(equals + 1) + value.toHex()));
    }
    writer.writeEndElement();
}

QString parseError(const QXmlStreamReader &reader)
{
    return QStringLiteral("line %1: %2").arg(reader.lineNumber()).arg(reader.errorString());
}

// Which <service> elements, in document order, are of the upload service's type.
bool findUploadServices(const QByteArray &serviceFile, QList<bool> *ours, QString *error)
{
    // First pass. Appends one false per <service>, and sets the last entry true when a <type>
    // inside it equals the upload service type. A <type> before any <service> is ignored by the
    // isEmpty test.
    QXmlStreamReader reader(serviceFile);
    while (!reader.atEnd()) {
        reader.readNext();
        if (!reader.isStartElement())
            continue;
        if (reader.name() == ServiceElement) {
            ours->append(false);
        } else if (reader.name() == TypeElement && !ours->isEmpty()) {
            // readElementText consumes the element through its end tag, so the loop resumes after
            // </type>.
            if (reader.readElementText().trimmed() == QLatin1String(Tav::DnsSd::ServiceType))
                ours->last() = true;
        }
    }
    if (reader.hasError()) {
        *error = parseError(reader);
        return false;
    }
    // Failing here means replaceTxtRecord never rewrites a file in which there is nothing to
    // replace.
    if (!ours->contains(true)) {
        *error = QStringLiteral("it announces no service of type %1")
                         .arg(QLatin1String(Tav::DnsSd::ServiceType));
        return false;
    }
    return true;
}

} // namespace

// Second pass. Copies the document token by token to the writer, and rewrites only the <service>
// elements that the first pass marked as the upload service's.
bool replaceTxtRecord(const QByteArray &serviceFile, const QList<QByteArray> &txtRecord,
                      QByteArray *result, QString *error)
{
    QList<bool> ours;
    if (!findUploadServices(serviceFile, &ours, error))
        return false;

    QByteArray written;
    QXmlStreamWriter writer(&written);
    QXmlStreamReader reader(serviceFile);
    // Index into `ours` of the current <service>. It is -1 before the first one.
    int service = -1;
    bool inOurs = false;
    // Element nesting depth; 0 means outside the root element.
    int depth = 0;
    // Per service, whether txtRecord is already in. It goes in once, at the first <txt-record> or,
    // if there is none, just before </service>.
    bool txtWritten = false;
    const auto writeTxtStrings = [&] {
        for (const QByteArray &txtString : txtRecord)
            writeTxtString(writer, txtString);
        txtWritten = true;
    };
    // Blanks before an element are held until it is known whether the element stays.
    QString heldBlanks;
    // Flushes the pending blanks ahead of an element that is kept.
    const auto writeHeldBlanks = [&] {
        writer.writeCharacters(heldBlanks);
        heldBlanks.clear();
    };
    while (!reader.atEnd()) {
        const QXmlStreamReader::TokenType token = reader.readNext();
        // Whitespace-only text is held instead of copied. A dropped <txt-record> then takes its
        // leading indentation with it, and no empty line is left where it was.
        if (token == QXmlStreamReader::Characters && reader.isWhitespace()) {
            // Outside the root element the reader reports some blanks and not others: the lines
            // there are made below instead.
            if (depth > 0)
                heldBlanks += reader.text();
            continue;
        }
        if (token == QXmlStreamReader::StartElement && reader.name() == ServiceElement) {
            // QList::value gives false past the end, so a <service> the first pass did not count
            // is copied unchanged.
            inOurs = ours.value(++service);
            txtWritten = false;
        } else if (inOurs && token == QXmlStreamReader::StartElement
                   && reader.name() == TxtElement) {
            // The announcement's strings come first, where txtvers belongs.
            if (!txtWritten)
                writeTxtStrings();
            const QXmlStreamAttributes attributes = reader.attributes();
            // readElementText moves the reader past the end tag, so a kept element is rewritten by
            // hand, and `continue` skips the common copy below.
            const QString text = reader.readElementText();
            if (isAnnouncementKey(text)) {
                // An announcement key is dropped together with the blanks before it. The fresh
                // strings were already written above.
                heldBlanks.clear();
                continue;
            }
            writeHeldBlanks();
            writer.writeStartElement(TxtElement);
            writer.writeAttributes(attributes);
            writer.writeCharacters(text);
            writer.writeEndElement();
            continue;
        } else if (inOurs && token == QXmlStreamReader::EndElement
                   && reader.name() == ServiceElement) {
            if (!txtWritten)
                writeTxtStrings();
            inOurs = false;
        }
        // Blanks still held at EndDocument are discarded. The file's final line feed is ensured
        // after the loop instead.
        if (token != QXmlStreamReader::EndDocument)
            writeHeldBlanks();
        writer.writeCurrentToken(reader);
        // Blanks outside the root were skipped, so each prologue token (DTD, comment, processing
        // instruction) is given a line of its own here.
        if (depth == 0
            && (token == QXmlStreamReader::DTD || token == QXmlStreamReader::Comment
                || token == QXmlStreamReader::ProcessingInstruction))
            writer.writeCharacters(QStringLiteral("\n"));
        if (token == QXmlStreamReader::StartElement)
            ++depth;
        else if (token == QXmlStreamReader::EndElement)
            --depth;
    }
    if (reader.hasError()) {
        *error = parseError(reader);
        return false;
    }
    // Ensures that the result always ends with a line feed.
    if (!written.endsWith('\n'))
        written.append('\n');
    *result = written;
    return true;
}

} // namespace TavAnnounce
