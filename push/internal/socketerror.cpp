// SPDX-FileCopyrightText: 2026 The tavServer developers
// SPDX-License-Identifier: Apache-2.0

#include "push/internal/socketerror.h"

#include <QAbstractSocket>

namespace Tav::Push {

QString socketErrorText(const QAbstractSocket &socket)
{
    const QString text = socket.errorString();
    return text.isEmpty() ? text : text.at(0).toLower() + text.mid(1);
}

} // namespace Tav::Push
