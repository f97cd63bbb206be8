// SPDX-FileCopyrightText: 2026 The tavServer developers
// SPDX-License-Identifier: Apache-2.0

#pragma once

#include "lib/compressionlevel.h"
#include "push/outcome.h"
#include "push/signingkey.h"

#include <QObject>
#include <QString>
#include <QStringList>
#include <QVector>

#include <chrono>
#include <memory>
#include <vector>

namespace Tav::Ed25519 {
class PrivateKey;
}

namespace Tav::Push {

class FleetPush;
class PackageSource;

// One push as a front end asks for it: the package built from a payload while it is sent, once
// for each instrument field the hosts need however many hosts share it, or a package file sent as
// it is to every host; all hosts pushed side by side by one fleet, which the front end observes.
class PushJob : public QObject
{
    Q_OBJECT

public:
    struct Package
    {
        // Built while it is sent from this payload, or, when packagePath is given, that package
        // file made before, sent as it is.
        QString payloadPath;
        QString packagePath;
        // Each block's level follows the link (--level auto); otherwise every block at level.
        bool autoLevel = true;
        Tav::CompressionLevel level;
        // Compression threads; 0: one per core.
        int jobs = 0;
        // Signs the packages built; the caller keeps it for the job's life. Null: unsigned, unless
        // keyPath names the private key's file, which the job opens itself (an encrypted one with
        // the passphrase).
        const Tav::Ed25519::PrivateKey *key = nullptr;
        QString keyPath;
        QByteArray passphrase;
        // A payload that is an update package itself is wrapped in another all the same.
        bool wrapPackage = false;
    };

    // Why a push as asked for cannot work, found before anything is sent (afterwards it would
    // only come back as "Wrong instrument!"); each front end says it in its own words.
    struct Refusal
    {
        enum class Kind {
            // A package built for this host would name no instrument (its instrument is null).
            NoInstrument,
            // The payload is an update package itself, and wrapping it was not asked for.
            PackageAsPayload,
            // The key's file (keyPath) cannot be opened: keyProblem says why, detail in a line.
            UnopenableKey,
            // The host is given as the same address as an earlier one (otherHost), whose
            // statuses could not be told apart: address; detail names both.
            SharedAddress,
        };
        Kind kind = Kind::NoInstrument;
        // The host it is about, as an index into the hosts given; -1 for the package.
        int host = -1;
        int otherHost = -1;
        QString address;
        SigningKeyFile::Problem keyProblem = SigningKeyFile::Problem::None;
        // The engine's own line on it, where the kind alone does not say it.
        QString detail;
    };
    // The refusals of a push of the package to these hosts, with these instrument fields (a null
    // one: none given), in the order a front end says them: hosts without an instrument, the
    // payload, the key, hosts of one address; empty when it may begin. Hosts given by name are
    // matched once looked up: the later of two that are one address ends as SharedAddress.
    static QVector<Refusal> check(const Package &package, const QStringList &hosts,
                                  const QStringList &instruments);

    PushJob(const Package &package, std::chrono::seconds timeout, int parallel,
            QObject *parent = nullptr);
    ~PushJob() override;

    // Adds a host before start(), with the instrument field a package built for it names (a
    // package file names its own, and this is not used); returns its index in the fleet's signals.
    int addHost(const QString &host, const QString &instrument);

    // Starts building (or reading) the packages and the fleet; returns at once. False when the
    // push cannot begin: a payload, package file or key file that cannot be read, or the fleet's
    // reasons; failure() and errorString() say which.
    bool start();
    void cancel();

    // The hosts' signals, the outcomes and the verdict.
    FleetPush &fleet() { return *m_fleet; }
    const FleetPush &fleet() const { return *m_fleet; }
    // Why the push could not begin or failed on this machine's account, with errorString().
    PushFailure failure() const;
    QString errorString() const;
    // The id of the key the packages built are signed with (as signatures carry it), empty when
    // they are not signed.
    QByteArray signingKeyId() const;
    // What the sources had to say once the packages were complete (a payload that grew while it
    // was read), each said once.
    QStringList warnings() const;
    // With auto levels, once the packages are complete: the levels of their blocks, each package
    // named by its instrument field when there are several.
    QString levelSummary() const;

private:
    // One package, its spool (the engine's own) and the hosts it goes to.
    struct Group;

    Group &groupFor(const QString &instrument);
    // The package built for the group's hosts; null, with m_error, when the payload cannot be read.
    std::unique_ptr<PackageSource> sourceFor(Group &group);
    // Stops every spool after a failure of this machine's; false, for start() to return.
    bool stopSpools();

    Package m_package;
    // The key opened from keyPath, or why it could not be; declared before the groups, whose
    // spools sign with it: they go first.
    std::unique_ptr<Tav::Ed25519::PrivateKey> m_key;
    QString m_keyError;
    // Declared before the fleet, which reads the spools: the fleet goes first.
    std::vector<std::unique_ptr<Group>> m_groups;
    FleetPush *m_fleet = nullptr;
    QString m_error;
    bool m_spoolFailed = false;
};

} // namespace Tav::Push
