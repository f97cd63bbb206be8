#include "servicefixture.h"

#include "sandbox.h"
#include "tavconstants.h"
#include "updaterrecord.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTest>

ServiceProcess::Options testServiceOptions()
{
    ServiceProcess::Options options;
    options.updaterDirectory = QStringLiteral(TAV_TEST_UPDATER_DIR);
    options.extraEnvironment.insert(QStringLiteral("TAV_TEST_RECORD_DIR"),
                                    UpdaterRecords::directory());
    options.extraEnvironment.insert(QStringLiteral("TAV_TEST_INHERITED"),
                                    QStringLiteral("from-the-service"));
    return options;
}

QString ServiceFixture::identityPath()
{
    return QLatin1String(Tav::IdentityFilePath);
}

namespace {

// Whether a test updater started by an earlier upload is still running. It is detached, so it may
// write its record after the next test has laid out fresh folders, and be taken for that test's.
bool testUpdaterRunning()
{
    const QString updater
            = QFileInfo(QStringLiteral(TAV_TEST_UPDATER_DIR "/tavUpdater")).canonicalFilePath();
    const QStringList pids = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs);
    for (const QString &pid : pids) {
        if (!pid.at(0).isDigit())
            continue;
        const QString exe
                = QFileInfo(QLatin1String("/proc/") + pid + QLatin1String("/exe")).symLinkTarget();
        if (exe == updater)
            return true;
    }
    return false;
}

} // namespace

bool ServiceFixture::prepare(const Setup &setup)
{
    m_service.stop();
    if (!QTest::qWaitFor([] { return !testUpdaterRunning(); }, 10000)) {
        m_failure = QStringLiteral("an updater started earlier is still running");
        return false;
    }
    if (!Sandbox::resetTmp(setup.tmpSize, setup.tmpMode) || !Sandbox::resetMnt()) {
        m_failure = QStringLiteral("could not lay fresh tmpfs over /tmp and /mnt");
        return false;
    }
    UpdaterRecords::beginRun();
    if (!UpdaterRecords::reset()) {
        m_failure = QStringLiteral("could not create the updater's record folder");
        return false;
    }
    if (!setup.identity.isNull()) {
        QDir().mkpath(QFileInfo(identityPath()).path());
        QFile file(identityPath());
        if (!file.open(QIODevice::WriteOnly)
            || file.write(setup.identity) != setup.identity.size()) {
            m_failure = QLatin1String("could not write the identity file: ") + file.errorString();
            return false;
        }
    }
    QDir().mkpath(setup.options.workingDirectory);
    return true;
}

bool ServiceFixture::start(const Setup &setup)
{
    return prepare(setup) && startService(setup.options);
}

bool ServiceFixture::startService(const ServiceProcess::Options &options)
{
    ServiceProcess::Options withRun = options;
    withRun.extraEnvironment.insert(QStringLiteral("TAV_TEST_RUN"), UpdaterRecords::currentRun());
    if (!m_service.startAndWaitListening(withRun)) {
        m_failure = m_service.failure();
        return false;
    }
    m_status.clear();
    if (!m_status.listen()) {
        m_failure = QLatin1String("could not bind the status port: ") + m_status.errorString();
        return false;
    }
    return true;
}

bool ServiceFixture::start()
{
    return start(Setup());
}

QString ServiceFixture::push(const QByteArray &bytes, const Upload &how)
{
    m_status.clear();
    QString error;
    if (!sendUpload(bytes, how, &error))
        return QLatin1String("(upload failed: ") + error + QLatin1Char(')');
    if (!m_status.waitForFinal())
        return QLatin1String("(no final status; got: ")
                + m_status.messages().join(QLatin1String(", ")) + QLatin1Char(')');
    return m_status.lastMessage();
}
