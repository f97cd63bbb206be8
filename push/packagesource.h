// SPDX-FileCopyrightText: 2026 The tavServer developers
// SPDX-License-Identifier: Apache-2.0

#pragma once

#include "lib/ed25519.h"
#include "lib/packagewriter.h"

#include <QByteArray>
#include <QString>

#include <memory>

namespace Tav::Push {

// Where the bytes of a package come from, in pieces: built from the payload as they are read.
class PackageSource
{
public:
    virtual ~PackageSource() = default;

    // The next piece; empty at the end or on a failure.
    virtual QByteArray read() = 0;
    virtual bool atEnd() const = 0;
    virtual bool hasFailed() const = 0;
    virtual QString errorString() const = 0;
    // How much of the work is done, from 0 to 1.
    virtual double fraction() const = 0;
    // Something the engineer should know about the package once it is complete; empty when
    // there is nothing.
    virtual QString warning() const { return QString(); }
};

// A warning line when the payload grew while it was read, else an empty text.
QString payloadGrowthWarning(const Tav::PackageWriter &writer, const QString &payloadPath);

class BuildingSource : public PackageSource
{
public:
    BuildingSource(Tav::CompressionLevel level, int jobs)
        : m_writer(level, jobs)
    {
    }
    // Before open(): each block's level from the chooser (--level auto).
    void setLevelChooser(Tav::LevelChooser chooser)
    {
        m_writer.setLevelChooser(std::move(chooser));
    }
    // Before open(): the package carries this signing time, under the signature that follows.
    void setSigningTime(qint64 seconds) { m_writer.setSigningTime(seconds); }
    // Before open(): told of each block as it is made.
    void setBlockObserver(Tav::BlockObserver observer)
    {
        m_writer.setBlockObserver(std::move(observer));
    }
    bool open(const QString &instrument, const QString &payloadPath)
    {
        m_payloadPath = payloadPath;
        return m_writer.open(instrument, payloadPath);
    }
    QString warning() const override { return payloadGrowthWarning(m_writer, m_payloadPath); }

    QByteArray read() override { return m_writer.read(); }
    bool atEnd() const override { return m_writer.atEnd(); }
    bool hasFailed() const override { return m_writer.hasFailed(); }
    QString errorString() const override { return m_writer.errorString(); }
    double fraction() const override;

private:
    Tav::PackageWriter m_writer;
    QString m_payloadPath;
};

// The package built from the payload while it is read, naming the instrument, at the level, or at
// each block's level from the chooser when there is one, which the observer then hears of each
// block made; signed when there is a key. Null, with *error, when the payload cannot be read or
// is too large for the service.
std::unique_ptr<PackageSource> buildingSource(const QString &instrument, const QString &payloadPath,
                                              Tav::CompressionLevel level, int jobs,
                                              Tav::LevelChooser chooser,
                                              Tav::BlockObserver observer,
                                              const Tav::Ed25519::PrivateKey *key, QString *error);

} // namespace Tav::Push
