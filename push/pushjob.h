// SPDX-FileCopyrightText: 2026 The tavServer developers
// SPDX-License-Identifier: Apache-2.0

#pragma once

#include "lib/compressionlevel.h"
#include "push/outcome.h"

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
class LevelController;
class PackageSource;
class Spool;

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
        // Signs the packages built; the caller keeps it for the job's life. Null: unsigned.
        const Tav::Ed25519::PrivateKey *key = nullptr;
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
        };
        Kind kind = Kind::NoInstrument;
        // The host it is about, as an index into the hosts given; -1 for the package.
        int host = -1;
    };
    // The refusals of a push of the package to hosts with these instrument fields (a null one:
    // none given), in the order a front end says them; empty when it may begin.
    static QVector<Refusal> check(const Package &package, const QStringList &instruments);

    PushJob(const Package &package, std::chrono::seconds timeout, int parallel,
            QObject *parent = nullptr);
    ~PushJob() override;

    // Adds a host before start(), with the instrument field a package built for it names (a
    // package file names its own, and this is not used); returns its index in the fleet's signals.
    int addHost(const QString &host, const QString &instrument);

    // Starts building (or reading) the packages and the fleet; returns at once. False when the
    // push cannot begin: a payload or package file that cannot be read, or the fleet's reasons;
    // result() and errorString() say which.
    bool start();
    void cancel();

    // The hosts' signals, the outcomes and the verdict.
    FleetPush &fleet() { return *m_fleet; }
    const FleetPush &fleet() const { return *m_fleet; }
    // Why the push could not begin or failed on this machine's account, with errorString().
    PushFailure failure() const;
    QString errorString() const;
    // What the sources had to say once the packages were complete (a payload that grew while it
    // was read), each said once.
    QStringList warnings() const;
    // With auto levels, once the packages are complete: the levels of their blocks, each package
    // named by its instrument field when there are several.
    QString levelSummary() const;

private:
    // One package and the hosts it goes to. Its controller outlives its spool, whose thread asks
    // it until the spool is gone.
    struct Group
    {
        QString instrument;
        std::unique_ptr<LevelController> levels;
        std::unique_ptr<Spool> spool;
    };

    Group &groupFor(const QString &instrument);
    // The package built for the group's hosts; null, with m_error, when the payload cannot be read.
    std::unique_ptr<PackageSource> sourceFor(Group &group);
    // Stops every spool after a failure of this machine's; false, for start() to return.
    bool stopSpools();

    Package m_package;
    // Declared before the fleet, which reads the spools: the fleet goes first.
    std::vector<std::unique_ptr<Group>> m_groups;
    FleetPush *m_fleet = nullptr;
    QString m_error;
    bool m_spoolFailed = false;
};

} // namespace Tav::Push
