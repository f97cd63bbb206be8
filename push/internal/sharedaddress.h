// SPDX-FileCopyrightText: 2026 The tavServer developers
// SPDX-License-Identifier: Apache-2.0

#pragma once

#ifndef TAV_PUSH_INTERNALS
#error "An internal header of the push engine; front ends include the headers of push/ only"
#endif

#include <QHostAddress>
#include <QString>

namespace Tav::Push {

// Why the later of two hosts of one push is not pushed: both are one instrument address, whose
// statuses could not be told apart. The line names both, as the refusal before a push and the
// outcome of a host looked up into another's address say it.
QString sharedAddressLine(const QString &earlier, quint16 earlierPort, const QString &later,
                          quint16 laterPort, const QHostAddress &address);

} // namespace Tav::Push
