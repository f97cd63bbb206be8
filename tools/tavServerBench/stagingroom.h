// SPDX-FileCopyrightText: 2026 The tavServer developers
// SPDX-License-Identifier: Apache-2.0

#pragma once

#include <QString>
#include <QtGlobal>

namespace TavServerBench {

// The folder of the service's staging file, where the runs write as the service does.
QString stagingFolder();

// Bytes free in the folder's file system for a process without privileges; -1, with *error,
// when the system cannot tell.
qint64 freeBytes(const QString &folder, QString *error);

} // namespace TavServerBench
