// SPDX-FileCopyrightText: 2026 The tavServer developers
// SPDX-License-Identifier: Apache-2.0

#pragma once

#include <QString>

// An address on a link of its own where nobody answers: a connection to it is never refused,
// only never answered. The link goes when the object does.
class Blackhole
{
public:
    Blackhole() = default;
    Blackhole(const Blackhole &) = delete;
    Blackhole &operator=(const Blackhole &) = delete;
    ~Blackhole();

    bool start(QString *error);
    static QString address() { return QStringLiteral("10.232.0.2"); }

private:
    bool m_up = false;
};
