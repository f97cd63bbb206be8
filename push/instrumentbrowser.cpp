// SPDX-FileCopyrightText: 2026 The tavServer developers
// SPDX-License-Identifier: Apache-2.0

#include "push/instrumentbrowser.h"

#include "lib/tavconstants.h"

#include <QHostInfo>
#include <QMutex>

#include <algorithm>

#if TAV_HAVE_DISCOVERY
#include <KDNSSD/RemoteService>
#include <KDNSSD/ServiceBrowser>
#endif

namespace Tav::Push {

#if TAV_HAVE_DISCOVERY

// KDNSSD's browser, resolving each announcement to host and port before it reports it. It reports
// an instance once per link and protocol it is seen on, and re-resolves an announcement whose host
// or port changes: the owner makes one instrument of them.
class InstrumentBrowser::Backend
{
public:
    explicit Backend(InstrumentBrowser *owner)
        : m_owner(owner)
    {
    }

    void start()
    {
        m_browser = std::make_unique<KDNSSD::ServiceBrowser>(QLatin1String(Tav::DnsSd::ServiceType),
                                                             /* autoResolve */ true);
        QObject::connect(m_browser.get(), &KDNSSD::ServiceBrowser::serviceAdded, m_owner,
                         [this](KDNSSD::RemoteService::Ptr service) { added(service); });
        QObject::connect(m_browser.get(), &KDNSSD::ServiceBrowser::serviceRemoved, m_owner,
                         [this](KDNSSD::RemoteService::Ptr service) {
                             m_owner->announcementGone(service.data(), service->serviceName());
                         });
        m_browser->startBrowse();
    }

private:
    void added(const KDNSSD::RemoteService::Ptr &service)
    {
        KDNSSD::RemoteService *announcement = service.data();
        // The resolver goes on watching; it says again when the host or the port changes. The
        // connection ends with the announcement, which KDNSSD deletes once it is removed.
        QObject::connect(announcement, &KDNSSD::RemoteService::resolved, m_owner,
                         [this, announcement](bool successful) {
                             if (successful)
                                 report(announcement);
                         });
        report(announcement);
    }

    void report(KDNSSD::RemoteService *announcement)
    {
        m_owner->announcementResolved(
                announcement, announcement->serviceName(), announcement->hostName(),
                announcement->port(),
                Tav::InstrumentAnnouncement::fromTxtRecord(announcement->textData()));
    }

    InstrumentBrowser *m_owner;
    std::unique_ptr<KDNSSD::ServiceBrowser> m_browser;
};

InstrumentBrowser::Availability InstrumentBrowser::availability()
{
    // One question at a time: KDNSSD asks through the process's one system-bus connection, whose
    // last error two threads asking at once would both write (a double free, under ASan). The
    // window asks on a thread of its own.
    static QMutex asking;
    const QMutexLocker locker(&asking);
    return KDNSSD::ServiceBrowser::isAvailable() == KDNSSD::ServiceBrowser::Working
            ? Availability::Available
            : Availability::NoDaemon;
}

#else

class InstrumentBrowser::Backend
{
public:
    explicit Backend(InstrumentBrowser *) { }
    void start() { }
};

InstrumentBrowser::Availability InstrumentBrowser::availability()
{
    return Availability::NotBuilt;
}

#endif

namespace {

// A stable order, so that a lookup giving the same addresses in another order changes nothing.
void sortAddresses(QList<QHostAddress> &addresses)
{
    std::sort(addresses.begin(), addresses.end(), [](const QHostAddress &a, const QHostAddress &b) {
        if (a.protocol() != b.protocol())
            return a.protocol() == QAbstractSocket::IPv4Protocol;
        return a.toString() < b.toString();
    });
    addresses.erase(std::unique(addresses.begin(), addresses.end()), addresses.end());
}

} // namespace

InstrumentBrowser::InstrumentBrowser(QObject *parent)
    : QObject(parent)
    , m_backend(std::make_unique<Backend>(this))
{
    qRegisterMetaType<Tav::Push::FoundInstrument>();
}

InstrumentBrowser::~InstrumentBrowser()
{
    for (const Entry &entry : qAsConst(m_entries)) {
        if (entry.lookupId >= 0)
            QHostInfo::abortHostLookup(entry.lookupId);
    }
}

QString InstrumentBrowser::unavailableReason(Availability availability)
{
    switch (availability) {
    case Availability::Available:
        return QString();
    case Availability::NoDaemon:
        return QStringLiteral("no DNS-SD daemon is running on this machine (avahi-daemon)");
    case Availability::NotBuilt:
        return QStringLiteral("this build has no instrument discovery (it was built without "
                              "KDNSSD)");
    }
    return QString();
}

void InstrumentBrowser::start()
{
    m_backend->start();
}

QList<FoundInstrument> InstrumentBrowser::instruments() const
{
    QList<FoundInstrument> found;
    for (const Entry &entry : m_entries) {
        if (entry.wasReported)
            found.append(entry.reported);
    }
    return found;
}

int InstrumentBrowser::indexOf(const QString &name) const
{
    for (int i = 0; i < m_entries.size(); ++i) {
        if (m_entries.at(i).instrument.name == name)
            return i;
    }
    return -1;
}

void InstrumentBrowser::announcementResolved(const void *announcement, const QString &name,
                                             const QString &host, quint16 port,
                                             const Tav::InstrumentAnnouncement &announced)
{
    int index = indexOf(name);
    if (index < 0) {
        Entry entry;
        entry.instrument.name = name;
        m_entries.append(entry);
        index = m_entries.size() - 1;
    }
    Entry &entry = m_entries[index];
    if (!entry.announcements.contains(announcement))
        entry.announcements.append(announcement);
    const bool first = !entry.wasReported && entry.lookupId < 0;
    const bool placeChanged = entry.instrument.hostName != host || entry.instrument.port != port;
    static_cast<Tav::InstrumentAnnouncement &>(entry.instrument) = announced;
    if (first || placeChanged) {
        entry.instrument.hostName = host;
        entry.instrument.port = port;
        lookUp(entry);
        return;
    }
    // Only what it says of itself changed: no new lookup, reported at once unless one is under
    // way, which reports it when done.
    if (entry.lookupId < 0 && entry.wasReported && entry.reported != entry.instrument) {
        entry.reported = entry.instrument;
        const FoundInstrument instrument = entry.reported;
        emit instrumentChanged(instrument);
    }
}

void InstrumentBrowser::announcementGone(const void *announcement, const QString &name)
{
    const int index = indexOf(name);
    if (index < 0)
        return;
    Entry &entry = m_entries[index];
    entry.announcements.removeAll(announcement);
    if (!entry.announcements.isEmpty())
        return;
    if (entry.lookupId >= 0)
        QHostInfo::abortHostLookup(entry.lookupId);
    const Entry gone = m_entries.takeAt(index);
    if (gone.wasReported)
        emit instrumentGone(gone.reported);
}

void InstrumentBrowser::lookUp(Entry &entry)
{
    if (entry.lookupId >= 0)
        QHostInfo::abortHostLookup(entry.lookupId);
    const QString name = entry.instrument.name;
    // The id is known only once lookupHost() returns; a result cannot come before that, as it is
    // delivered through this thread's event loop.
    entry.lookupId = QHostInfo::lookupHost(entry.instrument.hostName, this,
                                           [this, name](const QHostInfo &info) {
                                               lookedUp(name, info.lookupId(), info.addresses());
                                           });
}

void InstrumentBrowser::lookedUp(const QString &name, int lookupId, QList<QHostAddress> addresses)
{
    const int index = indexOf(name);
    if (index < 0 || m_entries.at(index).lookupId != lookupId)
        return;
    Entry &entry = m_entries[index];
    entry.lookupId = -1;
    sortAddresses(addresses);
    entry.instrument.addresses = addresses;
    if (entry.wasReported && entry.reported == entry.instrument)
        return;
    const bool first = !entry.wasReported;
    entry.reported = entry.instrument;
    entry.wasReported = true;
    const FoundInstrument instrument = entry.reported;
    if (first)
        emit instrumentFound(instrument);
    else
        emit instrumentChanged(instrument);
}

} // namespace Tav::Push
