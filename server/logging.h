// SPDX-FileCopyrightText: 2026 The tavServer developers
// SPDX-License-Identifier: Apache-2.0

#pragma once

#include <QLoggingCategory>

// Warnings print: they are what an integrator must see (the updater missing from PATH). Debug and
// info messages are off by default, since the service speaks to senders only through its status
// datagrams; QT_LOGGING_RULES="tav.*=true" switches them on for an integrator's debugging.
Q_DECLARE_LOGGING_CATEGORY(lcService)
