// SPDX-FileCopyrightText: 2026 The tavServer developers
// SPDX-License-Identifier: Apache-2.0

#include "signingkey.h"

#include "regularfile.h"

#include <QFile>

namespace Tav::Push {

QString keyIdText(const QByteArray &keyId)
{
    return QLatin1String(keyId.toHex());
}

Tav::Ed25519::PrivateKey readSigningKey(const QString &path, QString *error)
{
    QFile file;
    // A key file is small; anything larger is not one.
    constexpr qint64 MaxKeyFileSize = 64 * 1024;
    QString problem;
    if (!openRegularFile(file, path, &problem)) {
        *error = QLatin1String("cannot read the key ") + path + QLatin1String(": ") + problem;
        return {};
    }
    const QByteArray pem = file.read(MaxKeyFileSize);
    Tav::Ed25519::PrivateKey key = Tav::Ed25519::PrivateKey::fromPem(pem);
    if (key.isNull())
        *error = path + QLatin1String(" is not an Ed25519 private key in PEM (") + key.errorString()
                + QLatin1Char(')');
    return key;
}

} // namespace Tav::Push
