#include "inspectcommand.h"

#include "packagereader.h"
#include "packagewriter.h"
#include "visibletext.h"

#include <QFile>

#include <cstdio>

namespace TavSend {

namespace {

void printLine(const QString &label, const QString &value)
{
    std::printf("%-13s %s\n", (label + QLatin1Char(':')).toLocal8Bit().constData(),
                value.toLocal8Bit().constData());
}

QString bytes(qint64 count)
{
    return count == 1 ? QStringLiteral("1 byte") : QStringLiteral("%1 bytes").arg(count);
}

} // namespace

ExitCode runInspect(const QString &path, const QString &identity)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "tavSend: cannot read %s: %s\n", path.toLocal8Bit().constData(),
                     file.errorString().toLocal8Bit().constData());
        return ExitCode::LocalError;
    }
    Tav::PackageReader reader(identity.isNull() ? QString() : identity);
    for (;;) {
        const QByteArray piece = file.read(Tav::PackageWriter::PieceSize);
        if (piece.isEmpty())
            break;
        reader.feed(piece);
    }
    if (file.error() != QFileDevice::NoError) {
        std::fprintf(stderr, "tavSend: cannot read %s: %s\n", path.toLocal8Bit().constData(),
                     file.errorString().toLocal8Bit().constData());
        return ExitCode::LocalError;
    }
    const bool checkIdentity = !identity.isNull();
    // Without an identity to check against, only the package's own layers and digest count.
    reader.finish([checkIdentity] { return !checkIdentity; });

    printLine(QStringLiteral("package"),
              path + QLatin1String(" (") + bytes(reader.uploadLength()) + QLatin1Char(')'));
    if (reader.hasHeader()) {
        printLine(QStringLiteral("header"),
                  bytes(reader.claimedLength())
                          + QLatin1String(" (the uncompressed length it claims)"));
        QString real = bytes(reader.inflatedLength()) + QLatin1String(" uncompressed, ")
                + (reader.streamComplete() ? QStringLiteral("zlib stream complete")
                                           : QStringLiteral("zlib stream NOT complete"));
        if (reader.streamComplete() && reader.inflatedLength() != qint64(reader.claimedLength()))
            real += QLatin1String(" (differs from the header)");
        printLine(QStringLiteral("real length"), real);
        if (reader.trailingLength() > 0)
            printLine(QStringLiteral("trailing"),
                      bytes(reader.trailingLength())
                              + QLatin1String(" after the zlib stream, ignored by the service"));
    }
    if (reader.decompressed()) {
        QString instrument;
        if (reader.isInstrumentNull())
            instrument = QStringLiteral("null (names no instrument)");
        else if (reader.instrumentLength() == 0)
            instrument = QStringLiteral("empty (names no instrument)");
        else {
            instrument = visibleText(reader.instrumentPrefix());
            if (reader.instrumentLength() > reader.instrumentPrefix().size())
                instrument += QStringLiteral("... (%1 characters in all)")
                                      .arg(reader.instrumentLength());
        }
        printLine(QStringLiteral("instrument"), instrument);
        printLine(QStringLiteral("payload"), bytes(reader.payloadLength()));
        printLine(QStringLiteral("digest"),
                  reader.digestLength() == 0 ? QStringLiteral("none")
                                             : QLatin1String(reader.digest().toHex())
                                  + (reader.digestLength() != Tav::PackageReader::DigestKept
                                             ? QStringLiteral(" (%1 bytes, not the 16 of MD5)")
                                                       .arg(reader.digestLength())
                                             : QString()));
        printLine(QStringLiteral("payload MD5"), QLatin1String(reader.payloadMd5().toHex()));
    }
    if (!reader.problem().isEmpty())
        printLine(QStringLiteral("problem"), reader.problem());

    ExitCode result = ExitCode::Ok;
    QString verdict;
    switch (reader.outcome()) {
    case Tav::PackageReader::Outcome::CorruptedData:
        result = ExitCode::CorruptedData;
        verdict = QStringLiteral("damaged: the service would answer \"Corrupted data!\"");
        break;
    case Tav::PackageReader::Outcome::WrongInstrument:
        result = ExitCode::WrongInstrument;
        verdict = QLatin1String("names another instrument than ") + visibleText(identity)
                + QLatin1String(": the service would answer \"Wrong instrument!\"");
        break;
    case Tav::PackageReader::Outcome::WrongHash:
        result = ExitCode::WrongHash;
        verdict = QStringLiteral(
                "the digest does NOT match the payload: the service would answer \"Wrong hash!\"");
        break;
    case Tav::PackageReader::Outcome::Accepted:
        verdict = QStringLiteral("the digest matches the payload");
        if (checkIdentity)
            verdict += QLatin1String(", and the package names ") + visibleText(identity);
        break;
    }
    printLine(QStringLiteral("verdict"), verdict);
    return result;
}

} // namespace TavSend
