#include "packagestep.h"

#include "logging.h"
#include "signaturecheck.h"
#include "tavconstants.h"
#include "toolboard.h"
#include "updaterlauncher.h"

PackageStep::PackageStep(const QString &instrument)
    : m_staging(QLatin1String(Tav::StagingFilePath))
    , m_sink(makeSink(this))
    , m_reader(instrument, m_sink.get())
{
}

PackageStep::~PackageStep()
{
    // The worker, if any, stops before the staging file it writes goes away.
    m_sink.reset();
}

std::unique_ptr<Tav::PayloadSink> PackageStep::makeSink(PackageStep *step)
{
#ifdef TAV_SINGLE_THREAD
    return std::make_unique<DirectSink>(step);
#else
    return std::make_unique<PayloadPipeline>(
            [step](const char *data, qint64 size) { step->stage(data, size); });
#endif
}

void PackageStep::stage(const char *data, qint64 size)
{
    // Opened at the first payload byte, so uploads that carry none leave /tmp alone; a failure
    // is kept by the staging file and reported only if the package passes its checks.
    if (!m_stagingOpened) {
        m_stagingOpened = true;
        m_staging.open();
    }
    m_staging.write(data, size);
}

QString PackageStep::finish()
{
    const Tav::PackageReader::Outcome outcome = m_reader.finish([] { return ToolBoard::on(); });
    // Every payload byte is staged, and no other thread touches the staging file, from here on.
    m_sink.reset();
    if (!m_reader.problem().isEmpty())
        qCInfo(lcService) << "package:" << m_reader.problem();
    // A signature is judged only for a package that decompresses, and before its other checks.
    if (outcome != Tav::PackageReader::Outcome::CorruptedData) {
        m_signature.finish(m_reader.trailingLength());
        if (!signatureAccepted(m_signature)) {
            m_staging.discard();
            return QLatin1String(Tav::Status::WrongSignature);
        }
    }
    if (outcome != Tav::PackageReader::Outcome::Accepted) {
        m_staging.discard();
        return Tav::statusText(outcome);
    }
    if (!m_stagingOpened) {
        m_stagingOpened = true;
        m_staging.open();
    }
    if (!m_staging.commit())
        return m_staging.errorString();
    m_updaterProblem = startUpdater();
    return QLatin1String(Tav::Status::Ok);
}
