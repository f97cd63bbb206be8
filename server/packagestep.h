#pragma once

#include "packagereader.h"
#include "stagingfile.h"
#include "uploadsignature.h"

#include <QString>

// The package step of one upload, done while the upload arrives: the reader decompresses,
// decodes and checks, the payload goes straight into a staging file, and finish() decides.
class PackageStep : private Tav::PayloadSink
{
public:
    explicit PackageStep(const QString &instrument);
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

    Tav::StagingFile m_staging;
    Tav::PackageReader m_reader;
    Tav::UploadSignature m_signature;
    bool m_stagingOpened = false;
    QString m_updaterProblem;
};
