#pragma once

#include "packagereader.h"
#include "payloadpipeline.h"
#include "stagingfile.h"
#include "uploadsignature.h"

#include <QString>

#include <memory>

// The package step of one upload, done while the upload arrives: the reader decompresses,
// decodes and checks, the payload goes straight into a staging file, and finish() decides.
// The payload is hashed and written on a second thread while the reader inflates what follows.
class PackageStep
{
public:
    explicit PackageStep(const QString &instrument);
    ~PackageStep();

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
    // Straight to the staging file, on the reader's thread: the build without a second thread.
    class DirectSink : public Tav::PayloadSink
    {
    public:
        explicit DirectSink(PackageStep *step)
            : m_step(step)
        {
        }
        bool write(const char *data, qint64 size) override
        {
            m_step->stage(data, size);
            return true;
        }

    private:
        PackageStep *m_step;
    };

    static std::unique_ptr<Tav::PayloadSink> makeSink(PackageStep *step);
    void stage(const char *data, qint64 size);

    Tav::StagingFile m_staging;
    Tav::UploadSignature m_signature;
    bool m_stagingOpened = false;
    std::unique_ptr<Tav::PayloadSink> m_sink;
    Tav::PackageReader m_reader;
    QString m_updaterProblem;
};
