#include "packcommand.h"

#include "packagewriter.h"
#include "progressdisplay.h"

#include <QFile>
#include <QSaveFile>

#include <cstdio>

namespace TavSend {

namespace {

void printError(const QString &line)
{
    std::fprintf(stderr, "tavSend: %s\n", line.toLocal8Bit().constData());
}

} // namespace

ExitCode runPack(const QString &instrument, const QString &payloadPath, const QString &outputPath,
                 int level, int jobs)
{
    Tav::PackageWriter writer(level, jobs);
    if (!writer.open(instrument, payloadPath)) {
        printError(writer.errorString());
        return ExitCode::LocalError;
    }

    const bool toStandardOutput = outputPath == QLatin1String("-");
    qint64 written = 0;
    if (toStandardOutput) {
        QFile out;
        if (!out.open(stdout, QIODevice::WriteOnly) || !writer.writeTo(out) || !out.flush()) {
            printError(writer.hasFailed() ? writer.errorString()
                                          : QLatin1String("cannot write to standard output: ")
                                       + out.errorString());
            return ExitCode::LocalError;
        }
        written = out.pos();
    } else {
        // A failed pack must not leave a truncated package that could be pushed later.
        QSaveFile out(outputPath);
        if (!out.open(QIODevice::WriteOnly)) {
            printError(QLatin1String("cannot write ") + outputPath + QLatin1String(": ")
                       + out.errorString());
            return ExitCode::LocalError;
        }
        if (!writer.writeTo(out)) {
            printError(writer.errorString());
            return ExitCode::LocalError;
        }
        written = out.pos();
        if (!out.commit()) {
            printError(QLatin1String("cannot write ") + outputPath + QLatin1String(": ")
                       + out.errorString());
            return ExitCode::LocalError;
        }
    }

    const QString summary
            = QStringLiteral("%1: package of %2 bytes (payload %3 bytes, MD5 %4)")
                      .arg(toStandardOutput ? QStringLiteral("standard output") : outputPath)
                      .arg(written)
                      .arg(writer.payloadSize())
                      .arg(QLatin1String(writer.digest().toHex()));
    std::fprintf(toStandardOutput ? stderr : stdout, "%s\n", summary.toLocal8Bit().constData());
    return ExitCode::Ok;
}

} // namespace TavSend
