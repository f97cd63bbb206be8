// SPDX-FileCopyrightText: 2026 The tavServer developers
// SPDX-License-Identifier: Apache-2.0

#include "tests/support/namespacedinstrument.h"

#include "lib/tavconstants.h"
#include "tests/support/sandbox.h"
#include "tests/support/serviceprocess.h"
#include "tests/support/vethlink.h"

#include <QFile>
#include <QProcessEnvironment>
#include <QTest>

namespace {

bool isListening(const QString &pid)
{
    // /proc/PID/net shows the network namespace of that process, so this sees the instrument's
    // sockets, not the test's.
    return ServiceProcess::isUploadPortListening(QStringLiteral("/proc/%1/net").arg(pid));
}

} // namespace

NamespacedInstrument::NamespacedInstrument(int index, const QByteArray &identity)
    : m_index(index)
    , m_identity(identity)
{
}

NamespacedInstrument::~NamespacedInstrument()
{
    // A destructor reached without stop() kills at once, with no SIGTERM, waiting at most 5 s.
    if (m_process.state() != QProcess::NotRunning) {
        m_process.kill();
        m_process.waitForFinished(5000);
    }
}

void NamespacedInstrument::stop()
{
    if (m_process.state() == QProcess::NotRunning)
        return;
    // SIGTERM lets the service shut down as it would on a real stop; it gets 10 s, then SIGKILL
    // and 5 s more.
    m_process.terminate();
    if (!m_process.waitForFinished(10000)) {
        m_process.kill();
        m_process.waitForFinished(5000);
    }
}

bool NamespacedInstrument::addAddress(int host, QString *error)
{
    return runCommand(
            inNetworkNamespaceOf(m_process.processId(),
                                 { QStringLiteral("ip"), QStringLiteral("addr"),
                                   QStringLiteral("add"), address(host) + QLatin1String("/24"),
                                   QStringLiteral("dev"), innerLink() }),
            error);
}

// Records the reason and returns false, so a step can end with return fail(...).
bool NamespacedInstrument::fail(const QString &why)
{
    m_failure = why;
    return false;
}

bool NamespacedInstrument::start()
{
    if (startOnce())
        return true;
    // Under load the new namespace now and then loses the link moved into it; a second try on a
    // fresh pair of the same names has always held.
    const QString first = m_failure;
    // The half-made instrument is killed and the outer veth end deleted, which removes its peer
    // too, so the second try can make the same names afresh.
    if (m_process.state() != QProcess::NotRunning) {
        m_process.kill();
        m_process.waitForFinished(5000);
    }
    QProcess::execute(QStringLiteral("ip"),
                      { QStringLiteral("link"), QStringLiteral("del"), outerLink() });
    if (startOnce())
        return true;
    m_failure = first + QLatin1String("; once more: ") + m_failure;
    return false;
}

bool NamespacedInstrument::startOnce()
{
    // The inner shell makes its mounts, then waits (bounded) for its end of the link to be
    // configured from outside before it becomes the service.
    // Where the project lies below /tmp, its folders are moved aside while /tmp is covered and
    // then put back, so that the service's binary stays where the test knows it.
    static const char script[] = R"(set -e
mount -t tmpfs tmpfs /mnt
for folder in $TAV_KEEP; do
    mkdir -p "/mnt/.keep$folder"; mount --rbind "$folder" "/mnt/.keep$folder"
done
mount -t tmpfs tmpfs /tmp
for folder in $TAV_KEEP; do
    mkdir -p "$folder"; mount --move "/mnt/.keep$folder" "$folder"
done
rm -rf /mnt/.keep
mkdir -p "${TAV_IDENTITY_FILE%/*}" /mnt/work
printf '%s' "$TAV_IDENTITY" > "$TAV_IDENTITY_FILE"
[ -z "$TAV_HOST_NAME" ] || hostname "$TAV_HOST_NAME"
ip link set lo up
tries=0
until ip -o -4 addr show dev "$TAV_LINK" 2>/dev/null | grep -q inet; do
    tries=$((tries + 1)); [ $tries -lt 200 ] || exit 3; sleep 0.05
done
cd /mnt/work
exec "$@"
)";
    // The script reads these variables. PATH puts TAV_TEST_UPDATER_DIR first, so programs found
    // there win over the system's.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("TAV_IDENTITY"), QString::fromLatin1(m_identity));
    environment.insert(QStringLiteral("TAV_IDENTITY_FILE"), QLatin1String(Tav::IdentityFilePath));
    environment.insert(QStringLiteral("TAV_LINK"), innerLink());
    environment.insert(QStringLiteral("TAV_HOST_NAME"), m_hostName);
    environment.insert(QStringLiteral("TAV_KEEP"),
                       Sandbox::projectFoldersIn(QStringLiteral("/tmp")).join(QLatin1Char('\n')));
    environment.insert(QStringLiteral("PATH"),
                       QLatin1String(TAV_TEST_UPDATER_DIR) + QLatin1Char(':')
                               + environment.value(QStringLiteral("PATH")));
    m_process.setProcessEnvironment(environment);
    // Only standard error goes to the test's own; standard output stays with the process for
    // readOutput().
    m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // A set command replaces the emulator-plus-server pair. Either way it follows "sh -c script
    // sh", so it becomes $@ and the script execs it once the link is up.
    const QStringList server = !m_command.isEmpty()
            ? m_command
            : ServiceProcess::emulatorCommand() << ServiceProcess::serverCommand();
    QStringList namespaces { QStringLiteral("--mount"), QStringLiteral("--net") };
    // A host-name namespace is asked for only with a name, just as the script runs hostname only
    // then.
    if (!m_hostName.isEmpty())
        namespaces.append(QStringLiteral("--uts"));
    m_process.start(QStringLiteral("unshare"),
                    namespaces
                            + QStringList { QStringLiteral("sh"), QStringLiteral("-c"),
                                            QLatin1String(script), QStringLiteral("sh") }
                            + server);
    if (!m_process.waitForStarted(5000))
        return fail(QLatin1String("cannot start unshare: ") + m_process.errorString());
    const QString pid = QString::number(m_process.processId());
    // Until /proc/PID/ns/net differs from the test's own, unshare has not switched yet, and
    // connecting the link to that pid would reach the wrong namespace. A process that has ended
    // also stops the wait and then fails.
    const QString ownNet = QFile::symLinkTarget(QStringLiteral("/proc/self/ns/net"));
    const QString theirNet = QStringLiteral("/proc/%1/ns/net").arg(pid);
    if (!QTest::qWaitFor(
                [&] {
                    const QString net = QFile::symLinkTarget(theirNet);
                    return m_process.state() != QProcess::Running
                            || (!net.isEmpty() && net != ownNet);
                },
                5000)
        || m_process.state() != QProcess::Running)
        return fail(QStringLiteral("the instrument's namespaces were not made"));

    // The test's end, tavhINDEX, gets .1 and the inner end, tavi, gets address(). Once the inner
    // end has an address, the script's wait (200 tries of 0.05 s) ends and it execs the service.
    const VethLink link { outerLink(), QStringLiteral("10.231.%1.1/24").arg(m_index),
                          innerLink(), address() + QLatin1String("/24"),
                          {},          {} };
    QString error;
    if (!link.connect(m_process.processId(), &error))
        return fail(error);
    // A service that exits early ends the wait at once and fails here rather than at the 10 s
    // bound.
    if (!QTest::qWaitFor([&] { return m_process.state() != QProcess::Running || isListening(pid); },
                         10000)
        || m_process.state() != QProcess::Running)
        return fail(QStringLiteral("the instrument's service did not start listening"));
    return true;
}
