// SPDX-FileCopyrightText: 2026 The tavServer developers
// SPDX-License-Identifier: Apache-2.0

#pragma once

#include "push/instrumentbrowser.h"

#include <QObject>
#include <QString>

namespace TavPush {

class InstrumentModel;

// The window's source of the instruments found on the local link: the push library's browser,
// its findings handed to the model as they come. Whether the system's DNS-SD daemon answers is
// asked on a thread of the pool, once, so that a bus that is slow to answer never holds the
// window; without a daemon, or in a build without discovery, nothing is browsed and it says why.
class NetworkInstruments : public QObject
{
    Q_OBJECT

public:
    explicit NetworkInstruments(InstrumentModel *model, QObject *parent = nullptr);

    void start();
    bool isBrowsing() const { return m_browsing; }
    int foundCount() const;
    // One line on what is browsed and found, or why nothing is.
    QString stateText() const;

signals:
    void stateChanged();

private:
    void on_availability(Tav::Push::InstrumentBrowser::Availability availability);

    InstrumentModel *m_model = nullptr;
    Tav::Push::InstrumentBrowser *m_browser = nullptr;
    bool m_asked = false;
    bool m_answered = false;
    bool m_browsing = false;
    QString m_unavailable;
};

} // namespace TavPush
