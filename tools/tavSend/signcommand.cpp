// SPDX-FileCopyrightText: 2026 The tavServer developers
// SPDX-License-Identifier: Apache-2.0

#include "tools/tavSend/signcommand.h"

#include "lib/packagereader.h"
#include "lib/packagewriter.h"
#include "lib/signatureformat.h"
#include "lib/signingtime.h"
#include "lib/uploadsignature.h"
#include "push/regularfile.h"
#include "push/signingkey.h"
#include "push/signingsource.h"
#include "tools/tavSend/printerror.h"
#include "tools/tavSend/replacedfile.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <cerrno>
#include <cstdio>
#include <sys/stat.h>
#include <unistd.h>

namespace TavSend {

using namespace Tav::Push;

namespace {

// Gives the file the original's owner, group and mode; why not, or an empty text.
QString keepOwnerAndMode(QSaveFile &file, const struct stat &original)
{
    struct stat made
    {
    };
    if (::fstat(file.handle(), &made) != 0)
        return qt_error_string(errno);
    if ((made.st_uid != original.st_uid || made.st_gid != original.st_gid)
        && ::fchown(file.handle(), original.st_uid, original.st_gid) != 0)
        return QStringLiteral("cannot keep its owner %1 and group %2: %3")
                .arg(original.st_uid)
                .arg(original.st_gid)
                .arg(qt_error_string(errno));
    // After the owner, whose change clears the set-ID bits.
    if (::fchmod(file.handle(), original.st_mode & 07777) != 0)
        return QStringLiteral("cannot keep its mode %1: %2")
                .arg(original.st_mode & 07777, 4, 8, QLatin1Char('0'))
                .arg(qt_error_string(errno));
    return QString();
}

} // namespace

ExitCode runSign(const QString &packagePath, const Tav::Ed25519::PrivateKey &key, bool quiet)
{
    // The signed copy replaces the file by a rename: only a regular file can be signed in place.
    const QFileInfo info(packagePath);
    if (info.exists() && !info.isFile()) {
        printError(packagePath + QLatin1String(" is not a regular file"));
        return ExitCode::LocalError;
    }
    QFile in;
    QString problem;
    struct stat original
    {
    };
    if (!openRegularFile(in, packagePath, &problem) || ::fstat(in.handle(), &original) != 0) {
        printError(QLatin1String("cannot read ") + packagePath + QLatin1String(": ")
                   + (problem.isEmpty() ? qt_error_string(errno) : problem));
        return ExitCode::LocalError;
    }
    // The signed copy is written while the package is read, and replaces it only when whole.
    QSaveFile out(packagePath);
    if (!openReplacement(out)) {
        printError(QLatin1String("cannot write ") + packagePath + QLatin1String(": ")
                   + out.errorString());
        return ExitCode::LocalError;
    }
    // The new file takes the old one's place: its owner, group and mode too, not ours.
    const QString kept = keepOwnerAndMode(out, original);
    if (!kept.isEmpty()) {
        out.cancelWriting();
        printError(QLatin1String("cannot sign ") + packagePath + QLatin1String(" in place: ")
                   + kept);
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
        if (!writeAll(signing, piece)) {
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
    // The signer's clock decides: a time later than it says now means one of the two is wrong.
    qint64 carried = 0;
    const bool hasTime = reader.signingTime(&carried);
    if (hasTime && carried > Tav::SigningTime::now()) {
        printError(packagePath
                   + QStringLiteral(" carries the signing time %1, later than this machine's "
                                    "clock (%2): signing it now would go back in time")
                             .arg(Tav::SigningTime::text(carried),
                                  Tav::SigningTime::text(Tav::SigningTime::now())));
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
    if (!quiet)
        std::printf("%s: signed with key id %s\n", packagePath.toLocal8Bit().constData(),
                    keyIdText(Tav::SignatureFormat::keyId(key.publicKey())).toLatin1().constData());
    // The time is inside the zlib stream: adding it would mean building the package again.
    if (!hasTime)
        printError(QLatin1String("warning: ") + packagePath
                   + QLatin1String(" carries no signing time, so an instrument that has accepted "
                                   "a package with one refuses it; pack --key makes a package "
                                   "with its time"));
    return ExitCode::Ok;
}

} // namespace TavSend
