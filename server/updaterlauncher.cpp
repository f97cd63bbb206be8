#include "updaterlauncher.h"

#include "logging.h"
#include "tavconstants.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QStringList>

namespace {
// What execvp() searches when PATH is not set at all.
constexpr char DefaultSearchPath[] = "/bin:/usr/bin";
} // namespace

QString findUpdater(const QString &program, const QByteArray &searchPath)
{
    const QStringList directories = QFile::decodeName(searchPath).split(QLatin1Char(':'));
    for (const QString &directory : directories) {
        if (!QDir::isAbsolutePath(directory))
            continue;
        const QFileInfo candidate(QDir(directory), program);
        if (candidate.isFile() && candidate.isExecutable())
            return candidate.absoluteFilePath();
    }
    return QString();
}

bool startUpdater()
{
    const QString program = QLatin1String(Tav::UpdaterProgram);
    const QByteArray searchPath
            = qEnvironmentVariableIsSet("PATH") ? qgetenv("PATH") : QByteArray(DefaultSearchPath);
    const QString path = findUpdater(program, searchPath);
    if (path.isEmpty()) {
        qCWarning(lcService) << program << "not found on PATH; not started";
        return false;
    }
    const bool started = QProcess::startDetached(path, QStringList());
    qCInfo(lcService) << "started" << path << started;
    return started;
}
