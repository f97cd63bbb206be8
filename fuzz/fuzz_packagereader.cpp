// SPDX-FileCopyrightText: 2026 The tavServer developers
// SPDX-License-Identifier: Apache-2.0
// Feeds arbitrary uploads to the streaming package reader, split into arbitrary pieces, and checks
// that it decides exactly as the whole-in-memory package step does. Any disagreement aborts.
//
// Input layout: byte 0 chooses the identity and the tool-board mode, byte 1 seeds the piece sizes,
// the rest is the upload. A header that claims more than ClaimCap bytes, but not more than a byte
// array can hold, is cut down to its low bits: qUncompress() allocates whatever the header claims,
// which under AddressSanitizer costs a second per input. Large claims are a table row of the
// differential test instead.
#include "lib/packagereader.h"
#include "tests/support/inmemorypackagestep.h"
#include "tests/support/memorysink.h"

#include <QByteArray>
#include <QString>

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

[[noreturn]] void disagree(const char *what, const QString &streaming, const QString &inMemory)
{
    std::fprintf(stderr, "streaming and in-memory decisions differ in %s: \"%s\" against \"%s\"\n",
                 what, qPrintable(streaming), qPrintable(inMemory));
    std::abort();
}

} // namespace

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

    MemorySink sink;
    Tav::PackageReader reader(identity, &sink);
    for (int offset = 0; offset < upload.size();) {
        // A small xorshift: pieces of 1 to 64 bytes, varied but reproducible from the input.
        pieceSeed ^= pieceSeed << 13;
        pieceSeed ^= pieceSeed >> 17;
        pieceSeed ^= pieceSeed << 5;
        const int piece = qMin(int(pieceSeed % 64) + 1, upload.size() - offset);
        reader.feed(upload.constData() + offset, piece);
        offset += piece;
    }
    bool asked = false;
    const Tav::PackageReader::Outcome outcome = reader.finish([&] {
        asked = true;
        return toolBoard;
    });

    const InMemoryOutcome expected = inMemoryPackageStep(upload, identity, toolBoard);
    const QString status = Tav::statusText(outcome);
    if (status != expected.status || status.isNull() != expected.status.isNull())
        disagree("the outcome", status, expected.status);
    if (asked != expected.toolBoardAsked)
        disagree("asking for the tool board", QString::number(asked),
                 QString::number(expected.toolBoardAsked));
    if (expected.reachesStaging && sink.bytes != expected.payload)
        disagree("the staged bytes", QString::number(sink.bytes.size()),
                 QString::number(expected.payload.size()));
    return 0;
}
