// SPDX-FileCopyrightText: 2026 The tavServer developers
// SPDX-License-Identifier: Apache-2.0

#pragma once

#include <QByteArray>
#include <QString>

#include <functional>

namespace TavServerBench {

// Runs `work` in a child process, a copy of this one made by fork(), and hands back what it
// returns: its processor time, memory and threads are its own and end with it, and this process
// stays as small as it was. No other thread may run in this process while it is called. False,
// with *error, when the child cannot start or dies before it reports.
bool runInChildProcess(const std::function<QByteArray()> &work, QByteArray *report, QString *error);

} // namespace TavServerBench
