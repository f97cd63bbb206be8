// SPDX-FileCopyrightText: 2026 The tavServer developers
// SPDX-License-Identifier: Apache-2.0

#pragma once

#include <QLoggingCategory>
#include <QString>

class QHostAddress;

// Warnings print: they are what an integrator must see (the updater missing from PATH). Debug and
// info messages are off by default, since the service speaks to senders only through its status
// datagrams and its one audit line per upload; QT_LOGGING_RULES="tav.*=true" switches them on for
// an integrator's debugging.
Q_DECLARE_LOGGING_CATEGORY(lcService)

// Every line the service prints starts so, Qt's own warnings and the debug category's included.
constexpr char ProgramName[] = "tavServer";
constexpr char LogPrefix[] = "tavServer: ";

// Sends every Qt message, of any category, to standard error as one line with LogPrefix.
void installLogPrefix();

// An address as integrators know it: an IPv4 sender reaches the dual-stack listener as
// ::ffff:a.b.c.d, and is shown as a.b.c.d.
QString displayAddress(const QHostAddress &address);
