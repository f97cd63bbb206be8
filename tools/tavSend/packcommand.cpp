// SPDX-FileCopyrightText: 2026 The tavServer developers
// SPDX-License-Identifier: Apache-2.0

#include "packcommand.h"

#include "packagesource.h"
#include "packagewriter.h"
#include "printerror.h"
#include "progressdisplay.h"
#include "signatureformat.h"
#include "signingkeys.h"
#include "signingsource.h"

#include <QFile>
#include <QSaveFile>

#include <cstdio>
#include <sys/stat.h>

namespace TavSend {

using namespace Tav::Push;

namespace {

// Why the output may not be written, or an empty text. The package replaces the output whole, by a
// rename, so only a regular file or a new name may be given: a device node or a FIFO would be
// replaced by a plain file, and the payload itself by its own package.
QString outputRefusal(const QString &payloadPath, const QString &outputPath)
{
    struct stat output
    {
    };
    if (::stat(QFile::encodeName(outputPath).constData(), &output) != 0)
        return QString();
    if (!S_ISREG(output.st_mode))
        return outputPath
                + QLatin1String(" is not a regular file: pack writes a regular file, a new name "
                                "or \"-\" (standard output)");
    struct stat payload
    {
    };
    if (::stat(QFile::encodeName(payloadPath).constData(), &payload) == 0
        && payload.st_dev == output.st_dev && payload.st_ino == output.st_ino)
        return outputPath
                + QLatin1String(" is the payload itself: pack would replace it with its package");
    return QString();
}

// Produces the package into the device, with its signature after it when there is a key.
bool writePackage(Tav::PackageWriter &writer, QIODevice &out, const Tav::Ed25519::PrivateKey *key,
                  QString *error)
{
    if (!key) {
        if (!writer.writeTo(out))
            *error = writer.errorString();
        return error->isEmpty();
    }
    SigningDevice signing(out, *key);
    if (!writer.writeTo(signing))
        *error = writer.errorString();
    else if (!signing.finish())
        *error = signing.errorString();
    return error->isEmpty();
}

} // namespace

ExitCode runPack(const QString &instrument, const QString &payloadPath, const QString &outputPath,
                 Tav::CompressionLevel level, int jobs, const Tav::Ed25519::PrivateKey *key)
{
    const bool toStandardOutput = outputPath == QLatin1String("-");
    if (!toStandardOutput) {
        const QString refusal = outputRefusal(payloadPath, outputPath);
        if (!refusal.isEmpty()) {
            printError(refusal);
            return ExitCode::LocalError;
        }
    }
    Tav::PackageWriter writer(level, jobs);
    if (!writer.open(instrument, payloadPath)) {
        printError(writer.errorString());
        return ExitCode::LocalError;
    }

    if (toStandardOutput) {
        QFile out;
        QString error;
        if (!out.open(stdout, QIODevice::WriteOnly) || !writePackage(writer, out, key, &error)
            || !out.flush()) {
            printError(writer.hasFailed() ? writer.errorString()
                                          : QLatin1String("cannot write to standard output: ")
                                       + out.errorString());
            return ExitCode::LocalError;
        }
    } else {
        // A failed pack must not leave a truncated package that could be pushed later.
        QSaveFile out(outputPath);
        if (!out.open(QIODevice::WriteOnly)) {
            printError(QLatin1String("cannot write ") + outputPath + QLatin1String(": ")
                       + out.errorString());
            return ExitCode::LocalError;
        }
        QString error;
        if (!writePackage(writer, out, key, &error)) {
            printError(error);
            return ExitCode::LocalError;
        }
        if (!out.commit()) {
            printError(QLatin1String("cannot write ") + outputPath + QLatin1String(": ")
                       + out.errorString());
            return ExitCode::LocalError;
        }
    }

    const QString summary
            = QStringLiteral("%1: package of %2 bytes (payload %3 bytes, MD5 %4)")
                      .arg(toStandardOutput ? QStringLiteral("standard output") : outputPath)
                      .arg(writer.writtenLength() + (key ? Tav::SignatureFormat::TrailerSize : 0))
                      .arg(writer.payloadSize())
                      .arg(QLatin1String(writer.digest().toHex()))
            + (key ? QLatin1String(", signed with key id ")
                               + keyIdText(Tav::SignatureFormat::keyId(key->publicKey()))
                   : QString());
    std::fprintf(toStandardOutput ? stderr : stdout, "%s\n", summary.toLocal8Bit().constData());
    const QString warning = payloadGrowthWarning(writer, payloadPath);
    if (!warning.isEmpty())
        printError(warning);
    return ExitCode::Ok;
}

} // namespace TavSend
