// SPDX-FileCopyrightText: 2026 The tavServer developers
// SPDX-License-Identifier: Apache-2.0

#include "push/packagesource.h"

#include "lib/signingtime.h"
#include "push/signingsource.h"

namespace Tav::Push {

// An empty text stands for no warning, as PackageSource::warning() expects. The size named is
// payloadSize(), the length taken when the payload was opened, which is what the package holds
// even if the file is longer by now.
QString payloadGrowthWarning(const Tav::PackageWriter &writer, const QString &payloadPath)
{
    if (!writer.payloadGrew())
        return QString();
    return QStringLiteral("warning: %1 grew while it was read; the package holds its first %2 "
                          "bytes, its size when it was opened")
            .arg(payloadPath)
            .arg(writer.payloadSize());
}

double BuildingSource::fraction() const
{
    // Checked first, so a finished package reads as wholly done even for an empty payload, where
    // the division below is skipped.
    if (m_writer.atEnd())
        return 1.0;
    // Progress is payload bytes consumed, not package bytes produced: 3 MiB read of a 12 MiB
    // payload gives 0.25. Before the end, a payload of size zero reads as 0.0.
    return m_writer.payloadSize() > 0
            ? double(m_writer.payloadConsumed()) / double(m_writer.payloadSize())
            : 0.0;
}

std::unique_ptr<PackageSource> buildingSource(const QString &instrument, const QString &payloadPath,
                                              Tav::CompressionLevel level, int jobs,
                                              Tav::LevelChooser chooser,
                                              Tav::BlockObserver observer,
                                              const Tav::Ed25519::PrivateKey *key, QString *error)
{
    // The level chooser, block observer and signing time are all set before open(), which the
    // BuildingSource setters require.
    auto built = std::make_unique<BuildingSource>(level, jobs);
    if (chooser)
        built->setLevelChooser(std::move(chooser));
    if (observer)
        built->setBlockObserver(std::move(observer));
    // The signer's clock: an instrument refuses what was signed before the newest it took.
    if (key)
        built->setSigningTime(Tav::SigningTime::now());
    // error must not be null: it is written only on this failure.
    if (!built->open(instrument, payloadPath)) {
        *error = built->errorString();
        return nullptr;
    }
    if (!key)
        return built;
    // The built source passes into the signing wrapper, which then owns it. Without a key it is
    // returned as it is, unsigned.
    return std::make_unique<SigningSource>(std::move(built), *key);
}

} // namespace Tav::Push
