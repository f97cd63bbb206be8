// SPDX-FileCopyrightText: 2026 The tavServer developers
// SPDX-License-Identifier: Apache-2.0

#pragma once

#include <QString>

// Finds the updater on the absolute directories of PATH only: a relative entry, or a fallback to
// the working directory, would run whatever file of that name lies where the service was started.
QString findUpdater(const QString &program, const QByteArray &searchPath);

// Starts the updater detached, with no arguments and the service's working directory and
// environment, and SIGPIPE and SIGXFSZ at their defaults. Nothing is started when it is not found
// on PATH. Returns why it was not started; empty when it was.
QString startUpdater();
