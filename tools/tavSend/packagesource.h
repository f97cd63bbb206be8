#pragma once

#include "packagewriter.h"

#include <QByteArray>
#include <QFile>
#include <QString>

namespace TavSend {

// Where the bytes of a push come from: a package built while it is sent, or a package file.
// Either way it is read once, in pieces, whatever the number of hosts.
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
};

// A warning line when the payload grew while it was read, else an empty text.
QString payloadGrowthWarning(const Tav::PackageWriter &writer, const QString &payloadPath);

class BuildingSource : public PackageSource
{
public:
    explicit BuildingSource(int level)
        : m_writer(level)
    {
    }
    bool open(const QString &instrument, const QString &payloadPath)
    {
        m_payloadPath = payloadPath;
        return m_writer.open(instrument, payloadPath);
    }
    QString warning() const { return payloadGrowthWarning(m_writer, m_payloadPath); }

    QByteArray read() override { return m_writer.read(); }
    bool atEnd() const override { return m_writer.atEnd(); }
    bool hasFailed() const override { return m_writer.hasFailed(); }
    QString errorString() const override { return m_writer.errorString(); }
    double fraction() const override;

private:
    Tav::PackageWriter m_writer;
    QString m_payloadPath;
};

class FileSource : public PackageSource
{
public:
    bool open(const QString &path);

    QByteArray read() override;
    bool atEnd() const override { return m_failed || m_read >= m_size; }
    bool hasFailed() const override { return m_failed; }
    QString errorString() const override { return m_error; }
    double fraction() const override { return m_size > 0 ? double(m_read) / double(m_size) : 1.0; }

private:
    QFile m_file;
    qint64 m_size = 0;
    qint64 m_read = 0;
    bool m_failed = false;
    QString m_error;
};

} // namespace TavSend
