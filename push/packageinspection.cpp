// SPDX-FileCopyrightText: 2026 The tavServer developers
// SPDX-License-Identifier: Apache-2.0

#include "push/packageinspection.h"

#include "lib/packagereader.h"
#include "lib/packagewriter.h"
#include "lib/signingtime.h"
#include "lib/tavconstants.h"
#include "lib/trustedkeys.h"
#include "lib/uploadsignature.h"
#include "push/regularfile.h"
#include "push/signingkey.h"
#include "push/visibletext.h"

#include <QFile>

#include <cstdio>

namespace Tav::Push {

namespace {

// Only a count of exactly 1 takes the singular, so 0 reads "0 bytes".
QString bytes(qint64 count)
{
    return count == 1 ? QStringLiteral("1 byte") : QStringLiteral("%1 bytes").arg(count);
}

// The status is quoted as given, with no escaping.
QString serviceWouldAnswer(const QString &status)
{
    return QLatin1String("the service would answer \"") + status + QLatin1Char('"');
}

} // namespace

PackageInspection inspectPackage(const QString &path, const QString &identity,
                                 const QString &trustedPath, const std::atomic<bool> *stop)
{
    PackageInspection result;
    // Sets the error and LocalFault, then returns a copy of the result, so callers can write
    // `return fail(...)`; lines gathered so far stay in it.
    auto fail = [&result](const QString &error) {
        result.error = error;
        result.outcome = Outcome::LocalFault;
        return result;
    };
    auto line = [&result](const QString &label, const QString &value) {
        result.lines.append({ label, value });
    };

    Tav::TrustedKeys trusted;
    // An empty path turns signature checking off; the signature line then says it was not checked
    // and no "trusted" line is written.
    if (!trustedPath.isEmpty()) {
        const QString privateKey = privateKeyGivenAsTrusted(trustedPath);
        // A private key given as the trusted file is refused before anything is read, and flagged
        // apart so a front end can say so.
        if (!privateKey.isEmpty()) {
            result.error = privateKey;
            result.outcome = Outcome::LocalFault;
            result.trustedIsPrivateKey = true;
            return result;
        }
        trusted = Tav::readTrustedKeys(trustedPath);
        // An absent file gets the usual no-such-file wording; any other failure carries the
        // reader's own error text.
        if (trusted.state != Tav::TrustedKeys::State::Read)
            return fail(QLatin1String("cannot read the trusted keys ") + trustedPath
                        + QLatin1String(": ")
                        + (trusted.state == Tav::TrustedKeys::State::Absent
                                   ? QStringLiteral("No such file or directory")
                                   : trusted.error));
        // Warnings do not stop the inspection; each is prefixed with the file's path.
        for (const QString &warning : qAsConst(trusted.warnings))
            result.trustedWarnings.append(trustedPath + QLatin1String(": ") + warning);
    }
    QFile file;
    QString problem;
    // "-": a package piped in, as `tavSend pack` writes one to standard output.
    const bool standardInput = path == QLatin1String(StandardInput);
    const QString name = standardInput ? QStringLiteral("standard input") : path;
    // When openRegularFile reports a problem, its text wins over QFile's errorString.
    if (standardInput ? !file.open(stdin, QIODevice::ReadOnly)
                      : !openRegularFile(file, path, &problem))
        return fail(QLatin1String("cannot read ") + name + QLatin1String(": ")
                    + (problem.isEmpty() ? file.errorString() : problem));
    // Standard input has no size up front, so it starts at 0 and grows by each piece read in the
    // loop below.
    result.fileSize = standardInput ? 0 : file.size();
    bool readToTheEnd = false;
    // A null identity stays null, which means no check; an empty but non-null identity is still
    // checked, since checkIdentity only tests isNull.
    Tav::PackageReader reader(identity.isNull() ? QString() : identity);
    Tav::UploadSignature signature;
    // Read to the end, where a signature lies, unless the package is damaged already.
    while (!reader.isDecided()) {
        // Checked before each read, so a stop takes effect within one piece.
        if (stop && stop->load())
            return fail(QLatin1String("stopped reading ") + path);
        const QByteArray piece = file.read(Tav::PackageWriter::PieceSize);
        if (piece.isEmpty()) {
            readToTheEnd = true;
            break;
        }
        if (standardInput)
            result.fileSize += piece.size();
        reader.feed(piece);
        // Reader and signature are fed the same bytes in the same order.
        signature.feed(piece.constData(), piece.size());
    }
    // A read error met in the loop discards everything gathered and reports LocalFault.
    if (file.error() != QFileDevice::NoError)
        return fail(QLatin1String("cannot read ") + name + QLatin1String(": ")
                    + file.errorString());
    const bool checkIdentity = !identity.isNull();
    // Without an identity to check against, only the package's own layers and digest count.
    reader.finish([checkIdentity] { return !checkIdentity; });
    // Runs after reader.finish, so it gets the reader's final trailing length.
    signature.finish(reader.trailingLength());

    // For standard input the size is what was read, and the note marks input left unread because
    // the reader decided early; a path is escaped, the fixed name is not.
    if (standardInput)
        line(QStringLiteral("package"),
             name + QLatin1String(" (") + bytes(result.fileSize)
                     + (readToTheEnd ? QString() : QStringLiteral(" read, the rest not"))
                     + QLatin1Char(')'));
    else
        line(QStringLiteral("package"),
             escapedText(path) + QLatin1String(" (") + bytes(result.fileSize) + QLatin1Char(')'));
    if (reader.hasHeader()) {
        line(QStringLiteral("header"),
             bytes(reader.claimedLength()) + QLatin1String(" (the uncompressed length it claims)"));
        QString real = bytes(reader.inflatedLength()) + QLatin1String(" uncompressed, ")
                + (reader.streamComplete() ? QStringLiteral("zlib stream complete")
                                           : QStringLiteral("zlib stream NOT complete"));
        // A mismatch with the header is only noted once the stream is complete, since a partial
        // stream would fall short anyway.
        if (reader.streamComplete() && reader.inflatedLength() != qint64(reader.claimedLength()))
            real += QLatin1String(" (differs from the header)");
        line(QStringLiteral("real length"), real);
        // Trailing bytes are only called "not a signature" when no valid trailer was found; a
        // valid one shows up in the signature line instead.
        if (reader.trailingLength() > 0 && !signature.trailer().isValid())
            line(QStringLiteral("trailing"),
                 bytes(reader.trailingLength())
                         + QLatin1String(" after the zlib stream, ignored by the service without "
                                         "trusted keys (not a signature)"));
    }
    // Needs both a header and at least one inflated byte: a file holding only a header gives
    // false.
    result.looksLikePackage = reader.hasHeader() && reader.inflatedLength() > 0;
    result.decompressed = reader.decompressed();
    if (result.decompressed) {
        result.instrument = reader.isInstrumentNull() ? QString() : reader.instrumentPrefix();
        // False when the prefix holds fewer characters than the field claims; the shown text then
        // adds the full count.
        result.instrumentWhole = reader.instrumentLength() <= reader.instrumentPrefix().size();
        QString instrument;
        // Null and empty both name no instrument, but the text keeps them apart.
        if (reader.isInstrumentNull())
            instrument = QStringLiteral("null (names no instrument)");
        else if (reader.instrumentLength() == 0)
            instrument = QStringLiteral("empty (names no instrument)");
        else {
            instrument = visibleText(reader.instrumentPrefix());
            if (!result.instrumentWhole)
                instrument += QStringLiteral("... (%1 characters in all)")
                                      .arg(reader.instrumentLength());
        }
        line(QStringLiteral("instrument"), instrument);
        line(QStringLiteral("payload"), bytes(reader.payloadLength()));
        line(QStringLiteral("digest"),
             reader.digestLength() == 0 ? QStringLiteral("none")
                                        : QLatin1String(reader.digest().toHex())
                             + (reader.digestLength() != Tav::PackageReader::DigestKept
                                        ? QStringLiteral(" (%1 bytes, not the 16 of MD5)")
                                                  .arg(reader.digestLength())
                                        : QString()));
        line(QStringLiteral("payload MD5"), QLatin1String(reader.payloadMd5().toHex()));
    }
    // keyId is only set from a valid trailer; otherwise it keeps its default.
    if (reader.streamComplete()) {
        if (signature.trailer().isValid())
            result.keyId = signature.trailer().keyId;
        result.hasSigningTime = reader.signingTime(&result.signingTime);
        line(QStringLiteral("signature"),
             signature.trailer().isValid() ? QString(
                     QLatin1String("signed, key id ") + keyIdText(result.keyId)
                     + (result.hasSigningTime ? QString(
                                QLatin1String(", at ") + Tav::SigningTime::text(result.signingTime))
                                              : QStringLiteral(", without a signing time"))
                     + (trustedPath.isEmpty()
                                ? QLatin1String(", not checked: no trusted keys given")
                                : QLatin1String()))
                                           : QStringLiteral("none"));
    }
    if (!reader.problem().isEmpty())
        line(QStringLiteral("problem"), reader.problem());

    // As the service judges: a signature after the package decompresses, before its fields.
    const Tav::UploadSignature::Verdict signatureVerdict = signature.verify(trusted);
    const bool damaged = reader.outcome() == Tav::PackageReader::Outcome::CorruptedData;
    // A damaged package is never judged by its signature, so it falls through to the Damaged
    // verdict below.
    result.judgedByTrustedKeys = !trustedPath.isEmpty() && !damaged;
    result.trustedKeysAccept = result.judgedByTrustedKeys
            && signatureVerdict == Tav::UploadSignature::Verdict::Valid;
    // An empty key set is reported as such instead of a signature verdict.
    if (result.judgedByTrustedKeys)
        line(QStringLiteral("trusted"),
             trusted.keys.isEmpty()
                     ? QString(escapedText(trustedPath) + QLatin1String(" holds no valid key"))
                     : Tav::verdictText(signatureVerdict) + QLatin1String(" (")
                             + escapedText(trustedPath) + QLatin1Char(')'));

    // Returns before the reader's outcome is looked at: a package that is both untrusted and
    // mismatched reports WrongSignature, and the switch below writes no verdict line.
    if (result.judgedByTrustedKeys && !result.trustedKeysAccept) {
        result.outcome = Outcome::WrongSignature;
        line(QStringLiteral("verdict"),
             QLatin1String("the signature is not trusted: ")
                     + serviceWouldAnswer(QLatin1String(Tav::Status::WrongSignature)));
        return result;
    }
    QString verdict;
    // Accepted sets no outcome, so the result keeps the one it was created with.
    switch (reader.outcome()) {
    case Tav::PackageReader::Outcome::CorruptedData:
        result.outcome = Outcome::Damaged;
        verdict = QLatin1String("damaged: ")
                + serviceWouldAnswer(Tav::statusText(reader.outcome()));
        break;
    case Tav::PackageReader::Outcome::WrongInstrument:
        result.outcome = Outcome::WrongIdentity;
        verdict = QLatin1String("names another instrument than ") + visibleText(identity)
                + QLatin1String(": ") + serviceWouldAnswer(Tav::statusText(reader.outcome()));
        break;
    case Tav::PackageReader::Outcome::WrongHash:
        result.outcome = Outcome::DigestMismatch;
        verdict = QLatin1String("the digest does NOT match the payload: ")
                + serviceWouldAnswer(Tav::statusText(reader.outcome()));
        break;
    case Tav::PackageReader::Outcome::Accepted:
        verdict = QStringLiteral("the digest matches the payload");
        if (checkIdentity)
            verdict += QLatin1String(", and the package names ") + visibleText(identity);
        // Reaching here with a trusted path means the check above passed, so the signature was
        // accepted.
        if (!trustedPath.isEmpty())
            verdict += QLatin1String(", and a trusted key signed it");
        break;
    }
    line(QStringLiteral("verdict"), verdict);
    return result;
}

} // namespace Tav::Push
