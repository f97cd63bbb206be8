// SPDX-FileCopyrightText: 2026 The tavServer developers
// SPDX-License-Identifier: Apache-2.0

#pragma once

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>

// The system daemons that DNS-SD needs, each run by a test for itself: a D-Bus system bus and
// avahi-daemon, with configurations of the test's, inside the test's namespaces or an instrument's,
// never seeing the host's network or bus. Each is ended by the test (SIGTERM, so that avahi-daemon
// withdraws what it announced, then SIGKILL after a bound).

// A program the test runs until it says it is ready, and stops.
class DaemonProcess
{
public:
    DaemonProcess() = default;
    ~DaemonProcess();

    DaemonProcess(const DaemonProcess &) = delete;
    DaemonProcess &operator=(const DaemonProcess &) = delete;

    // Starts the command and waits until its output (both channels) holds `ready`.
    bool start(const QStringList &command, const QByteArray &ready, int timeoutMs);
    // SIGTERM, then SIGKILL when it has not ended within the bound.
    void stop();
    bool isRunning() const { return m_process.state() != QProcess::NotRunning; }
    // Whether its output holds the text, waiting for it up to the bound.
    bool waitForOutput(const QByteArray &text, int timeoutMs);
    QByteArray output();
    QString failure() const { return m_failure; }

private:
    QProcess m_process;
    QByteArray m_output;
    QString m_failure;
};

// A command that runs `script` (sh, with `arguments` as $1...) in the mount, network and
// host-name namespaces of the process `pid`: an instrument's, for the programs that run beside its
// service there.
QStringList inNamespacesOf(qint64 pid, const char *script, const QStringList &arguments);

// Why the daemons cannot be run on this machine (a program or nss-mdns missing); empty: they can.
QString dnssdUnavailableReason();

// Makes the programs of the test's mount namespace resolve ".local" names as Debian's libnss-mdns
// sets a machine up to: an nsswitch.conf of the test's, written into `folder`, bound over
// /etc/nsswitch.conf.
bool resolveLocalNamesWithMdns(const QString &folder, QString *error);

// The D-Bus system bus of the test's mount namespace: a dbus-daemon listening on
// /run/dbus/system_bus_socket, where every client looks for it, with a policy that lets the root
// user of the test own and call anything. /run must be the test's own (Sandbox::resetRun()).
class SystemBus
{
public:
    // The configuration goes into `folder`.
    bool start(const QString &folder);
    void stop() { m_daemon.stop(); }
    QString failure() const { return m_daemon.failure(); }

private:
    DaemonProcess m_daemon;
};

// avahi-daemon with a configuration of the test's: IPv4 and IPv6 on every link it has, no
// wide-area lookups. Configured with a host name and a folder of service files, it publishes them
// in the namespaces of another process (an instrument: its own /run, its service folder bound over
// /etc/avahi/services, no D-Bus there); without, it is the sender's daemon in the test's own
// namespaces: it publishes nothing and serves its clients over the system bus and over
// /run/avahi-daemon/socket (nss-mdns).
class AvahiDaemon
{
public:
    struct Setup
    {
        // The folder for the configuration: one every namespace sees, such as the build tree.
        QString folder;
        // The process whose mount, network and host-name namespaces it runs in; 0: this one's.
        qint64 namespacesOf = 0;
        // The service files to publish; empty: the sender's daemon, publishing nothing.
        QString servicesFolder;
    };

    bool start(const Setup &setup);
    void stop() { m_daemon.stop(); }
    bool isRunning() const { return m_daemon.isRunning(); }
    // Waits until the daemon says that a service of this instance name is established.
    bool waitForPublished(const QString &name, int timeoutMs);
    QString failure() const { return m_failure; }

private:
    DaemonProcess m_daemon;
    QString m_failure;
};
