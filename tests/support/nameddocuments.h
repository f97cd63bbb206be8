// SPDX-FileCopyrightText: 2026 The tavServer developers
// SPDX-License-Identifier: Apache-2.0

#pragma once

#include <QString>
#include <QStringList>

// The documents a reader is sent to: every absolute path ending in .md in a gzipped man page's
// text, or in a unit's Documentation= value (file:// addresses). Empty, with the reason in
// failure, when the page cannot be read.
QStringList documentsNamedInManPage(const QString &gzippedPage, QString *failure);
QStringList documentsNamedInUnit(const QString &documentation);
