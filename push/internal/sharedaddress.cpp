// SPDX-FileCopyrightText: 2026 The tavServer developers
// SPDX-License-Identifier: Apache-2.0

#include "push/internal/sharedaddress.h"

namespace Tav::Push {

QString sharedAddressLine(const QString &earlier, quint16 earlierPort, const QString &later,
                          quint16 laterPort, const QHostAddress &address)
{
    // Behind one forwarding address, two ports may be two instruments, but their statuses come
    // from one address and cannot be told apart.
    return earlier + QLatin1String(" and ") + later
            + (earlierPort == laterPort
                       ? QLatin1String(" are the same instrument (") + address.toString()
                               + QLatin1String("); an instrument takes one sender at a time")
                       : QLatin1String(" are one address (") + address.toString()
                               + QLatin1String("), whose statuses could not be told apart: push "
                                               "them one after the other"));
}

} // namespace Tav::Push
