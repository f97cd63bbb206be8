// SPDX-FileCopyrightText: 2026 The tavServer developers
// SPDX-License-Identifier: Apache-2.0

#include "tests/support/terminalrun.h"

#include <QFile>
#include <QProcess>
#include <QTest>

#include <fcntl.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace {

// A process in a new session, with the terminal as its controlling one when there is one.
class SessionProcess : public QProcess
{
public:
    explicit SessionProcess(const QByteArray &terminal = QByteArray())
        : m_terminal(terminal)
    {
    }

protected:
    void setupChildProcess() override
    {
        ::setsid();
        if (m_terminal.isEmpty())
            return;
        // The descriptor can be closed afterwards because the session keeps the terminal as its
        // controlling one.
        const int fd = ::open(m_terminal.constData(), O_RDWR);
        if (fd >= 0) {
            ::ioctl(fd, TIOCSCTTY, 0);
            ::close(fd);
        }
    }

private:
    QByteArray m_terminal;
};

// The process's command line as /proc shows it to anyone.
QByteArray processListing(qint64 pid)
{
    QFile cmdline(QStringLiteral("/proc/%1/cmdline").arg(pid));
    if (!cmdline.open(QIODevice::ReadOnly))
        return QByteArray();
    return cmdline.readAll().replace('\0', ' ');
}

} // namespace

TerminalRun runOnTerminal(const QString &program, const QStringList &arguments,
                          const QList<TerminalAnswer> &answers, int timeoutMs,
                          const QProcessEnvironment &environment)
{
    TerminalRun run;
    // O_NOCTTY keeps the master from becoming the test's own controlling terminal.
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0)
        return run;
    // The slave's path, which the child opens. The master is made non-blocking so that drain()
    // stops when no output is waiting instead of hanging.
    const QByteArray terminal = ::ptsname(master);
    ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK);

    SessionProcess process(terminal);
    process.setProcessEnvironment(environment);
    // Only standard output goes to the terminal; standard error stays a pipe to this process.
    process.setStandardOutputFile(QString::fromLocal8Bit(terminal));
    process.start(program, arguments);
    auto drain = [&] {
        char buffer[4096];
        ssize_t got = 0;
        // read() returns -1 both when nothing is waiting and once the slave side is closed, so the
        // loop ends either way.
        while ((got = ::read(master, buffer, sizeof buffer)) > 0)
            run.screen.append(buffer, int(got));
    };
    int answered = 0;
    // Where on the screen the next prompt is looked for: after the one answered last.
    int searchFrom = 0;
    run.finished = QTest::qWaitFor(
            [&] {
                drain();
                if (answered < answers.size()) {
                    // The search starts after the last answered prompt, so two answers for
                    // "Password:" need that prompt on the screen twice.
                    const int prompt = run.screen.indexOf(answers.at(answered).first, searchFrom);
                    if (prompt >= 0) {
                        // The listing is taken while the program is waiting at its first prompt.
                        if (answered == 0)
                            run.listingAtFirstPrompt = processListing(process.processId());
                        const QByteArray &reply = answers.at(answered).second;
                        if (::write(master, reply.constData(), size_t(reply.size())) < 0)
                            return true;
                        searchFrom = prompt + answers.at(answered).first.size();
                        ++answered;
                    }
                }
                // The wait ends when the program exits, even if answers are left unused.
                return process.state() == QProcess::NotRunning;
            },
            timeoutMs);
    if (!run.finished) {
        process.kill();
        process.waitForFinished(5000);
    }
    // A last drain picks up output written just before the exit.
    drain();
    ::close(master);
    // A killed or crashed program reports -1 rather than its exit code.
    run.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    run.err = QString::fromLocal8Bit(process.readAllStandardError());
    return run;
}

ToolRun runWithoutTerminal(const QString &program, const QStringList &arguments, int timeoutMs,
                           const QProcessEnvironment &environment)
{
    // With no terminal given, the child only calls setsid(), so it has no controlling terminal and
    // opening /dev/tty fails.
    SessionProcess process;
    return runToolIn(process, program, arguments, timeoutMs, environment);
}
