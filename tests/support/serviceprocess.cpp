// SPDX-FileCopyrightText: 2026 The tavServer developers
// SPDX-License-Identifier: Apache-2.0

#include "tests/support/serviceprocess.h"

#include "lib/tavconstants.h"
#include "tests/support/undertest.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QRegularExpression>
#include <QSet>
#include <QTest>

#include <cerrno>

#include <cstddef>
#include <fcntl.h>
#include <grp.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

#if defined(__x86_64__)
// The seccomp filter compares this with seccomp_data.arch, so system calls made under any other
// ABI pass through unfiltered.
constexpr quint32 NativeAuditArch = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
constexpr quint32 NativeAuditArch = AUDIT_ARCH_AARCH64;
#else
// 0 stands for an architecture the filter does not know: refuseUnnamedFiles() then fails, and
// canRefuseUnnamedFiles() reports false.
constexpr quint32 NativeAuditArch = 0;
#endif

// A seccomp filter that answers openat() with O_TMPFILE by EOPNOTSUPP, what a file system without
// unnamed files answers; everything else passes. Runs in the child before exec().
bool refuseUnnamedFiles()
{
    // No filter can be built here, so the child exits with 125 when withoutUnnamedFiles is set.
    if (NativeAuditArch == 0)
        return false;
    // The steps load the arch and allow anything not native, then load the call number and jump
    // three ahead to allow for anything other than openat. For openat they test the flags against
    // O_TMPFILE without its O_DIRECTORY bit, since O_TMPFILE includes O_DIRECTORY and ordinary
    // directory opens must not match. A match returns EOPNOTSUPP as the errno.
    sock_filter filter[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, NativeAuditArch, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_openat, 0, 3),
        // The low half of the flags argument, on these little-endian machines.
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[2])),
        BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, O_TMPFILE & ~O_DIRECTORY, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EOPNOTSUPP),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    // The length is the number of entries in the array, nine here; the jump offsets above count
    // entries in this same array.
    sock_fprog program { static_cast<unsigned short>(sizeof filter / sizeof filter[0]), filter };
    // PR_SET_NO_NEW_PRIVS must come first, because without it an unprivileged process may not
    // install a filter. The filter stays in force across exec for the service and its children.
    return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0
            && ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
}

} // namespace

bool ServiceProcess::canRefuseUnnamedFiles()
{
    // Only the architecture is checked; whether the kernel accepts the filter shows only when a
    // child starts.
    return NativeAuditArch != 0;
}

ServiceProcess::ServiceProcess(QObject *parent)
    : QProcess(parent)
{
    // Default until startService() picks a mode from Options: the service's standard error goes
    // straight to the test's own.
    setProcessChannelMode(QProcess::ForwardedErrorChannel);
}

ServiceProcess::~ServiceProcess()
{
    // Makes sure the service is gone before the QProcess is destroyed; stop() returns at once if
    // it never ran.
    stop();
}

QString ServiceProcess::serverCommand()
{
    return UnderTest::server();
}

QString ServiceProcess::shortSilenceServerCommand()
{
    return UnderTest::shortSilenceServer();
}

int ServiceProcess::silenceTestLimitMs()
{
    return UnderTest::shortSilenceLimitMs();
}

QString ServiceProcess::shortListenRetryServerCommand()
{
    return UnderTest::shortListenRetryServer();
}

int ServiceProcess::listenRetryTestIntervalMs()
{
    // The build's retry interval is in seconds, so 2 becomes 2000 ms.
    return UnderTest::shortListenRetryS() * 1000;
}

QStringList ServiceProcess::emulatorCommand()
{
    return UnderTest::emulator();
}

bool ServiceProcess::isUploadPortListening(const QString &netDirectory)
{
    // Reading the socket tables sees the listener without connecting, which would be an upload.
    const QByteArray port
            = ':' + QByteArray::number(Tav::UploadPort, 16).toUpper().rightJustified(4, '0');
    // Both the IPv4 and the IPv6 tables are searched, since the service may listen on either. A
    // table that cannot be opened, as on a system without IPv6, is skipped.
    for (const char *table : { "/tcp", "/tcp6" }) {
        QFile file { netDirectory + QLatin1String(table) };
        if (!file.open(QIODevice::ReadOnly))
            continue;
        const QList<QByteArray> lines = file.readAll().split('\n');
        for (const QByteArray &line : lines) {
            const QList<QByteArray> fields = line.simplified().split(' ');
            // In /proc/net/tcp and tcp6 each entry's fields, once blanks are simplified, are the
            // slot, the local address as hex "address:port", the remote address and the state. The
            // port is matched as four upper-case hex digits after a colon (port 80 would be
            // ":0050"), and state "0A" is a listening socket. The header line fails these checks.
            if (fields.size() > 3 && fields.at(1).endsWith(port) && fields.at(3) == "0A")
                return true;
        }
    }
    return false;
}

bool ServiceProcess::startService(const Options &options, int timeoutMs)
{
    // Kept because setupChildProcess() reads these options in the child once start() has forked.
    m_options = options;
    m_failure.clear();
    m_standardError.clear();
    // The working directory is created first, because the start fails when it does not exist.
    QDir().mkpath(options.workingDirectory);

    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    if (!options.updaterDirectory.isEmpty()) {
        // Putting the updater directory first lets its programs shadow the system's.
        environment.insert(QStringLiteral("PATH"),
                           options.updaterDirectory + QLatin1Char(':')
                                   + environment.value(QStringLiteral("PATH")));
    }
    const QStringList extraKeys = options.extraEnvironment.keys();
    // Extra variables are inserted last, so they override anything of the same name, the PATH set
    // above included.
    for (const QString &key : extraKeys)
        environment.insert(key, options.extraEnvironment.value(key));
    setProcessEnvironment(environment);
    setWorkingDirectory(options.workingDirectory);
    // When captured, standard error stays in this QProcess's buffer for standardErrorLines();
    // otherwise it goes to the test's output.
    setProcessChannelMode(options.captureStandardError ? QProcess::SeparateChannels
                                                       : QProcess::ForwardedErrorChannel);

    const QString server = options.program.isEmpty() ? serverCommand() : options.program;
    // The emulator command, which may be empty, goes in front, and its first element becomes the
    // program. With no emulator, the server itself is the program.
    QStringList command = emulatorCommand() << server << options.arguments;
    const QString program = command.takeFirst();
    start(program, command);
    // This waits only for the program to start; the service may still fail right afterwards.
    if (!waitForStarted(timeoutMs)) {
        m_failure
                = QLatin1String("could not start ") + server + QLatin1String(": ") + errorString();
        return false;
    }
    return true;
}

bool ServiceProcess::startAndWaitListening(const Options &options, int timeoutMs)
{
    if (!startService(options, timeoutMs))
        return false;
    // The wait also ends when the service exits, so a crash does not cost the whole timeout. The
    // check below then tells the two cases apart.
    const bool listening = QTest::qWaitFor(
            [this] { return state() != QProcess::Running || isUploadPortListening(); }, timeoutMs);
    if (!listening || state() != QProcess::Running) {
        m_failure = QStringLiteral("the service did not start listening on port %1")
                            .arg(Tav::UploadPort);
        return false;
    }
    return true;
}

QStringList ServiceProcess::standardErrorLines()
{
    // All of standard error since the start builds up here, so each call returns every complete
    // line from the beginning, not just new ones. A trailing partial line is held back until its
    // newline arrives.
    m_standardError += readAllStandardError();
    QStringList lines;
    const int end = m_standardError.lastIndexOf('\n');
    if (end < 0)
        return lines;
    // left(end) drops the last newline, so the split leaves no empty entry at the end; empty lines
    // in the middle stay.
    const QList<QByteArray> complete = m_standardError.left(end).split('\n');
    for (const QByteArray &line : complete)
        lines.append(QString::fromLocal8Bit(line));
    return lines;
}

QStringList ServiceProcess::diagnosticLines()
{
    const QString listening
            = QStringLiteral("tavServer: listening on port %1").arg(Tav::UploadPort);
    QStringList lines = standardErrorLines();
    // Every copy of the listening line is removed.
    lines.removeAll(listening);
    const QStringList audit = lines.filter(
            QRegularExpression(QStringLiteral("^tavServer: (upload from |\\d+ more uploads )")));
    // filter() returns each matching line, duplicates included, so removing one copy per match
    // clears them all.
    for (const QString &line : audit)
        lines.removeOne(line);
    return lines;
}

int ServiceProcess::openFileDescriptors() const
{
    if (state() != QProcess::Running)
        return -1;
    // QDir::System is needed because entries for sockets and pipes are links to no file, which are
    // otherwise left out. The result is -1 when the process's fd directory is missing.
    const QDir fds(QStringLiteral("/proc/%1/fd").arg(processId()));
    return fds.exists()
            ? int(fds.entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot).size())
            : -1;
}

QStringList ServiceProcess::openFiles() const
{
    QStringList targets;
    if (state() != QProcess::Running)
        return targets;
    const QDir fds(QStringLiteral("/proc/%1/fd").arg(processId()));
    const QStringList names = fds.entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot);
    for (const QString &name : names)
        targets.append(QFile::symLinkTarget(fds.filePath(name)));
    return targets;
}

int ServiceProcess::lowestFreeDescriptor() const
{
    if (state() != QProcess::Running)
        return -1;
    const QStringList names
            = QDir(QStringLiteral("/proc/%1/fd").arg(processId()))
                      .entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot);
    QSet<int> open;
    for (const QString &name : names)
        open.insert(name.toInt());
    // Counts up from 0 to the first number with no entry: with {0,1,2,4} open, the result is 3.
    int lowest = 0;
    while (open.contains(lowest))
        ++lowest;
    return lowest;
}

bool ServiceProcess::setDescriptorLimit(qint64 soft)
{
    return setLimit(RLIMIT_NOFILE, soft);
}

bool ServiceProcess::setLimit(int resource, qint64 soft)
{
    rlimit limit {};
    // glibc declares prlimit with the __rlimit_resource enum, so the int is cast to it.
    const auto which = static_cast<__rlimit_resource>(resource);
    // The current limits are read first so that the hard limit is kept and only the soft one
    // changes. A soft value above the hard limit makes the second call fail, with errno giving the
    // reason.
    if (::prlimit(pid_t(processId()), which, nullptr, &limit) == 0) {
        limit.rlim_cur = rlim_t(soft);
        if (::prlimit(pid_t(processId()), which, &limit, nullptr) == 0)
            return true;
    }
    m_failure = QLatin1String("prlimit: ") + qt_error_string(errno);
    return false;
}

qint64 ServiceProcess::residentKiB() const
{
    // A line such as "VmRSS:    1234 kB" yields 1234; a process without that line gives -1.
    QFile status(QStringLiteral("/proc/%1/status").arg(processId()));
    if (state() != QProcess::Running || !status.open(QIODevice::ReadOnly))
        return -1;
    const QList<QByteArray> lines = status.readAll().split('\n');
    for (const QByteArray &line : lines) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).simplified().split(' ').value(0).toLongLong();
    }
    return -1;
}

void ServiceProcess::stop()
{
    if (state() == QProcess::NotRunning)
        return;
    // The service gets SIGTERM first, then SIGKILL if it has not exited within 5 s.
    terminate();
    if (!waitForFinished(5000)) {
        kill();
        waitForFinished(5000);
    }
}

// Runs in the forked child just before exec, so everything here affects only the service.
void ServiceProcess::setupChildProcess()
{
    ::umask(mode_t(m_options.umask));
    int errorPipe[2];
    // After dup2 both pipe ends are closed, so standard error is the only write end and no reader
    // is left. The service's writes to standard error then meet a broken pipe.
    if (m_options.standardErrorReaderGone && ::pipe(errorPipe) == 0) {
        ::dup2(errorPipe[1], STDERR_FILENO);
        ::close(errorPipe[0]);
        ::close(errorPipe[1]);
    }
    // Applied after the pipe, so this descriptor wins when both options are set.
    if (m_options.standardErrorDescriptor >= 0)
        ::dup2(m_options.standardErrorDescriptor, STDERR_FILENO);
    // Exit code 125 tells the test that the filter could not be installed. The filter goes in
    // before the user changes, while the process can still set it up.
    if (m_options.withoutUnnamedFiles && !refuseUnnamedFiles())
        ::_exit(125);
    // This comes after the redirections above, so they are closed as well.
    if (m_options.standardChannelsClosed) {
        ::close(STDIN_FILENO);
        ::close(STDOUT_FILENO);
        ::close(STDERR_FILENO);
    }
    if (m_options.gid >= 0) {
        ::setgroups(0, nullptr);
        if (::setgid(gid_t(m_options.gid)) != 0)
            ::_exit(126);
    }
    if (m_options.uid >= 0 && ::setuid(uid_t(m_options.uid)) != 0)
        ::_exit(126);
    if (m_options.tasksLimit >= 0) {
        // Soft and hard limits are equal, so the service cannot raise the limit. Because it is set
        // after the user switch, the count is that user's tasks.
        const rlimit tasks { rlim_t(m_options.tasksLimit), rlim_t(m_options.tasksLimit) };
        if (::setrlimit(RLIMIT_NPROC, &tasks) != 0)
            ::_exit(126);
    }
}
