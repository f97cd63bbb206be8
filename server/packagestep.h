// SPDX-FileCopyrightText: 2026 The tavServer developers
// SPDX-License-Identifier: Apache-2.0

#pragma once

#include "lib/packagereader.h"
#include "lib/stagingfile.h"
#include "lib/uploadsignature.h"
#include "server/signaturecheck.h"
#include "server/signingfloor.h"

#include <QString>

class PayloadPipeline;

// The package step of one upload, done while the upload arrives: the reader decompresses,
// decodes and checks, and the payload goes straight into a staging file. When the upload has
// ended, finishReading() judges the package and stage() puts an accepted payload in place.
// Given a pipeline, the payload is hashed and staged on its thread while the reader inflates
// what follows; without one, on the reader's thread.
class PackageStep : private Tav::PayloadSink
{
public:
    PackageStep(const QString &instrument, PayloadPipeline *pipeline);
    ~PackageStep() override;

    void feed(const char *data, qint64 size)
    {
        m_signature.feed(data, size);
        m_reader.feed(data, size);
    }
    qint64 received() const { return m_reader.uploadLength(); }
    // What was read and how it was signed, for the audit line; complete after finishReading().
    const Tav::PackageReader &reader() const { return m_reader; }
    const Tav::UploadSignature &signature() const { return m_signature; }
    SignatureCheck signatureCheck() const { return m_signatureCheck; }
    // The signing time the package carries (valid when hasSigningTime()), and the instrument's
    // floor as it judged the package; known after finishReading().
    bool hasSigningTime() const { return m_hasSigningTime; }
    qint64 signingTime() const { return m_signingTime; }
    const SigningFloor &floor() const { return m_floor; }

    // Ends the upload and judges the package: empty when it passes every check, else the status
    // text for the sender, and the staged bytes are dropped. A staging error is no verdict: it
    // counts only once the checks pass, in stage().
    QString finishReading();
    // For an accepted package signed by a trusted key: raises the instrument's floor to its
    // signing time, before the payload is staged. False when the floor cannot be written;
    // stagingError() then holds the system's words for the sender.
    bool raiseFloor();
    // Puts an accepted payload at the staging path. False when that fails; stagingError() then
    // holds the status text for the sender.
    bool stage();
    QString stagingError() const
    {
        return m_floorError.isEmpty() ? m_staging.errorString() : m_floorError;
    }
    // What stage() had to move aside to put the payload in place; empty when nothing.
    QString stagingNotice() const { return m_staging.notice(); }

private:
    void write(const char *data, qint64 size) override;
    SignatureCheck checkFloor();
    void openStaging();
    void endPipeline();

    Tav::StagingFile m_staging;
    PayloadPipeline *m_pipeline;
    Tav::PackageReader m_reader;
    Tav::UploadSignature m_signature;
    SignatureCheck m_signatureCheck = SignatureCheck::NotRequired;
    bool m_hasSigningTime = false;
    qint64 m_signingTime = 0;
    SigningFloor m_floor;
    QString m_floorError;
    bool m_stagingOpened = false;
};
