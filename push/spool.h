// SPDX-FileCopyrightText: 2026 The tavServer developers
// SPDX-License-Identifier: Apache-2.0

#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>

namespace Tav::Push {

class PackageSource;

// The bytes of a push, written once and read by every host from its own offset at its own pace.
// A package built while it is sent is compressed, as fast as the compression goes, into an unnamed
// temporary file (O_TMPFILE) that no crash can leave behind; a package file made before is read
// where it lies. A slow host costs the others nothing, and memory stays flat whatever the size.
class Spool : public QObject
{
    Q_OBJECT

public:
    explicit Spool(QObject *parent = nullptr);
    ~Spool() override;

    // Starts writing the source into an unnamed file in the temporary folder, on a thread of its
    // own; the source is that thread's alone from now on. False, with *error, when no such file
    // can be made.
    bool fill(PackageSource &source, QString *error);
    // Takes a finished package file as it is. False, with *error, when it cannot be read.
    bool adopt(const QString &path, QString *error);

    // Bytes that can be read so far; all of them once isComplete().
    qint64 available() const { return m_available.load(); }
    bool isComplete() const { return m_complete.load(); }
    bool hasFailed() const { return m_failed.load(); }
    // What went wrong, once hasFailed().
    QString errorString() const;
    // How much of the package's work is done, from 0 to 1.
    double fraction() const { return m_fraction.load(); }

    // Up to maxSize bytes from offset, no further than available(); empty, with hasFailed(), when
    // the file cannot be read.
    QByteArray read(qint64 offset, qint64 maxSize);

signals:
    // More bytes are available, the spool is complete, or it failed.
    void grown();

private:
    void produce(PackageSource &source);
    void notify();
    void fail(const QString &error);

    int m_fd = -1;
    // For messages: the package file, or the spool file's folder.
    QString m_name;
    std::thread m_producer;
    std::atomic<bool> m_stopping { false };
    std::atomic<qint64> m_available { 0 };
    std::atomic<bool> m_complete { false };
    std::atomic<bool> m_failed { false };
    std::atomic<bool> m_notifyPending { false };
    std::atomic<double> m_fraction { 0.0 };
    mutable std::mutex m_errorMutex;
    QString m_error;
};

} // namespace Tav::Push
