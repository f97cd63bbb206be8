// SPDX-FileCopyrightText: 2026 The tavServer developers
// SPDX-License-Identifier: Apache-2.0

#include "tests/support/dnssddaemons.h"

#include "tests/support/testfiles.h"

#include <QDir>
#include <QFile>
#include <QLibrary>
#include <QStandardPaths>
#include <QTest>

#include <cerrno>
#include <sys/mount.h>

namespace {

// Used both for stopping a daemon (at each of terminate and kill) and for starting one.
constexpr int StopTimeoutMs = 10000;
constexpr int StartTimeoutMs = 20000;

// Daemons live in sbin, which a test's PATH may lack.
QString programPath(const QString &name)
{
    // Tries PATH first, then /usr/sbin and /sbin; an empty result means the program is in none of
    // them, which dnssdUnavailableReason() reports.
    const QString onPath = QStandardPaths::findExecutable(name);
    return onPath.isEmpty() ? QStandardPaths::findExecutable(
                   name, { QStringLiteral("/usr/sbin"), QStringLiteral("/sbin") })
                            : onPath;
}

const QString AvahiProgram = QStringLiteral("avahi-daemon");
const QString BusProgram = QStringLiteral("dbus-daemon");

// Everything as root, in the foreground, logging to standard error; no chroot, whose folder the
// test's daemon would share with the host's.
QStringList avahiCommand(const QString &configuration)
{
    return { programPath(AvahiProgram),      QLatin1String("--file=") + configuration,
             QStringLiteral("--no-chroot"),  QStringLiteral("--no-drop-root"),
             QStringLiteral("--no-rlimits"), QStringLiteral("--no-proc-title") };
}

// Debian's avahi-daemon.conf where it matters, without wide-area lookups, whose unicast DNS the
// namespaces do not have.
QByteArray avahiConfiguration(bool publishes)
{
    // Only the daemon without a services folder connects to D-Bus and has publishing disabled; a
    // publishing daemon announces just what its services folder holds, as hinfo and workstation
    // records are off.
    QByteArray text = "[server]\n"
                      "use-ipv4=yes\n"
                      "use-ipv6=yes\n"
                      "ratelimit-interval-usec=1000000\n"
                      "ratelimit-burst=1000\n";
    text += publishes ? "enable-dbus=no\n" : "enable-dbus=yes\n";
    text += "[wide-area]\n"
            "enable-wide-area=no\n"
            "[publish]\n"
            "publish-hinfo=no\n"
            "publish-workstation=no\n";
    if (!publishes)
        text += "disable-publishing=yes\n";
    return text;
}

// A system bus on the standard socket path that lets root own any name and send or receive
// anything, so daemons started here need no policy files of their own.
const QByteArray BusConfiguration
        = R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>system</type>
  <listen>unix:path=/run/dbus/system_bus_socket</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="root"/>
    <allow own="*"/>
    <allow send_destination="*"/>
    <allow receive_sender="*"/>
  </policy>
</busconfig>
)";

} // namespace

DaemonProcess::~DaemonProcess()
{
    stop();
}

// Output from both channels is merged so that a ready line printed on standard error still counts.
// Starting is bounded by StartTimeoutMs, readiness by timeoutMs. If the ready text never comes,
// the process is stopped so it cannot linger, and the failure message carries everything it
// printed.
bool DaemonProcess::start(const QStringList &command, const QByteArray &ready, int timeoutMs)
{
    m_output.clear();
    m_process.setProcessChannelMode(QProcess::MergedChannels);
    m_process.start(command.first(), command.mid(1));
    if (!m_process.waitForStarted(StartTimeoutMs)) {
        m_failure = QLatin1String("cannot start ") + command.first() + QLatin1String(": ")
                + m_process.errorString();
        return false;
    }
    if (!waitForOutput(ready, timeoutMs)) {
        m_failure = command.join(QLatin1Char(' ')) + QLatin1String(" did not say \"")
                + QString::fromLatin1(ready) + QLatin1String("\"; it said:\n")
                + QString::fromLocal8Bit(m_output);
        stop();
        return false;
    }
    return true;
}

// Does nothing when not running. Otherwise sends SIGTERM, escalates to SIGKILL after
// StopTimeoutMs, then collects the last output so later failure messages include it.
void DaemonProcess::stop()
{
    if (m_process.state() == QProcess::NotRunning)
        return;
    m_process.terminate();
    if (!m_process.waitForFinished(StopTimeoutMs)) {
        m_process.kill();
        m_process.waitForFinished(StopTimeoutMs);
    }
    m_output += m_process.readAll();
}

// Searches all output gathered since start(), so text printed before this call also matches. The
// wait also ends when the process exits; the final contains() check then makes that case return
// false.
bool DaemonProcess::waitForOutput(const QByteArray &text, int timeoutMs)
{
    return QTest::qWaitFor(
                   [&] {
                       m_output += m_process.readAll();
                       return m_output.contains(text) || m_process.state() == QProcess::NotRunning;
                   },
                   timeoutMs)
            && m_output.contains(text);
}

// Collects any unread output before returning the whole of it.
QByteArray DaemonProcess::output()
{
    return m_output += m_process.readAll();
}

// Runs script with sh in the mount, network and UTS namespaces of pid. The extra "sh" becomes $0,
// so arguments become $1, $2 and so on: with { folder, program, ... }, $1 is folder.
QStringList inNamespacesOf(qint64 pid, const char *script, const QStringList &arguments)
{
    return QStringList { QStringLiteral("nsenter"), QStringLiteral("--target"),
                         QString::number(pid),      QStringLiteral("--mount"),
                         QStringLiteral("--net"),   QStringLiteral("--uts"),
                         QStringLiteral("--"),      QStringLiteral("sh"),
                         QStringLiteral("-c"),      QLatin1String(script),
                         QStringLiteral("sh") }
    + arguments;
}

// Returns the first missing requirement, or an empty string when avahi-daemon, dbus-daemon,
// nsenter, the services folder and the nss-mdns module version 2 are all present.
QString dnssdUnavailableReason()
{
    for (const QString &program : { AvahiProgram, BusProgram, QStringLiteral("nsenter") }) {
        if (programPath(program).isEmpty())
            return program
                    + QLatin1String(" is not installed (Debian packages avahi-daemon, "
                                    "dbus-daemon, util-linux)");
    }
    if (!QDir(QStringLiteral("/etc/avahi/services")).exists())
        return QStringLiteral("/etc/avahi/services is missing (Debian package avahi-daemon)");
    QLibrary nssMdns(QStringLiteral("nss_mdns4_minimal"), 2);
    if (!nssMdns.load())
        return QStringLiteral("nss-mdns is not installed (Debian package libnss-mdns)");
    return QString();
}

// Bind-mounts the file over /etc/nsswitch.conf in the caller's mount namespace. Host names are
// looked up in files, then mdns4_minimal; when mdns4_minimal reports not found, lookup stops there
// and dns is not tried.
bool resolveLocalNamesWithMdns(const QString &folder, QString *error)
{
    const QString nsswitch = folder + QLatin1String("/nsswitch.conf");
    if (!writeFile(nsswitch, "hosts: files mdns4_minimal [NOTFOUND=return] dns\n")) {
        *error = QLatin1String("cannot write ") + nsswitch;
        return false;
    }
    if (::mount(QFile::encodeName(nsswitch).constData(), "/etc/nsswitch.conf", nullptr, MS_BIND,
                nullptr)
        != 0) {
        *error = QLatin1String("bind ") + nsswitch + QLatin1String(" over /etc/nsswitch.conf: ")
                + qt_error_string(errno);
        return false;
    }
    return true;
}

// /run/dbus must exist for the listen path. The daemon counts as ready once --print-address prints
// that same address.
bool SystemBus::start(const QString &folder)
{
    const QString configuration = folder + QLatin1String("/system-bus.conf");
    if (!QDir().mkpath(QStringLiteral("/run/dbus")) || !writeFile(configuration, BusConfiguration))
        return false;
    return m_daemon.start({ programPath(BusProgram),
                            QLatin1String("--config-file=") + configuration,
                            QStringLiteral("--nofork"), QStringLiteral("--nopidfile"),
                            QStringLiteral("--print-address") },
                          "unix:path=/run/dbus/system_bus_socket", StartTimeoutMs);
}

bool AvahiDaemon::start(const Setup &setup)
{
    // A non-empty services folder means a publishing daemon, whose configuration is named after
    // the namespace pid so that several publishing daemons write separate files.
    const bool publishes = !setup.servicesFolder.isEmpty();
    const QString configuration = setup.folder
            + (publishes ? QStringLiteral("/avahi-%1.conf").arg(setup.namespacesOf)
                         : QStringLiteral("/avahi-sender.conf"));
    if (!writeFile(configuration, avahiConfiguration(publishes))) {
        m_failure = QLatin1String("cannot write ") + configuration;
        return false;
    }
    QStringList command = avahiCommand(configuration);
    // With namespacesOf 0 the daemon runs in the test's own namespaces. Otherwise set -e aborts if
    // either mount fails, and shift removes the services folder so that exec "$@" runs the daemon
    // command itself.
    if (setup.namespacesOf != 0) {
        // Its own runtime folder (pid file, socket) in the instrument's mount namespace, and the
        // service files where avahi-daemon reads them.
        static const char script[] = R"(set -e
mount -t tmpfs -o mode=0755 tmpfs /run
mount --bind "$1" /etc/avahi/services
shift
exec "$@"
)";
        command = inNamespacesOf(setup.namespacesOf, script,
                                 QStringList { setup.servicesFolder } + command);
    }
    if (!m_daemon.start(command, "Server startup complete", StartTimeoutMs)) {
        m_failure = m_daemon.failure();
        return false;
    }
    return true;
}

bool AvahiDaemon::waitForPublished(const QString &name, int timeoutMs)
{
    const QByteArray established = "Service \"" + name.toUtf8() + "\" (";
    // Two waits are needed because the service name and the success text are matched separately,
    // each with the full timeoutMs, so the whole check can take up to twice that long.
    if (m_daemon.waitForOutput(established, timeoutMs)
        && m_daemon.waitForOutput(") successfully established.", timeoutMs))
        return true;
    m_failure = QLatin1String("avahi-daemon did not publish ") + name + QLatin1String(":\n")
            + QString::fromLocal8Bit(m_daemon.output());
    return false;
}
