// SPDX-FileCopyrightText: 2026 The tavServer developers
// SPDX-License-Identifier: Apache-2.0

#pragma once

#include <QByteArray>
#include <QString>

// The identity of the tests' instrument, as its identity file holds it and a package names it.
inline const QString Identity = QStringLiteral("A17\n");
// Its identity file's bytes.
inline QByteArray identityFileBytes()
{
    return Identity.toLatin1();
}
