// SPDX-FileCopyrightText: 2026 The tavServer developers
// SPDX-License-Identifier: Apache-2.0

#pragma once

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>

// An instrument of its own: tavServer, or a stand-in for it, in fresh network and mount namespaces
// (its own /tmp and identity file), joined to the test's namespace by a veth pair on a private
// test subnet, 10.231.INDEX.0/24. The instrument is 10.231.INDEX.2, the test's side .1.
class NamespacedInstrument
{
public:
    NamespacedInstrument(int index, const QByteArray &identity);
    ~NamespacedInstrument();

    NamespacedInstrument(const NamespacedInstrument &) = delete;
    NamespacedInstrument &operator=(const NamespacedInstrument &) = delete;

    // Runs this program, with its arguments, in place of tavServer; it must listen on the upload
    // port.
    void setCommand(const QStringList &command) { m_command = command; }
    // Gives the instrument a host-name namespace of its own with this name, as a machine of its
    // own has.
    void setHostName(const QString &name) { m_hostName = name; }

    // Makes the namespaces and the link and waits until the upload port listens.
    bool start();
    // Ends the service, as a shutdown does (SIGTERM, then SIGKILL after a bound).
    void stop();

    // The instrument's address on the link: host 2, or another one given with addAddress().
    QString address(int host = 2) const
    {
        return QStringLiteral("10.231.%1.%2").arg(m_index).arg(host);
    }
    // Gives the running instrument a further address on its link.
    bool addAddress(int host, QString *error);
    // The test's end of the link, where a test can shape what it sends (tc qdisc ... dev).
    QString outerInterface() const { return outerLink(); }
    QString failure() const { return m_failure; }
    // The service's process, whose namespaces are the instrument's.
    qint64 processId() const { return m_process.processId(); }
    // What the program printed on standard output so far.
    QByteArray readOutput() { return m_output += m_process.readAllStandardOutput(); }

private:
    QString outerLink() const { return QStringLiteral("tavh%1").arg(m_index); }
    QString innerLink() const { return QStringLiteral("tavi%1").arg(m_index); }
    bool fail(const QString &why);
    bool startOnce();

    int m_index = 0;
    QByteArray m_identity;
    QStringList m_command;
    QString m_hostName;
    QProcess m_process;
    QByteArray m_output;
    QString m_failure;
};
