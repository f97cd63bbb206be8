// SPDX-FileCopyrightText: 2026 The tavServer developers
// SPDX-License-Identifier: Apache-2.0

#include "tools/tavServerBench/measuredrun.h"

#include "lib/packagereader.h"
#include "lib/stagingfile.h"
#include "lib/tavconstants.h"
#include "lib/uploadsignature.h"
#include "server/payloadpipeline.h"
#include "tools/tavServerBench/childprocess.h"
#include "tools/tavServerBench/stagingroom.h"

#include <QByteArray>
#include <QDataStream>
#include <QFile>

#include <chrono>
#include <memory>
#include <sys/resource.h>

namespace TavServerBench {

namespace {

// The service's sink when it has no second thread.
class StagingSink : public Tav::PayloadSink
{
public:
    // Keeps only a reference, so the staging file must outlive the sink; in runPackageStep the
    // file is declared before the sink and so outlives it.
    explicit StagingSink(Tav::StagingFile &staging)
        : m_staging(staging)
    {
    }
    // Each write goes straight to the staging file on the calling thread, with no queue between
    // the reader and the file.
    void write(const char *data, qint64 size) override { m_staging.write(data, size); }

private:
    Tav::StagingFile &m_staging;
};

// Adds user and system time, each a seconds and microseconds pair: 2 s 500000 µs of user time and
// 0 s 250000 µs of system time give 2.75.
double cpuSecondsSoFar(const rusage &usage)
{
    const auto seconds = [](const timeval &time) { return time.tv_sec + time.tv_usec / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// Every other field keeps its zero default, so a failed run carries no timings.
RunFigures failed(RunFigures::Result result, const QString &error)
{
    RunFigures figures;
    figures.result = result;
    figures.error = error;
    return figures;
}

// The run itself, in the child.
RunFigures runPackageStep(const RunSetup &setup)
{
    // Unbuffered: the reads land straight in the chunk buffer below, with no second copy kept by
    // QFile.
    QFile package(setup.packagePath);
    if (!package.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
        return failed(RunFigures::Result::LocalError,
                      QStringLiteral("%1: %2").arg(setup.packagePath, package.errorString()));
    // Never committed: the unnamed file goes when the run ends, and no name is ever taken.
    Tav::StagingFile staging(stagingFolder() + QLatin1String("/tavServerBench.staged"));
    if (!staging.open())
        return failed(RunFigures::Result::LocalError,
                      QStringLiteral("cannot write into %1: %2")
                              .arg(stagingFolder(), staging.errorString()));

    // Usage and clock are sampled only after both files are open, so opening them falls outside
    // the measured span.
    rusage before = {};
    ::getrusage(RUSAGE_SELF, &before);
    const auto start = std::chrono::steady_clock::now();

    StagingSink sink(staging);
    std::unique_ptr<PayloadPipeline> pipeline;
    // Above one thread the reader feeds a PayloadPipeline whose callback stages the bytes;
    // otherwise StagingSink stages them on this thread.
    if (setup.threads > 1) {
        pipeline = std::make_unique<PayloadPipeline>();
        pipeline->begin([&staging](const char *data, qint64 size) { staging.write(data, size); });
    }
    Tav::PackageReader reader(QString(),
                              pipeline ? static_cast<Tav::PayloadSink *>(pipeline.get()) : &sink,
                              setup.backend);
    Tav::UploadSignature signature;
    // Allocated once, left uninitialised and reused on every pass; only the first read bytes of it
    // are passed on.
    QByteArray piece(int(Tav::UploadReadChunkSize), Qt::Uninitialized);
    for (;;) {
        const qint64 read = package.read(piece.data(), piece.size());
        if (read < 0)
            return failed(RunFigures::Result::LocalError,
                          QStringLiteral("%1: %2").arg(setup.packagePath, package.errorString()));
        if (read == 0)
            break;
        // The signature and the reader see the same bytes in the same order.
        signature.feed(piece.constData(), read);
        reader.feed(piece.constData(), read);
    }
    const Tav::PackageReader::Outcome outcome = reader.finish([] { return true; });
    // Ended after the reader finishes and before the clocks are read, so the pipeline's work falls
    // inside the measured span.
    if (pipeline)
        pipeline->end();
    signature.finish(reader.trailingLength());

    RunFigures figures;
    figures.seconds
            = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    rusage after = {};
    ::getrusage(RUSAGE_SELF, &after);
    // RUSAGE_SELF counts every thread of the process, so the pipeline thread's processor time is
    // included.
    figures.cpuSeconds = cpuSecondsSoFar(after) - cpuSecondsSoFar(before);
    // ru_maxrss is in kibibytes on Linux: 51200 becomes 52428800 bytes, 50 MiB, the peak of this
    // process.
    figures.peakBytes = qint64(after.ru_maxrss) * 1024;
    figures.payloadBytes = reader.payloadLength();
    staging.discard();

    // A staging write failure is reported as a local error even when the package was also refused.
    if (staging.hasFailed())
        return failed(RunFigures::Result::LocalError,
                      QStringLiteral("cannot write into %1: %2")
                              .arg(stagingFolder(), staging.errorString()));
    // The refusal names the status the service would send, followed by the reader's problem in
    // parentheses when it gave one.
    if (outcome != Tav::PackageReader::Outcome::Accepted) {
        const QString problem = reader.problem();
        return failed(RunFigures::Result::Refused,
                      QStringLiteral("%1: the service would answer \"%2\"%3")
                              .arg(setup.packagePath, Tav::statusText(outcome),
                                   problem.isEmpty()
                                           ? QString()
                                           : QLatin1String(" (") + problem + QLatin1Char(')')));
    }
    figures.result = RunFigures::Result::Measured;
    return figures;
}

// The field order here must match deserialised exactly; the result enum travels as an int.
QByteArray serialised(const RunFigures &figures)
{
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    out << int(figures.result) << figures.error << figures.seconds << figures.cpuSeconds
        << figures.peakBytes << figures.payloadBytes;
    return bytes;
}

RunFigures deserialised(const QByteArray &bytes)
{
    RunFigures figures;
    QDataStream in(bytes);
    int result = 0;
    in >> result >> figures.error >> figures.seconds >> figures.cpuSeconds >> figures.peakBytes
            >> figures.payloadBytes;
    figures.result = RunFigures::Result(result);
    return figures;
}

} // namespace

// The step runs in a child process and its figures come back as serialised bytes; if the child
// cannot report, the run becomes a LocalError carrying the child's error text.
RunFigures measureRun(const RunSetup &setup)
{
    QByteArray report;
    QString error;
    if (!runInChildProcess([&setup] { return serialised(runPackageStep(setup)); }, &report, &error))
        return failed(RunFigures::Result::LocalError, error);
    return deserialised(report);
}

} // namespace TavServerBench
