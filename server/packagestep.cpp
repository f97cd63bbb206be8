// SPDX-FileCopyrightText: 2026 The tavServer developers
// SPDX-License-Identifier: Apache-2.0

#include "server/packagestep.h"

#include "lib/tavconstants.h"
#include "server/logging.h"
#include "server/payloadpipeline.h"
#include "server/signaturecheck.h"
#include "server/standarderror.h"
#include "server/toolboard.h"

PackageStep::PackageStep(const QString &instrument, PayloadPipeline *pipeline)
    : m_staging(QLatin1String(Tav::StagingFilePath))
    , m_pipeline(pipeline)
    , m_reader(instrument, pipeline ? static_cast<Tav::PayloadSink *>(pipeline) : this)
{
    if (m_pipeline)
        m_pipeline->begin([this](const char *data, qint64 size) { write(data, size); });
}

PackageStep::~PackageStep()
{
    endPipeline();
}

void PackageStep::endPipeline()
{
    // The worker stages nothing more into this upload's staging file.
    if (m_pipeline)
        m_pipeline->end();
}

void PackageStep::openStaging()
{
    // Opened at the first payload byte, so uploads that carry none leave /tmp alone; a failure
    // is kept by the staging file and reported only if the package passes its checks.
    m_stagingOpened = true;
    m_staging.open();
}

void PackageStep::write(const char *data, qint64 size)
{
    if (!m_stagingOpened)
        openStaging();
    m_staging.write(data, size);
}

QString PackageStep::finishReading()
{
    const Tav::PackageReader::Outcome outcome = m_reader.finish([] { return ToolBoard::on(); });
    // Every payload byte is staged, and no other thread touches the staging file, from here on.
    endPipeline();
    if (!m_reader.problem().isEmpty())
        qCInfo(lcService, "package: %s", qPrintable(m_reader.problem()));
    // A signature is judged only for a package that decompresses, and before its other checks.
    if (outcome != Tav::PackageReader::Outcome::CorruptedData) {
        m_signature.finish(m_reader.trailingLength());
        m_signatureCheck = checkSignature(m_signature);
        m_hasSigningTime = m_reader.signingTime(&m_signingTime);
        if (m_signatureCheck == SignatureCheck::Verified)
            m_signatureCheck = checkFloor();
        if (m_signatureCheck == SignatureCheck::Refused
            || m_signatureCheck == SignatureCheck::BeforeFloor) {
            m_staging.discard();
            return QLatin1String(Tav::Status::WrongSignature);
        }
    }
    if (outcome != Tav::PackageReader::Outcome::Accepted) {
        m_staging.discard();
        return Tav::statusText(outcome);
    }
    return QString();
}

SignatureCheck PackageStep::checkFloor()
{
    const QString path = QLatin1String(Tav::SigningFloorPath);
    m_floor = SigningFloor::read(path);
    switch (m_floor.state) {
    case SigningFloor::State::None:
        return SignatureCheck::Verified;
    case SigningFloor::State::Unusable:
        StandardError::writeLine(
                QStringLiteral("cannot read the signing floor %1: %2; every signed package is "
                               "refused")
                        .arg(path, m_floor.problem));
        return SignatureCheck::Refused;
    case SigningFloor::State::Set:
        break;
    }
    // The same time passes: the package accepted last may be pushed again.
    if (m_hasSigningTime && m_signingTime >= m_floor.seconds)
        return SignatureCheck::Verified;
    return SignatureCheck::BeforeFloor;
}

bool PackageStep::raiseFloor()
{
    if (m_signatureCheck != SignatureCheck::Verified || !m_hasSigningTime
        || (m_floor.state == SigningFloor::State::Set && m_signingTime <= m_floor.seconds))
        return true;
    const QString path = QLatin1String(Tav::SigningFloorPath);
    m_floorError = SigningFloor::raise(path, m_signingTime);
    if (m_floorError.isEmpty())
        return true;
    // Staged without its floor, the package could be followed by any older one.
    StandardError::writeLine(QStringLiteral("cannot write the signing floor %1: %2; the package "
                                            "is not staged")
                                     .arg(path, m_floorError));
    m_staging.discard();
    return false;
}

bool PackageStep::stage()
{
    // A package with an empty payload still replaces what was staged before.
    if (!m_stagingOpened)
        openStaging();
    return m_staging.commit();
}
