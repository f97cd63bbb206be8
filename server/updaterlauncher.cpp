// SPDX-FileCopyrightText: 2026 The tavServer developers
// SPDX-License-Identifier: Apache-2.0

#include "server/updaterlauncher.h"

#include "lib/tavconstants.h"
#include "server/logging.h"
#include "server/standarderror.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QStringList>

#include <csignal>
#include <pthread.h>

namespace {
// What execvp() searches when PATH is not set at all.
constexpr char DefaultSearchPath[] = "/bin:/usr/bin";

// The service ignores SIGPIPE and SIGXFSZ, and the detached start ignores SIGPIPE too in the
// process it forks first; an ignored signal stays ignored across exec(), so the updater would
// never die of a pipe whose reader has gone nor of its file-size limit. Each fork's child gets
// the defaults back, the updater included.
void restoreDefaultSignals()
{
    ::signal(SIGPIPE, SIG_DFL);
    ::signal(SIGXFSZ, SIG_DFL);
}
} // namespace

QString findUpdater(const QString &program, const QByteArray &searchPath)
{
    QStringList directories;
    const QStringList entries = QFile::decodeName(searchPath).split(QLatin1Char(':'));
    for (const QString &entry : entries) {
        if (QDir::isAbsolutePath(entry))
            directories.append(entry);
    }
    // Given no folder at all, findExecutable() would search PATH itself, relative entries and all.
    if (directories.isEmpty())
        return QString();
    return QStandardPaths::findExecutable(program, directories);
}

QString startUpdater()
{
    const QString program = QLatin1String(Tav::UpdaterProgram);
    const QByteArray searchPath
            = qEnvironmentVariableIsSet("PATH") ? qgetenv("PATH") : QByteArray(DefaultSearchPath);
    const QString path = findUpdater(program, searchPath);
    if (path.isEmpty()) {
        qCWarning(lcService, "%s not found on PATH; not started", qPrintable(program));
        return program + QLatin1String(" not found on PATH");
    }
    static const bool restoresSignals
            = ::pthread_atfork(nullptr, nullptr, restoreDefaultSignals) == 0;
    Q_UNUSED(restoresSignals)
    const bool started = QProcess::startDetached(path, QStringList());
    if (started) {
        qCInfo(lcService, "started the updater %s", qPrintable(path));
        return QString();
    }
    // A bad interpreter line or no descriptors left: the sender still gets "OK!" (the payload is
    // staged), so this line is all an integrator learns of it.
    StandardError::writeLine(QLatin1String("could not start the updater ") + path);
    return program + QLatin1String(" could not be started");
}
