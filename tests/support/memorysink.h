// SPDX-FileCopyrightText: 2026 The tavServer developers
// SPDX-License-Identifier: Apache-2.0

#pragma once

#include "lib/packagereader.h"

#include <QByteArray>

// Collects the payload that a package reader hands on, so that tests can compare staged bytes
// without files.
class MemorySink : public Tav::PayloadSink
{
public:
    void write(const char *data, qint64 size) override { bytes.append(data, int(size)); }
    QByteArray bytes;
};
