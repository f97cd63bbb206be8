// SPDX-FileCopyrightText: 2026 The tavServer developers
// SPDX-License-Identifier: Apache-2.0

#pragma once

#include "tests/support/etcoverride.h"

#include <QString>
#include <QUdpSocket>

// A name server that takes every query and never answers, made this mount namespace's resolver
// by its own /etc/resolv.conf: a lookup of any name not in /etc/hosts hangs until the system's
// resolver gives up, minutes later.
class SilentResolver
{
public:
    // False, with failure(), when it cannot be set up.
    bool start();
    QString failure() const { return m_failure; }
    // Queries it has taken so far.
    int queries();

private:
    QUdpSocket m_socket;
    EtcOverride m_config;
    int m_queries = 0;
    QString m_failure;
};
