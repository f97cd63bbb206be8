// SPDX-FileCopyrightText: 2026 The tavServer developers
// SPDX-License-Identifier: Apache-2.0

#pragma once

#include "push/outcome.h"

#include <QByteArray>
#include <QPair>
#include <QString>
#include <QStringList>
#include <QVector>

#include <atomic>

namespace Tav::Push {

// What a package file holds and how an instrument would judge it: the facts `tavSend inspect`
// prints and a window shows. The whole file is read, so a front end with an event loop runs it on
// a thread of its own.
struct PackageInspection
{
    // One line for the user when the trusted keys or the file cannot be read; then only
    // trustedWarnings may be set besides.
    QString error;
    // One line for each line of the trusted-keys file that was skipped, "PATH: why".
    QStringList trustedWarnings;

    // Bytes of the file; of standard input, those read.
    qint64 fileSize = 0;
    // It starts as a package does: a length header, then a zlib stream that inflates. A file that
    // does not is no package, damaged or not: a payload, say.
    bool looksLikePackage = false;
    // The package decompressed into its fields: the instrument is known.
    bool decompressed = false;
    // The instrument field as far as it was decoded, and whether that is all of it.
    QString instrument;
    bool instrumentWhole = false;
    // The signature trailer's key id; empty when the package is not signed.
    QByteArray keyId;
    // The signing time the package carries, when it carries one.
    bool hasSigningTime = false;
    qint64 signingTime = 0;
    // With a trusted-keys file: whether an instrument holding it would install the package.
    bool judgedByTrustedKeys = false;
    bool trustedKeysAccept = false;

    // As the service would judge it: Took, Damaged, WrongIdentity, DigestMismatch or
    // WrongSignature; LocalFault with error.
    Outcome outcome = Outcome::Took;
    // With error: the file given as trusted keys is a private key.
    bool trustedIsPrivateKey = false;
    // inspect's lines, label and value, the verdict last.
    QVector<QPair<QString, QString>> lines;

    QString verdict() const { return lines.isEmpty() ? QString() : lines.last().second; }
};

// The path that names standard input: a package piped in.
constexpr char StandardInput[] = "-";

// Reads the package file ("-": standard input) as the service would take it. identity, unless
// null, is the instrument it is judged for; trustedPath, unless empty, the trusted-keys file the
// signature is judged against (a private key given there: trustedIsPrivateKey). Setting *stop ends
// the reading early, with an error.
PackageInspection inspectPackage(const QString &path, const QString &identity,
                                 const QString &trustedPath,
                                 const std::atomic<bool> *stop = nullptr);

} // namespace Tav::Push
