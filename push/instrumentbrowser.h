// SPDX-FileCopyrightText: 2026 The tavServer developers
// SPDX-License-Identifier: Apache-2.0

#pragma once

#include "lib/instrumentannouncement.h"

#include <QHostAddress>
#include <QList>
#include <QMetaType>
#include <QObject>
#include <QString>

#include <memory>

namespace Tav::Push {

// An instrument that announces the upload service on the local link, with what it says of itself
// (its identity and trust: Tav::InstrumentAnnouncement, from the announcement's TXT record).
struct FoundInstrument : Tav::InstrumentAnnouncement
{
    // The DNS-SD instance name: the instrument's host name, unless its service file says otherwise.
    QString name;
    // The host the service runs on, e.g. "lab-3.local".
    QString hostName;
    // What the system's resolver gives for hostName; empty where it cannot resolve it.
    QList<QHostAddress> addresses;
    quint16 port = 0;

    bool operator==(const FoundInstrument &other) const
    {
        return name == other.name && hostName == other.hostName && addresses == other.addresses
                && port == other.port && Tav::InstrumentAnnouncement::operator==(other);
    }
    bool operator!=(const FoundInstrument &other) const { return !(*this == other); }
};

// Finds the instruments that announce the upload service, through the system's DNS-SD daemon
// (avahi-daemon, over D-Bus, with KDNSSD): each instrument once, by its instance name, however
// many links and protocols it is seen on. An instrument is reported found once its host name is
// resolved and its addresses looked up with the system's resolver (nss-mdns for ".local" names), as
// a push to that name would look them up; changed when any of that changes; gone when it withdraws
// its announcement or the daemon forgets it.
class InstrumentBrowser : public QObject
{
    Q_OBJECT

public:
    enum class Availability {
        Available,
        // No daemon answers on the system bus, or no system bus is there.
        NoDaemon,
        // This build has no DNS-SD library.
        NotBuilt,
    };

    explicit InstrumentBrowser(QObject *parent = nullptr);
    ~InstrumentBrowser() override;

    // Asks the daemon whether it runs; a D-Bus round trip. From any thread: one asks at a time.
    static Availability availability();
    // One line for the user on why browsing is not possible; empty for Available.
    static QString unavailableReason(Availability availability);

    // Starts browsing; the instruments come as signals. Without a daemon nothing is found.
    void start();
    // The instruments found and not gone, as last reported, in the order they were found.
    QList<FoundInstrument> instruments() const;

signals:
    void instrumentFound(const Tav::Push::FoundInstrument &instrument);
    void instrumentChanged(const Tav::Push::FoundInstrument &instrument);
    void instrumentGone(const Tav::Push::FoundInstrument &instrument);

private:
    class Backend;

    // One instrument: every announcement of its name that the daemon reports (one per link and
    // protocol), and what the signals said of it last.
    struct Entry
    {
        // As resolved so far, and as the signals last told it.
        FoundInstrument instrument;
        FoundInstrument reported;
        bool wasReported = false;
        QList<const void *> announcements;
        // The host lookup in flight, or -1.
        int lookupId = -1;
    };

    // The backend's view: one announcement of an instance seen (one per link and protocol), its
    // host and port once resolved, and its end.
    void announcementResolved(const void *announcement, const QString &name, const QString &host,
                              quint16 port, const Tav::InstrumentAnnouncement &announced);
    void announcementGone(const void *announcement, const QString &name);

    int indexOf(const QString &name) const;
    void lookUp(Entry &entry);
    void lookedUp(const QString &name, int lookupId, QList<QHostAddress> addresses);

    std::unique_ptr<Backend> m_backend;
    QList<Entry> m_entries;
};

} // namespace Tav::Push

Q_DECLARE_METATYPE(Tav::Push::FoundInstrument)
