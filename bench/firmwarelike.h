// SPDX-FileCopyrightText: 2026 The tavServer developers
// SPDX-License-Identifier: Apache-2.0

#pragma once

#include <QByteArray>
#include <QtGlobal>

// Real executables and libraries of this machine (/usr/bin, /usr/lib), concatenated in the order
// of their paths to the size asked for: what a firmware image is mostly made of. The same machine
// gives the same bytes.
QByteArray firmwareLike(qint64 size);
