// SPDX-FileCopyrightText: 2026 The tavServer developers
// SPDX-License-Identifier: Apache-2.0

#pragma once

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

#include <optional>

namespace Tav {

// What an instrument says of itself in the TXT record of its DNS-SD announcement
// (docs/pushing.md, "What an instrument announces"). It helps a sender choose; the instrument's
// own checks decide, and an announcement may be forged.
struct InstrumentAnnouncement
{
    // The TXT record's version: 1 said nothing but its version, 2 says all of the below.
    static constexpr int CurrentTxtVersion = 2;

    // The exact bytes the instrument compares with a package's instrument, its line terminator
    // included; nullopt when it does not say.
    std::optional<QByteArray> identity;
    // It says it has no identity file (it then compares an empty identity).
    bool identityFileMissing = false;
    // It runs on a tool board, which waives the identity check.
    bool toolBoard = false;
    // The ids (hex, as tavSend shows them) of the keys it trusts: empty when it holds none,
    // nullopt when it does not say which.
    std::optional<QStringList> trustedKeyIds;
    // It installs only signed packages: with trustedKeyIds empty, that is no package at all (its
    // trusted-keys file is unreadable or holds no valid key).
    bool signaturesRequired = false;
    // 0: no txtvers in the record (not an announcement of this system, or a malformed one).
    int txtVersion = 0;

    bool operator==(const InstrumentAnnouncement &other) const
    {
        return identity == other.identity && identityFileMissing == other.identityFileMissing
                && toolBoard == other.toolBoard && trustedKeyIds == other.trustedKeyIds
                && signaturesRequired == other.signaturesRequired && txtVersion == other.txtVersion;
    }
    bool operator!=(const InstrumentAnnouncement &other) const { return !(*this == other); }

    // The record's strings ("key=value" bytes, txtvers first). Every key is always there, so
    // that a browser that keeps the keys of an earlier record (KDNSSD does) never mixes two. What
    // does not fit a TXT string of 255 bytes is left out: a long identity is not announced, too
    // many key ids are not named.
    QList<QByteArray> txtRecord() const;
    // Reads a record as a DNS-SD browser gives it (key to value; a key without '=' has an empty
    // value). Keys are matched without regard to case.
    static InstrumentAnnouncement fromTxtRecord(const QMap<QString, QByteArray> &record);
};

// The TXT keys, named once for the announcer and the senders.
namespace TxtKey {
constexpr char Version[] = "txtvers";
constexpr char Identity[] = "identity";
constexpr char IdentityFile[] = "idfile";
constexpr char ToolBoard[] = "toolboard";
constexpr char Trust[] = "trust";
constexpr char KeyIds[] = "keyids";
} // namespace TxtKey

namespace IdentityFileValue {
// identity= holds the identity, byte for byte.
constexpr char Read[] = "ok";
// No identity file: the instrument compares an empty identity.
constexpr char Missing[] = "missing";
// Not said: unreadable, too long for the record, or not announced by the integrator's choice.
constexpr char Unknown[] = "unknown";
} // namespace IdentityFileValue

constexpr char Yes[] = "yes";
constexpr char No[] = "no";

namespace TrustValue {
// No trusted-keys file: packages are installed signed or not.
constexpr char None[] = "none";
// Only packages signed by one of the keys (keyids names them, where they fit).
constexpr char Keys[] = "keys";
// A trusted-keys file it cannot use: every package is refused.
constexpr char RefusesAll[] = "refuses";
} // namespace TrustValue

} // namespace Tav
