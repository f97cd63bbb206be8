// SPDX-FileCopyrightText: 2026 The tavServer developers
// SPDX-License-Identifier: Apache-2.0

#pragma once

#include <QString>
#include <QUdpSocket>

// A name server that takes every query and never answers, made this mount namespace's resolver
// by a resolv.conf bound over /etc/resolv.conf: a lookup of any name not in /etc/hosts hangs
// until the system's resolver gives up, minutes later. The host's files are never written.
class SilentResolver
{
public:
    SilentResolver() = default;
    ~SilentResolver();

    SilentResolver(const SilentResolver &) = delete;
    SilentResolver &operator=(const SilentResolver &) = delete;

    // False, with failure(), when it cannot be set up.
    bool start();
    QString failure() const { return m_failure; }
    // Queries it has taken so far.
    int queries();

private:
    QUdpSocket m_socket;
    bool m_mounted = false;
    int m_queries = 0;
    QString m_failure;
};
