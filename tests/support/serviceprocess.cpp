#include "serviceprocess.h"

#include "tavconstants.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTest>

#include <initializer_list>

#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

ServiceProcess::ServiceProcess(QObject *parent)
    : QProcess(parent)
{
    setProcessChannelMode(QProcess::ForwardedErrorChannel);
}

ServiceProcess::~ServiceProcess()
{
    stop();
}

QString ServiceProcess::serverCommand()
{
    return QStringLiteral(TAV_SERVER_PATH);
}

QString ServiceProcess::shortSilenceServerCommand()
{
    return QStringLiteral(TAV_SHORT_SILENCE_SERVER_PATH);
}

int ServiceProcess::silenceTestLimitMs()
{
    return TAV_SHORT_SILENCE_LIMIT_MS;
}

QStringList ServiceProcess::emulatorCommand()
{
    QStringList command;
    for (const char *word : std::initializer_list<const char *> TAV_SERVER_EMULATOR)
        command.append(QString::fromLocal8Bit(word));
    return command;
}

bool ServiceProcess::isUploadPortListening(const QString &netDirectory)
{
    // Reading the socket tables sees the listener without connecting, which would be an upload.
    const QByteArray port
            = ':' + QByteArray::number(Tav::UploadPort, 16).toUpper().rightJustified(4, '0');
    for (const char *table : { "/tcp", "/tcp6" }) {
        QFile file { netDirectory + QLatin1String(table) };
        if (!file.open(QIODevice::ReadOnly))
            continue;
        const QList<QByteArray> lines = file.readAll().split('\n');
        for (const QByteArray &line : lines) {
            const QList<QByteArray> fields = line.simplified().split(' ');
            if (fields.size() > 3 && fields.at(1).endsWith(port) && fields.at(3) == "0A")
                return true;
        }
    }
    return false;
}

bool ServiceProcess::startService(const Options &options, int timeoutMs)
{
    m_options = options;
    m_failure.clear();
    m_standardError.clear();
    QDir().mkpath(options.workingDirectory);

    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    if (!options.updaterDirectory.isEmpty()) {
        environment.insert(QStringLiteral("PATH"),
                           options.updaterDirectory + QLatin1Char(':')
                                   + environment.value(QStringLiteral("PATH")));
    }
    const QStringList extraKeys = options.extraEnvironment.keys();
    for (const QString &key : extraKeys)
        environment.insert(key, options.extraEnvironment.value(key));
    setProcessEnvironment(environment);
    setWorkingDirectory(options.workingDirectory);
    setProcessChannelMode(options.captureStandardError ? QProcess::SeparateChannels
                                                       : QProcess::ForwardedErrorChannel);

    const QString server = options.program.isEmpty() ? serverCommand() : options.program;
    QStringList command = emulatorCommand() << server << options.arguments;
    const QString program = command.takeFirst();
    start(program, command);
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
    m_standardError += readAllStandardError();
    QStringList lines;
    const int end = m_standardError.lastIndexOf('\n');
    if (end < 0)
        return lines;
    const QList<QByteArray> complete = m_standardError.left(end).split('\n');
    for (const QByteArray &line : complete)
        lines.append(QString::fromLocal8Bit(line));
    return lines;
}

int ServiceProcess::openFileDescriptors() const
{
    if (state() != QProcess::Running)
        return -1;
    const QDir fds(QStringLiteral("/proc/%1/fd").arg(processId()));
    return fds.exists()
            ? int(fds.entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot).size())
            : -1;
}

qint64 ServiceProcess::residentKiB() const
{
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
    terminate();
    if (!waitForFinished(5000)) {
        kill();
        waitForFinished(5000);
    }
}

void ServiceProcess::setupChildProcess()
{
    ::umask(mode_t(m_options.umask));
    int errorPipe[2];
    if (m_options.standardErrorReaderGone && ::pipe(errorPipe) == 0) {
        ::dup2(errorPipe[1], STDERR_FILENO);
        ::close(errorPipe[0]);
        ::close(errorPipe[1]);
    }
    if (m_options.gid >= 0) {
        ::setgroups(0, nullptr);
        if (::setgid(gid_t(m_options.gid)) != 0)
            ::_exit(126);
    }
    if (m_options.uid >= 0 && ::setuid(uid_t(m_options.uid)) != 0)
        ::_exit(126);
}
