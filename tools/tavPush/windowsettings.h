// SPDX-FileCopyrightText: 2026 The tavServer developers
// SPDX-License-Identifier: Apache-2.0

#pragma once

#include "push/identitychoice.h"
#include "tools/tavPush/instrumentrow.h"

#include <QByteArray>
#include <QList>
#include <QSettings>
#include <QString>
#include <QStringList>

namespace TavPush {

// What the window keeps between runs, in the user's settings (~/.config/tavServer/tavPush.conf,
// below XDG_CONFIG_HOME where it is set): the instruments given, with their identities and
// checks, the packages pushed last, the identity last typed, the keys and the window's shape.
class WindowSettings
{
public:
    WindowSettings();

    QList<InstrumentRow> instruments() const;
    void setInstruments(const QList<InstrumentRow> &rows);
    // The latest first.
    QStringList recentPackages() const;
    void addRecentPackage(const QString &path);
    Tav::Push::IdentityChoice lastIdentity() const;
    void setLastIdentity(const Tav::Push::IdentityChoice &identity);
    QString signingKey() const;
    void setSigningKey(const QString &path);
    QString trustedKeys() const;
    void setTrustedKeys(const QString &path);
    QByteArray geometry() const;
    void setGeometry(const QByteArray &geometry);

    // Writes what changed to the file now.
    void sync() { m_settings.sync(); }

private:
    mutable QSettings m_settings;
};

} // namespace TavPush
