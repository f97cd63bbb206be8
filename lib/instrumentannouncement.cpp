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
    const QByteArray identityEntry = entry(TxtKey::Identity, identity.value_or(QByteArray()));
    const bool identityFits = identityEntry.size() <= TxtStringMaxSize;
    strings.append(identityFits ? identityEntry : entry(TxtKey::Identity, QByteArray()));
    const char *identityFile = IdentityFileValue::Unknown;
    if (identity && identityFits)
        identityFile = IdentityFileValue::Read;
    else if (identityFileMissing)
        identityFile = IdentityFileValue::Missing;
    strings.append(entry(TxtKey::IdentityFile, identityFile));
    strings.append(entry(TxtKey::ToolBoard, toolBoard ? Yes : No));

    QByteArray ids;
    if (!signaturesRequired) {
        strings.append(entry(TxtKey::Trust, TrustValue::None));
    } else if (trustedKeyIds && trustedKeyIds->isEmpty()) {
        strings.append(entry(TxtKey::Trust, TrustValue::RefusesAll));
    } else {
        strings.append(entry(TxtKey::Trust, TrustValue::Keys));
        if (trustedKeyIds)
            ids = trustedKeyIds->join(QLatin1Char(',')).toLatin1();
    }
    const QByteArray idsEntry = entry(TxtKey::KeyIds, ids);
    strings.append(idsEntry.size() <= TxtStringMaxSize ? idsEntry
                                                       : entry(TxtKey::KeyIds, QByteArray()));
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
    const QByteArray identityFile = valueOf(record, TxtKey::IdentityFile).value_or(QByteArray());
    if (identityFile == IdentityFileValue::Read)
        announced.identity = valueOf(record, TxtKey::Identity).value_or(QByteArray());
    announced.identityFileMissing = identityFile == IdentityFileValue::Missing;
    announced.toolBoard = valueOf(record, TxtKey::ToolBoard).value_or(QByteArray()) == Yes;

    const QByteArray trust = valueOf(record, TxtKey::Trust).value_or(QByteArray());
    if (trust == TrustValue::None) {
        announced.trustedKeyIds = QStringList();
    } else if (trust == TrustValue::RefusesAll) {
        announced.signaturesRequired = true;
        announced.trustedKeyIds = QStringList();
    } else if (trust == TrustValue::Keys) {
        announced.signaturesRequired = true;
        // Empty: more keys than the record holds, none named.
        const QByteArray ids = valueOf(record, TxtKey::KeyIds).value_or(QByteArray());
        QStringList keyIds;
        bool wellFormed = !ids.isEmpty();
        for (const QByteArray &id : ids.split(',')) {
            wellFormed = wellFormed && isKeyId(id);
            keyIds.append(QString::fromLatin1(id));
        }
        // A list that is not one cannot be told from a partial one: it names none.
        if (wellFormed)
            announced.trustedKeyIds = keyIds;
    }
    return announced;
}

} // namespace Tav
