// SPDX-FileCopyrightText: 2026 The tavServer developers
// SPDX-License-Identifier: Apache-2.0
// Feeds arbitrary uploads to the streaming package reader, split into arbitrary pieces, once with
// each inflater the build holds (zlib and ISA-L), and checks that every one decides exactly as the
// whole-in-memory package step does. Any disagreement aborts.
//
// Input layout: byte 0 chooses the identity and the tool-board mode, byte 1 seeds the piece sizes,
// the rest is the upload. A header that claims more than ClaimCap bytes, but not more than a byte
// array can hold, is cut down to its low bits: qUncompress() allocates whatever the header claims,
// which under AddressSanitizer costs a second per input. Large claims are a table row of the
// differential test instead.
#include "lib/inflater.h"
#include "lib/packagereader.h"
#include "tests/support/inmemorypackagestep.h"
#include "tests/support/memorysink.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QVector>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

constexpr quint32 ClaimCap = 1u << 20;

void dropQtMessages(QtMsgType, const QMessageLogContext &, const QString &) { }

void capClaim(QByteArray &upload)
{
    if (upload.size() < Tav::PackageReader::HeaderSize)
        return;
    auto *header = reinterpret_cast<uchar *>(upload.data());
    const quint32 claim = quint32(header[0]) << 24 | quint32(header[1]) << 16
            | quint32(header[2]) << 8 | quint32(header[3]);
    if (claim <= ClaimCap || qint64(claim) >= Tav::PackageReader::maxByteArraySize())
        return;
    const quint32 capped = claim & (ClaimCap - 1);
    header[0] = 0;
    header[1] = uchar(capped >> 16);
    header[2] = uchar(capped >> 8);
    header[3] = uchar(capped);
}

QString identityFor(std::uint8_t control)
{
    switch (control & 3) {
    case 0:
        return QString();
    case 1:
        return QStringLiteral("A17\n");
    case 2:
        return QStringLiteral("A17");
    default:
        return QString::fromUtf8("\xC3\xA9t\xC3\xA9\r\n");
    }
}

// Every inflater compiled in; one that cannot run here stops the fuzzer at once rather than
// leaving it unchecked.
const QVector<Tav::Inflater::Backend> &inflaters()
{
    static const QVector<Tav::Inflater::Backend> backends = [] {
        const QVector<Tav::Inflater::Backend> compiled = Tav::Inflater::compiledBackends();
        for (const Tav::Inflater::Backend backend : compiled) {
            const QString unavailable = Tav::Inflater::unavailableReason(backend);
            if (!unavailable.isEmpty()) {
                std::fprintf(stderr, "%s\n", qPrintable(unavailable));
                std::abort();
            }
        }
        return compiled;
    }();
    return backends;
}

[[noreturn]] void disagree(Tav::Inflater::Backend backend, const char *what,
                           const QString &streaming, const QString &inMemory)
{
    std::fprintf(
            stderr, "streaming (%s) and in-memory decisions differ in %s: \"%s\" against \"%s\"\n",
            Tav::Inflater::backendName(backend), what, qPrintable(streaming), qPrintable(inMemory));
    std::abort();
}

struct Decision
{
    QString status;
    bool toolBoardAsked = false;
    QByteArray staged;
};

Decision streamingDecision(const QByteArray &upload, const QString &identity, bool toolBoard,
                           std::uint32_t pieceSeed, Tav::Inflater::Backend backend)
{
    MemorySink sink;
    Tav::PackageReader reader(identity, &sink, backend);
    for (int offset = 0; offset < upload.size();) {
        // A small xorshift: pieces of 1 to 64 bytes, varied but reproducible from the input.
        pieceSeed ^= pieceSeed << 13;
        pieceSeed ^= pieceSeed >> 17;
        pieceSeed ^= pieceSeed << 5;
        const int piece = qMin(int(pieceSeed % 64) + 1, upload.size() - offset);
        reader.feed(upload.constData() + offset, piece);
        offset += piece;
    }
    Decision decision;
    const Tav::PackageReader::Outcome outcome = reader.finish([&] {
        decision.toolBoardAsked = true;
        return toolBoard;
    });
    decision.status = Tav::statusText(outcome);
    decision.staged = sink.bytes;
    return decision;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    QStringList names;
    for (const Tav::Inflater::Backend backend : inflaters())
        names << QLatin1String(Tav::Inflater::backendName(backend));
    std::fprintf(stderr, "Each input goes through the reader with: %s\n",
                 qPrintable(names.join(QLatin1String(", "))));
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size < 2)
        return 0;
    const std::uint8_t control = data[0];
    std::uint32_t pieceSeed = data[1] | 1u;
    static const bool quiet = (qInstallMessageHandler(dropQtMessages), true);
    Q_UNUSED(quiet)
    QByteArray upload(reinterpret_cast<const char *>(data + 2), int(size - 2));
    capClaim(upload);
    const QString identity = identityFor(control);
    const bool toolBoard = control & 4;

    const InMemoryOutcome expected = inMemoryPackageStep(upload, identity, toolBoard);
    for (const Tav::Inflater::Backend backend : inflaters()) {
        const Decision decision
                = streamingDecision(upload, identity, toolBoard, pieceSeed, backend);
        if (decision.status != expected.status
            || decision.status.isNull() != expected.status.isNull())
            disagree(backend, "the outcome", decision.status, expected.status);
        if (decision.toolBoardAsked != expected.toolBoardAsked)
            disagree(backend, "asking for the tool board", QString::number(decision.toolBoardAsked),
                     QString::number(expected.toolBoardAsked));
        if (expected.reachesStaging && decision.staged != expected.payload)
            disagree(backend, "the staged bytes", QString::number(decision.staged.size()),
                     QString::number(expected.payload.size()));
    }
    return 0;
}
