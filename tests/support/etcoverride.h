// SPDX-FileCopyrightText: 2026 The tavServer developers
// SPDX-License-Identifier: Apache-2.0

#pragma once

#include <QByteArray>
#include <QString>

// A file of /etc (hosts, resolv.conf) replaced, in this mount namespace only, by the test's own
// bytes bound over it: the host's file is never written. Undone when it goes.
class EtcOverride
{
public:
    EtcOverride() = default;
    ~EtcOverride();

    EtcOverride(const EtcOverride &) = delete;
    EtcOverride &operator=(const EtcOverride &) = delete;

    // False, with failure(), where the file is missing or cannot be covered.
    bool bind(const QString &path, const QByteArray &bytes);
    QString failure() const { return m_failure; }

private:
    QString m_path;
    QString m_failure;
};
