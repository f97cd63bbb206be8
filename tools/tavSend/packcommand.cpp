// SPDX-FileCopyrightText: 2026 The tavServer developers
// SPDX-License-Identifier: Apache-2.0

#include "tools/tavSend/packcommand.h"

#include "lib/packagewriter.h"
#include "lib/signatureformat.h"
#include "lib/signingtime.h"
#include "push/packagesource.h"
#include "push/signingkey.h"
#include "push/signingsource.h"
#include "tools/tavSend/printerror.h"
#include "tools/tavSend/progressdisplay.h"
#include "tools/tavSend/replacedfile.h"

#include <QFile>
#include <QSaveFile>

#include <cstdio>
#include <memory>
#include <sys/stat.h>

namespace TavSend {

using namespace Tav::Push;

namespace {

QString symbolicLinkRefusal(const QString &outputPath)
{
    struct stat link
    {
    };
    if (::lstat(QFile::encodeName(outputPath).constData(), &link) != 0 || !S_ISLNK(link.st_mode))
        return QString();
    return outputPath
            + QLatin1String(" is a symbolic link: give the real path of the file to write (pack "
                            "never writes through a link)");
}

// Why the output may not be written, or an empty text. The package replaces the output whole, by a
// rename, so only a regular file or a new name may be given: a device node or a FIFO would be
// replaced by a plain file, and the payload itself by its own package. Nor a symbolic link: in a
// shared folder another user may have planted it, to make us replace the file it points to.
QString outputRefusal(const QString &payloadPath, const QString &outputPath)
{
    struct stat output
    {
    };
    if (::stat(QFile::encodeName(outputPath).constData(), &output) != 0)
        return symbolicLinkRefusal(outputPath);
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
    return symbolicLinkRefusal(outputPath);
}

// Produces the package into the device, with its signature after it when there is a key; the
// bytes written go to *written.
bool writePackage(Tav::PackageWriter &writer, QIODevice &out, const Tav::Ed25519::PrivateKey *key,
                  qint64 *written, QString *error)
{
    std::unique_ptr<SigningDevice> signing;
    if (key)
        signing = std::make_unique<SigningDevice>(out, *key);
    QIODevice &device = signing ? *signing : out;
    while (!writer.atEnd()) {
        const QByteArray piece = writer.read();
        if (writer.hasFailed()) {
            *error = writer.errorString();
            return false;
        }
        if (!writeAll(device, piece)) {
            *error = QLatin1String("cannot write the package: ") + device.errorString();
            return false;
        }
        *written += piece.size();
    }
    if (signing && !signing->finish()) {
        *error = signing->errorString();
        return false;
    }
    return true;
}

} // namespace

ExitCode runPack(const QString &instrument, const QString &payloadPath, const QString &outputPath,
                 Tav::CompressionLevel level, int jobs, const Tav::Ed25519::PrivateKey *key,
                 bool quiet)
{
    const bool toStandardOutput = outputPath == QLatin1String("-");
    // The package's bytes, its signature's included.
    qint64 written = 0;
    if (!toStandardOutput) {
        const QString refusal = outputRefusal(payloadPath, outputPath);
        if (!refusal.isEmpty()) {
            printError(refusal);
            return ExitCode::LocalError;
        }
    }
    Tav::PackageWriter writer(level, jobs);
    const qint64 signedAt = Tav::SigningTime::now();
    if (key)
        writer.setSigningTime(signedAt);
    if (!writer.open(instrument, payloadPath)) {
        printError(writer.errorString());
        return ExitCode::LocalError;
    }

    if (toStandardOutput) {
        QFile out;
        QString error;
        if (!out.open(stdout, QIODevice::WriteOnly)
            || !writePackage(writer, out, key, &written, &error) || !out.flush()) {
            printError(writer.hasFailed() ? writer.errorString()
                                          : QLatin1String("cannot write to standard output: ")
                                       + out.errorString());
            return ExitCode::LocalError;
        }
    } else {
        // A failed pack must not leave a truncated package that could be pushed later.
        QSaveFile out(outputPath);
        if (!openReplacement(out)) {
            printError(QLatin1String("cannot write ") + outputPath + QLatin1String(": ")
                       + out.errorString());
            return ExitCode::LocalError;
        }
        // A link planted between the look above and the open would have been followed by it.
        const QString planted = symbolicLinkRefusal(outputPath);
        if (!planted.isEmpty()) {
            out.cancelWriting();
            printError(planted);
            return ExitCode::LocalError;
        }
        QString error;
        if (!writePackage(writer, out, key, &written, &error)) {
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
                      .arg(written + (key ? Tav::SignatureFormat::TrailerSize : 0))
                      .arg(writer.payloadSize())
                      .arg(QLatin1String(writer.digest().toHex()))
            + (key ? QLatin1String(", signed with key id ")
                               + keyIdText(Tav::SignatureFormat::keyId(key->publicKey()))
                               + QLatin1String(" at ") + Tav::SigningTime::text(signedAt)
                   : QString());
    if (!quiet)
        std::fprintf(toStandardOutput ? stderr : stdout, "%s\n", summary.toLocal8Bit().constData());
    const QString warning = payloadGrowthWarning(writer, payloadPath);
    if (!warning.isEmpty())
        printError(warning);
    return ExitCode::Ok;
}

} // namespace TavSend
