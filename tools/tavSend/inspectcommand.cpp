// SPDX-FileCopyrightText: 2026 The tavServer developers
// SPDX-License-Identifier: Apache-2.0

#include "inspectcommand.h"

#include "packagereader.h"
#include "packagewriter.h"
#include "printerror.h"
#include "regularfile.h"
#include "signingkeys.h"
#include "tavconstants.h"
#include "trustedkeys.h"
#include "uploadsignature.h"
#include "visibletext.h"

#include <QFile>

#include <cstdio>

namespace TavSend {

using namespace Tav::Push;

namespace {

void printLine(const QString &label, const QString &value)
{
    std::printf("%-13s %s\n", (label + QLatin1Char(':')).toLocal8Bit().constData(),
                value.toLocal8Bit().constData());
}

QString bytes(qint64 count)
{
    return count == 1 ? QStringLiteral("1 byte") : QStringLiteral("%1 bytes").arg(count);
}

QString serviceWouldAnswer(const QString &status)
{
    return QLatin1String("the service would answer \"") + status + QLatin1Char('"');
}

} // namespace

ExitCode runInspect(const QString &path, const QString &identity, const QString &trustedPath,
                    bool quiet)
{
    auto show = [quiet](const QString &label, const QString &value) {
        if (!quiet)
            printLine(label, value);
    };
    Tav::TrustedKeys trusted;
    if (!trustedPath.isEmpty()) {
        const QString privateKey = privateKeyGivenAsTrusted(trustedPath);
        if (!privateKey.isEmpty()) {
            printError(privateKey);
            return ExitCode::UsageError;
        }
        trusted = Tav::readTrustedKeys(trustedPath);
        if (trusted.state != Tav::TrustedKeys::State::Read) {
            printError(QLatin1String("cannot read the trusted keys ") + trustedPath
                       + QLatin1String(": ")
                       + (trusted.state == Tav::TrustedKeys::State::Absent
                                  ? QStringLiteral("No such file or directory")
                                  : trusted.error));
            return ExitCode::LocalError;
        }
        for (const QString &warning : qAsConst(trusted.warnings))
            printError(trustedPath + QLatin1String(": ") + warning);
    }
    QFile file;
    QString problem;
    // "-": a package piped in, as pack writes one to standard output.
    const bool standardInput = path == QLatin1String("-");
    if (standardInput ? !file.open(stdin, QIODevice::ReadOnly)
                      : !openRegularFile(file, path, &problem)) {
        printError(QLatin1String("cannot read ")
                   + (standardInput ? QStringLiteral("standard input") : path) + QLatin1String(": ")
                   + (problem.isEmpty() ? file.errorString() : problem));
        return ExitCode::LocalError;
    }
    const qint64 size = standardInput ? 0 : file.size();
    qint64 bytesRead = 0;
    Tav::PackageReader reader(identity.isNull() ? QString() : identity);
    Tav::UploadSignature signature;
    // Read to the end, where a signature lies, unless the package is damaged already.
    bool readToTheEnd = false;
    while (!reader.isDecided()) {
        const QByteArray piece = file.read(Tav::PackageWriter::PieceSize);
        if (piece.isEmpty()) {
            readToTheEnd = true;
            break;
        }
        bytesRead += piece.size();
        reader.feed(piece);
        signature.feed(piece.constData(), piece.size());
    }
    if (file.error() != QFileDevice::NoError) {
        printError(QLatin1String("cannot read ")
                   + (standardInput ? QStringLiteral("standard input") : path) + QLatin1String(": ")
                   + file.errorString());
        return ExitCode::LocalError;
    }
    const bool checkIdentity = !identity.isNull();
    // Without an identity to check against, only the package's own layers and digest count.
    reader.finish([checkIdentity] { return !checkIdentity; });
    signature.finish(reader.trailingLength());

    if (standardInput)
        show(QStringLiteral("package"),
             QLatin1String("standard input (") + bytes(bytesRead)
                     + (readToTheEnd ? QString() : QStringLiteral(" read, the rest not"))
                     + QLatin1Char(')'));
    else
        show(QStringLiteral("package"),
             escapedText(path) + QLatin1String(" (") + bytes(size) + QLatin1Char(')'));
    if (reader.hasHeader()) {
        show(QStringLiteral("header"),
             bytes(reader.claimedLength()) + QLatin1String(" (the uncompressed length it claims)"));
        QString real = bytes(reader.inflatedLength()) + QLatin1String(" uncompressed, ")
                + (reader.streamComplete() ? QStringLiteral("zlib stream complete")
                                           : QStringLiteral("zlib stream NOT complete"));
        if (reader.streamComplete() && reader.inflatedLength() != qint64(reader.claimedLength()))
            real += QLatin1String(" (differs from the header)");
        show(QStringLiteral("real length"), real);
        if (reader.trailingLength() > 0 && !signature.trailer().isValid())
            show(QStringLiteral("trailing"),
                 bytes(reader.trailingLength())
                         + QLatin1String(" after the zlib stream, ignored by the service "
                                         "without trusted keys (not a signature)"));
    }
    if (reader.decompressed()) {
        QString instrument;
        if (reader.isInstrumentNull())
            instrument = QStringLiteral("null (names no instrument)");
        else if (reader.instrumentLength() == 0)
            instrument = QStringLiteral("empty (names no instrument)");
        else {
            instrument = visibleText(reader.instrumentPrefix());
            if (reader.instrumentLength() > reader.instrumentPrefix().size())
                instrument += QStringLiteral("... (%1 characters in all)")
                                      .arg(reader.instrumentLength());
        }
        show(QStringLiteral("instrument"), instrument);
        show(QStringLiteral("payload"), bytes(reader.payloadLength()));
        show(QStringLiteral("digest"),
             reader.digestLength() == 0 ? QStringLiteral("none")
                                        : QLatin1String(reader.digest().toHex())
                             + (reader.digestLength() != Tav::PackageReader::DigestKept
                                        ? QStringLiteral(" (%1 bytes, not the 16 of MD5)")
                                                  .arg(reader.digestLength())
                                        : QString()));
        show(QStringLiteral("payload MD5"), QLatin1String(reader.payloadMd5().toHex()));
    }
    if (reader.streamComplete())
        show(QStringLiteral("signature"),
             signature.trailer().isValid() ? QString(QLatin1String("signed, key id ")
                                                     + keyIdText(signature.trailer().keyId))
                                           : QStringLiteral("none"));
    if (!reader.problem().isEmpty())
        show(QStringLiteral("problem"), reader.problem());

    // As the service judges: a signature after the package decompresses, before its fields.
    const Tav::UploadSignature::Verdict signatureVerdict = signature.verify(trusted);
    const bool signatureRefused = !trustedPath.isEmpty()
            && reader.outcome() != Tav::PackageReader::Outcome::CorruptedData
            && signatureVerdict != Tav::UploadSignature::Verdict::Valid;
    if (!trustedPath.isEmpty() && reader.outcome() != Tav::PackageReader::Outcome::CorruptedData)
        show(QStringLiteral("trusted"),
             trusted.keys.isEmpty()
                     ? QString(escapedText(trustedPath) + QLatin1String(" holds no valid key"))
                     : Tav::verdictText(signatureVerdict) + QLatin1String(" (")
                             + escapedText(trustedPath) + QLatin1Char(')'));

    ExitCode result = ExitCode::Ok;
    QString verdict;
    if (signatureRefused) {
        show(QStringLiteral("verdict"),
             QLatin1String("the signature is not trusted: ")
                     + serviceWouldAnswer(QLatin1String(Tav::Status::WrongSignature)));
        return ExitCode::WrongSignature;
    }
    switch (reader.outcome()) {
    case Tav::PackageReader::Outcome::CorruptedData:
        result = ExitCode::CorruptedData;
        verdict = QLatin1String("damaged: ")
                + serviceWouldAnswer(Tav::statusText(reader.outcome()));
        break;
    case Tav::PackageReader::Outcome::WrongInstrument:
        result = ExitCode::WrongInstrument;
        verdict = QLatin1String("names another instrument than ") + visibleText(identity)
                + QLatin1String(": ") + serviceWouldAnswer(Tav::statusText(reader.outcome()));
        break;
    case Tav::PackageReader::Outcome::WrongHash:
        result = ExitCode::WrongHash;
        verdict = QLatin1String("the digest does NOT match the payload: ")
                + serviceWouldAnswer(Tav::statusText(reader.outcome()));
        break;
    case Tav::PackageReader::Outcome::Accepted:
        verdict = QStringLiteral("the digest matches the payload");
        if (checkIdentity)
            verdict += QLatin1String(", and the package names ") + visibleText(identity);
        if (!trustedPath.isEmpty())
            verdict += QLatin1String(", and a trusted key signed it");
        break;
    }
    show(QStringLiteral("verdict"), verdict);
    return result;
}

} // namespace TavSend
