// SPDX-FileCopyrightText: 2026 The tavServer developers
// SPDX-License-Identifier: Apache-2.0

#pragma once

#include <QObject>

class QSocketNotifier;

// SIGTERM, SIGINT and SIGHUP, the signals a service is stopped with, end the event loop instead
// of the process at once, so that what is still to be said is written (the uploads not logged)
// and the payload being received is dropped. endAsSignalled() then ends the process by the same
// signal, which is what its starter sees. A signal the starter ignores stays ignored.
class TerminationSignals : public QObject
{
    Q_OBJECT

public:
    explicit TerminationSignals(QObject *parent = nullptr);
    ~TerminationSignals() override;

    // After the event loop ended: raises the signal that ended it, if one did.
    static void endAsSignalled();

private:
    void on_activated();

    QSocketNotifier *m_notifier = nullptr;
};
