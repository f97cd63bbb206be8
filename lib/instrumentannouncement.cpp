// SPDX-FileCopyrightText: 2026 The tavServer developers
// SPDX-License-Identifier: Apache-2.0

#include "lib/instrumentannouncement.h"

#include "lib/signatureformat.h"

namespace Tav {

namespace {

// A TXT record is a list of strings of at most 255 bytes each (RFC 6763, 6.1).
constexpr int TxtStringMaxSize = 255;

QByteArray entry(const char *key, const QByteArray &value)
{
    return QByteArray(key) + '=' + value;
}

// The value of a key, compared without regard to case; nullopt when the record lacks it.
std::optional<QByteArray> valueOf(const QMap<QString, QByteArray> &record, const char *key)
{
    const QString wanted = QLatin1String(key);
    for (auto it = record.constBegin(); it != record.constEnd(); ++it) {
        if (it.key().compare(wanted, Qt::CaseInsensitive) == 0)
            return it.value();
    }
    return std::nullopt;
}

bool isKeyId(const QByteArray &text)
{
    if (text.size() != 2 * SignatureFormat::KeyIdSize)
        return false;
    for (const char c : text) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return false;
    }
    return true;
}

} // namespace

QList<QByteArray> InstrumentAnnouncement::txtRecord() const
{
    QList<QByteArray> strings { entry(TxtKey::Version, QByteArray::number(CurrentTxtVersion)) };
    if (identity) {
        const QByteArray identityEntry = entry(TxtKey::Identity, *identity);
        if (identityEntry.size() <= TxtStringMaxSize)
            strings.append(identityEntry);
    }
    if (identityFileMissing)
        strings.append(TxtKey::NoIdentity);
    if (toolBoard)
        strings.append(TxtKey::ToolBoard);
    if (!signaturesRequired) {
        strings.append(entry(TxtKey::Trust, TrustValue::None));
    } else if (trustedKeyIds && trustedKeyIds->isEmpty()) {
        strings.append(entry(TxtKey::Trust, TrustValue::RefusesAll));
    } else {
        strings.append(entry(TxtKey::Trust, TrustValue::Keys));
        if (trustedKeyIds) {
            const QByteArray ids
                    = entry(TxtKey::KeyIds, trustedKeyIds->join(QLatin1Char(',')).toLatin1());
            if (ids.size() <= TxtStringMaxSize)
                strings.append(ids);
        }
    }
    return strings;
}

InstrumentAnnouncement
InstrumentAnnouncement::fromTxtRecord(const QMap<QString, QByteArray> &record)
{
    InstrumentAnnouncement announced;
    const std::optional<QByteArray> version = valueOf(record, TxtKey::Version);
    if (!version)
        return announced;
    bool isNumber = false;
    announced.txtVersion = version->toInt(&isNumber);
    if (!isNumber || announced.txtVersion < 1) {
        announced.txtVersion = 0;
        return announced;
    }
    announced.identity = valueOf(record, TxtKey::Identity);
    announced.identityFileMissing = valueOf(record, TxtKey::NoIdentity).has_value();
    announced.toolBoard = valueOf(record, TxtKey::ToolBoard).has_value();

    const QByteArray trust = valueOf(record, TxtKey::Trust).value_or(QByteArray());
    if (trust == TrustValue::None) {
        announced.trustedKeyIds = QStringList();
    } else if (trust == TrustValue::RefusesAll) {
        announced.signaturesRequired = true;
        announced.trustedKeyIds = QStringList();
    } else if (trust == TrustValue::Keys) {
        announced.signaturesRequired = true;
        const std::optional<QByteArray> ids = valueOf(record, TxtKey::KeyIds);
        if (ids) {
            QStringList keyIds;
            bool wellFormed = !ids->isEmpty();
            for (const QByteArray &id : ids->split(',')) {
                wellFormed = wellFormed && isKeyId(id);
                keyIds.append(QString::fromLatin1(id));
            }
            // A list that is not one cannot be told from a partial one: it names none.
            if (wellFormed)
                announced.trustedKeyIds = keyIds;
        }
    }
    return announced;
}

} // namespace Tav
