// SPDX-FileCopyrightText: 2026 The tavServer developers
// SPDX-License-Identifier: Apache-2.0

#pragma once

#ifndef TAV_PUSH_INTERNALS
#error "An internal header of the push engine; front ends include the headers of push/ only"
#endif

#include <QString>

class QAbstractSocket;

namespace Tav::Push {

// Qt's words for a socket's failure as the middle of a sentence: "network unreachable".
QString socketErrorText(const QAbstractSocket &socket);

} // namespace Tav::Push
