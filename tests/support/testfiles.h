#pragma once

#include <QByteArray>
#include <QString>

// Whole files, as the tests lay them out and read them back.
// The file's bytes; empty when it cannot be read.
QByteArray readFile(const QString &path);
// Writes the file whole, creating its folder; false on any failure.
bool writeFile(const QString &path, const QByteArray &bytes);
