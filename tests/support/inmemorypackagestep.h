// SPDX-FileCopyrightText: 2026 The tavServer developers
// SPDX-License-Identifier: Apache-2.0

#pragma once

#include <QByteArray>
#include <QString>

// The package step as the service first did it, whole in memory: qUncompress() of the upload,
// QDataStream (version 17) for the fields, QCryptographicHash::hash() for the digest. Kept as the
// reference that the streaming reader must agree with.
struct InMemoryOutcome
{
    // The status text, or null when every check passed and the payload goes on to staging.
    QString status;
    bool reachesStaging = false;
    bool toolBoardAsked = false;

    // What qUncompress() and QDataStream made of the upload.
    QByteArray package;
    QString instrument;
    QByteArray payload;
    QByteArray digest;
};

InMemoryOutcome inMemoryPackageStep(const QByteArray &upload, const QString &identity,
                                    bool toolBoardOn);
