// SPDX-FileCopyrightText: 2026 The tavServer developers
// SPDX-License-Identifier: Apache-2.0

#include "signcommand.h"

#include "packagereader.h"
#include "packagewriter.h"
#include "printerror.h"
#include "signatureformat.h"
#include "signingkeys.h"
#include "signingsource.h"
#include "uploadsignature.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <cstdio>

namespace TavSend {

using namespace Tav::Push;

ExitCode runSign(const QString &packagePath, const QString &keyPath)
{
    QString error;
    const Tav::Ed25519::PrivateKey key = readSigningKey(keyPath, &error);
    if (key.isNull()) {
        printError(error);
        return ExitCode::LocalError;
    }
    // The signed copy replaces the file by a rename: only a regular file can be signed in place.
    const QFileInfo info(packagePath);
    if (info.exists() && !info.isFile()) {
        printError(packagePath + QLatin1String(" is not a regular file"));
        return ExitCode::LocalError;
    }
    QFile in(packagePath);
    if (!in.open(QIODevice::ReadOnly)) {
        printError(QLatin1String("cannot read ") + packagePath + QLatin1String(": ")
                   + in.errorString());
        return ExitCode::LocalError;
    }
    // The signed copy is written while the package is read, and replaces it only when whole.
    QSaveFile out(packagePath);
    if (!out.open(QIODevice::WriteOnly)) {
        printError(QLatin1String("cannot write ") + packagePath + QLatin1String(": ")
                   + out.errorString());
        return ExitCode::LocalError;
    }
    SigningDevice signing(out, key);
    Tav::PackageReader reader { QString() };
    Tav::UploadSignature present;
    for (;;) {
        const QByteArray piece = in.read(Tav::PackageWriter::PieceSize);
        if (piece.isEmpty())
            break;
        reader.feed(piece);
        present.feed(piece.constData(), piece.size());
        if (signing.write(piece) != piece.size()) {
            printError(QLatin1String("cannot write ") + packagePath + QLatin1String(": ")
                       + out.errorString());
            return ExitCode::LocalError;
        }
    }
    if (in.error() != QFileDevice::NoError) {
        printError(QLatin1String("cannot read ") + packagePath + QLatin1String(": ")
                   + in.errorString());
        return ExitCode::LocalError;
    }
    reader.finish([] { return true; });
    if (!reader.decompressed()) {
        printError(packagePath + QLatin1String(" is not a readable package: ") + reader.problem());
        return ExitCode::CorruptedData;
    }
    present.finish(reader.trailingLength());
    if (present.trailer().isValid()) {
        printError(packagePath + QLatin1String(" is signed already, by key id ")
                   + keyIdText(present.trailer().keyId));
        return ExitCode::UsageError;
    }
    if (reader.trailingLength() > 0) {
        printError(packagePath
                   + QStringLiteral(" has %1 bytes after its zlib stream; only a package without "
                                    "them can be signed")
                             .arg(reader.trailingLength()));
        return ExitCode::UsageError;
    }
    if (!signing.finish() || !out.commit()) {
        printError(QLatin1String("cannot write ") + packagePath + QLatin1String(": ")
                   + (signing.errorString().isEmpty() ? out.errorString() : signing.errorString()));
        return ExitCode::LocalError;
    }
    std::printf("%s: signed with key id %s\n", packagePath.toLocal8Bit().constData(),
                keyIdText(Tav::SignatureFormat::keyId(key.publicKey())).toLatin1().constData());
    return ExitCode::Ok;
}

} // namespace TavSend
