// SPDX-FileCopyrightText: 2026 The tavServer developers
// SPDX-License-Identifier: Apache-2.0

#include "tools/tavPush/windowsettings.h"

namespace TavPush {

using Tav::Push::IdentityChoice;

namespace {

// The recent list keeps at most this many paths, and older ones drop off its end.
constexpr int MaxRecentPackages = 8;

// The forms by name, so that the file reads as what it says.
struct FormName
{
    IdentityChoice::Form form;
    const char *name;
};
// One table used in both directions, so the file holds words rather than enum numbers.
constexpr FormName FormNames[] = {
    { IdentityChoice::Form::None, "none" },
    { IdentityChoice::Form::Line, "line" },
    { IdentityChoice::Form::Exact, "exact" },
    { IdentityChoice::Form::File, "file" },
};

// A form missing from the table is written as none.
QString nameOf(IdentityChoice::Form form)
{
    for (const FormName &entry : FormNames) {
        if (entry.form == form)
            return QLatin1String(entry.name);
    }
    return QStringLiteral("none");
}

// A missing or unknown name, including a hand-edited one, reads back as Form::None rather than
// failing.
IdentityChoice::Form formNamed(const QString &name)
{
    for (const FormName &entry : FormNames) {
        if (name == QLatin1String(entry.name))
            return entry.form;
    }
    return IdentityChoice::Form::None;
}

// Reads from whatever group or array index the caller has entered, so the same two keys serve each
// instrument row and the last group.
IdentityChoice readIdentity(const QSettings &settings)
{
    IdentityChoice identity;
    identity.form = formNamed(settings.value(QStringLiteral("identityForm")).toString());
    identity.text = settings.value(QStringLiteral("identity")).toString();
    return identity;
}

void writeIdentity(QSettings &settings, const IdentityChoice &identity)
{
    settings.setValue(QStringLiteral("identityForm"), nameOf(identity.form));
    settings.setValue(QStringLiteral("identity"), identity.text);
}

} // namespace

// The organisation and application names select the settings file. QSettings may delay writing,
// which sync forces.
WindowSettings::WindowSettings()
    : m_settings(QStringLiteral("tavServer"), QStringLiteral("tavPush"))
{
}

// Rows come back in stored order, each marked as remembered. A row saved without a checked key
// reads as checked.
QList<InstrumentRow> WindowSettings::instruments() const
{
    QList<InstrumentRow> rows;
    // The stored size, which is 0 when nothing was ever written, giving an empty list.
    const int count = m_settings.beginReadArray(QStringLiteral("instruments"));
    for (int i = 0; i < count; ++i) {
        m_settings.setArrayIndex(i);
        InstrumentRow row;
        row.host = m_settings.value(QStringLiteral("host")).toString();
        row.identity = readIdentity(m_settings);
        row.checked = m_settings.value(QStringLiteral("checked"), true).toBool();
        row.remembered = true;
        rows.append(row);
    }
    m_settings.endArray();
    return rows;
}

void WindowSettings::setInstruments(const QList<InstrumentRow> &rows)
{
    // Removing the whole array first deletes the rows beyond the new count, which would otherwise
    // stay in the file past the new size.
    m_settings.remove(QStringLiteral("instruments"));
    m_settings.beginWriteArray(QStringLiteral("instruments"), rows.size());
    for (int i = 0; i < rows.size(); ++i) {
        m_settings.setArrayIndex(i);
        m_settings.setValue(QStringLiteral("host"), rows.at(i).host);
        writeIdentity(m_settings, rows.at(i).identity);
        m_settings.setValue(QStringLiteral("checked"), rows.at(i).checked);
    }
    m_settings.endArray();
}

QStringList WindowSettings::recentPackages() const
{
    return m_settings.value(QStringLiteral("recentPackages")).toStringList();
}

// Moves the path to the front, dropping any earlier copy so it appears only once, then trims the
// list to the cap. Adding a ninth new path drops the oldest one.
void WindowSettings::addRecentPackage(const QString &path)
{
    QStringList recent = recentPackages();
    recent.removeAll(path);
    recent.prepend(path);
    m_settings.setValue(QStringLiteral("recentPackages"),
                        QStringList(recent.mid(0, MaxRecentPackages)));
}

IdentityChoice WindowSettings::lastIdentity() const
{
    // The last identity lives under its own group, so it uses the same two keys as an instrument
    // row without sharing them.
    m_settings.beginGroup(QStringLiteral("last"));
    const IdentityChoice identity = readIdentity(m_settings);
    m_settings.endGroup();
    return identity;
}

void WindowSettings::setLastIdentity(const IdentityChoice &identity)
{
    m_settings.beginGroup(QStringLiteral("last"));
    writeIdentity(m_settings, identity);
    m_settings.endGroup();
}

// Returns only the stored path, which is empty when none has been set; the file itself is not read
// here.
QString WindowSettings::signingKey() const
{
    return m_settings.value(QStringLiteral("signingKey")).toString();
}

void WindowSettings::setSigningKey(const QString &path)
{
    m_settings.setValue(QStringLiteral("signingKey"), path);
}

QString WindowSettings::trustedKeys() const
{
    return m_settings.value(QStringLiteral("trustedKeys")).toString();
}

void WindowSettings::setTrustedKeys(const QString &path)
{
    m_settings.setValue(QStringLiteral("trustedKeys"), path);
}

// Returns the stored bytes unchanged, and an empty array when nothing was saved.
QByteArray WindowSettings::geometry() const
{
    return m_settings.value(QStringLiteral("geometry")).toByteArray();
}

void WindowSettings::setGeometry(const QByteArray &geometry)
{
    m_settings.setValue(QStringLiteral("geometry"), geometry);
}

} // namespace TavPush
