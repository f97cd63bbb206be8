#pragma once

#include "packagereader.h"
#include "stagingfile.h"
#include "uploadsignature.h"

#include <QString>

class PayloadPipeline;

// The package step of one upload, done while the upload arrives: the reader decompresses,
// decodes and checks, the payload goes straight into a staging file, and finish() decides.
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

    // Ends the upload: checks, commits the staging file and starts the updater when all pass.
    // Returns the status text for the sender. A staging error counts only once the checks pass.
    QString finish();
    // After finish() gave "OK!": why the updater was not started; empty when it was.
    QString updaterProblem() const { return m_updaterProblem; }

private:
    void write(const char *data, qint64 size) override;
    void openStaging();
    void endPipeline();

    Tav::StagingFile m_staging;
    PayloadPipeline *m_pipeline;
    Tav::PackageReader m_reader;
    Tav::UploadSignature m_signature;
    bool m_stagingOpened = false;
    QString m_updaterProblem;
};
