// SPDX-FileCopyrightText: 2026 The tavServer developers
// SPDX-License-Identifier: Apache-2.0

#pragma once

#include <QByteArray>
#include <QFileDevice>
#include <QString>

// Whole files, as the tests lay them out and read them back.
// The file's bytes; empty when it cannot be read.
QByteArray readFile(const QString &path);
// Writes the file whole, creating its folder, with these permissions unless none are given; false
// on any failure.
bool writeFile(const QString &path, const QByteArray &bytes,
               QFileDevice::Permissions permissions = {});
// Something like a firmware image: runs of code-like repetition between stretches of noise.
QByteArray firmwareLike(int size, quint32 seed);
// Where the tool-board marker lies for a service started in this working directory.
QString toolBoardMarkerIn(const QString &workingDirectory);
