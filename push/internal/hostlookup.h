// SPDX-FileCopyrightText: 2026 The tavServer developers
// SPDX-License-Identifier: Apache-2.0

#pragma once

#ifndef TAV_PUSH_INTERNALS
#error "An internal header of the push engine; front ends include the headers of push/ only"
#endif

#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QString>

#include <memory>

namespace Tav::Push {

// Looks a host name up without holding the caller's event loop: the system's resolver runs on a
// thread of a small pool and the answer arrives as a signal. Not QHostInfo: a lookup that hangs
// there keeps the process from exiting until the resolver gives up, however long after the push
// has ended. A lookup given up on here is left to end on its own.
class HostLookup : public QObject
{
    Q_OBJECT

public:
    explicit HostLookup(QObject *parent = nullptr);
    ~HostLookup() override;

    // Starts looking the name up; a lookup still running is given up first.
    void lookUp(const QString &name);
    // From now on the running lookup's answer is ignored.
    void abandon();

    struct Request;

signals:
    // The name's addresses in the resolver's order of preference; none, with the cause in words
    // ("name not found", "name lookup failed: ..."), when it has none.
    void finished(const QList<QHostAddress> &addresses, const QString &error);

private:
    std::shared_ptr<Request> m_request;
};

} // namespace Tav::Push
