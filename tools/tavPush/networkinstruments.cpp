// SPDX-FileCopyrightText: 2026 The tavServer developers
// SPDX-License-Identifier: Apache-2.0

#include "tools/tavPush/networkinstruments.h"

#include "tools/tavPush/instrumentmodel.h"

#include <QFutureWatcher>
#include <QtConcurrent>

namespace TavPush {

using Tav::Push::FoundInstrument;
using Tav::Push::InstrumentBrowser;

// Keeps the model only as a pointer; every found or gone instrument is passed to it once browsing
// starts.
NetworkInstruments::NetworkInstruments(InstrumentModel *model, QObject *parent)
    : QObject(parent)
    , m_model(model)
{
}

void NetworkInstruments::start()
{
    // Only the first call asks, so the daemon is queried at most once for each object.
    if (m_asked)
        return;
    m_asked = true;
    // Parented to this object, so it is destroyed with it; the finished handler runs on this
    // object's thread, reads the result and frees the watcher with deleteLater.
    auto *watcher = new QFutureWatcher<InstrumentBrowser::Availability>(this);
    connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher] {
        on_availability(watcher->result());
        watcher->deleteLater();
    });
    // The availability query runs on a thread of the global pool; stateChanged is emitted at once
    // so stateText can show the searching line while m_asked is set and m_answered is not.
    watcher->setFuture(QtConcurrent::run(&InstrumentBrowser::availability));
    emit stateChanged();
}

void NetworkInstruments::on_availability(InstrumentBrowser::Availability availability)
{
    // Set before either branch, so stateText stops showing the searching line whichever answer
    // came.
    m_answered = true;
    if (availability != InstrumentBrowser::Availability::Available) {
        m_unavailable = InstrumentBrowser::unavailableReason(availability);
        emit stateChanged();
        return;
    }
    // The browser exists only once the daemon is available; foundCount reports zero while it is
    // absent.
    m_browser = new InstrumentBrowser(this);
    connect(m_browser, &InstrumentBrowser::instrumentFound, this,
            [this](const FoundInstrument &instrument) {
                m_model->instrumentFound(instrument);
                emit stateChanged();
            });
    // A changed instrument goes to the model's instrumentFound, as a new one does, but no
    // stateChanged follows it.
    connect(m_browser, &InstrumentBrowser::instrumentChanged, m_model,
            &InstrumentModel::instrumentFound);
    connect(m_browser, &InstrumentBrowser::instrumentGone, this,
            [this](const FoundInstrument &instrument) {
                m_model->instrumentGone(instrument);
                emit stateChanged();
            });
    m_browser->start();
    // Set only here, after the browser has started, so isBrowsing is true only on this path.
    m_browsing = true;
    emit stateChanged();
}

int NetworkInstruments::foundCount() const
{
    // The rows the list shows, however many announcements the daemon holds for them.
    return m_browser ? m_model->foundCount() : 0;
}

QString NetworkInstruments::stateText() const
{
    if (!m_answered)
        return m_asked ? tr("Looking for instruments on the network\u2026") : QString();
    // Answered but not browsing means availability failed; m_unavailable holds the reason text.
    if (!m_browsing)
        return tr("Nothing is looked for on the network: %1.").arg(m_unavailable);
    const int found = foundCount();
    // One and many in two texts: %n's plural forms need a translation loaded.
    if (found == 0)
        return tr("No instrument has announced itself on the network so far.");
    // For example, 3 found picks the second text with %1 replaced by 3.
    return found == 1 ? tr("1 instrument found on the network, marked in the list.")
                      : tr("%1 instruments found on the network, marked in the list.").arg(found);
}

} // namespace TavPush
