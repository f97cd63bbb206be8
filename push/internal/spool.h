// SPDX-FileCopyrightText: 2026 The tavServer developers
// SPDX-License-Identifier: Apache-2.0

#pragma once

#ifndef TAV_PUSH_INTERNALS
#error "An internal header of the push engine; front ends include the headers of push/ only"
#endif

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
// where it lies. Each host's connection is sent from the file by the kernel, at the host's own
// offset (PushSession::sendFile()): a slow host costs the others nothing, and memory stays flat
// whatever the size. The file is written on a thread of the spool's own: the caller's event loop
// never waits for the compressor.
class Spool : public QObject
{
    Q_OBJECT

public:
    explicit Spool(QObject *parent = nullptr);
    ~Spool() override;

    // Starts writing the source into an unnamed file in the temporary folder, on a thread of its
    // own, which has the source to itself until the spool is complete or stopped. False, with
    // *error, when no such file can be made.
    bool fill(std::unique_ptr<PackageSource> source, QString *error);
    // Takes a finished package file as it is. False, with *error, when it cannot be read.
    bool adopt(const QString &path, QString *error);

    // Bytes that can be read so far; all of them once isComplete().
    qint64 available() const { return m_available.load(); }
    bool isComplete() const { return m_complete.load(); }
    bool hasFailed() const { return m_failed.load(); }
    // What went wrong, once hasFailed().
    QString errorString() const;
    // What the source had to say about the package once it is complete (its payload grew while
    // it was read, say); empty otherwise.
    QString warning() const;
    // How much of the package's work is done, from 0 to 1.
    double fraction() const { return m_fraction.load(); }
    // The file to read the bytes from, at any offset below available(); -1 once stopped.
    int descriptor() const { return m_fd; }
    // A reader of descriptor() could not read what available() promised: the spool fails.
    // error: errno, or 0 when the file became shorter.
    void readFailed(int error);

    // Ends the spool's threads and closes its file: nothing is written or read from now on, and
    // nothing more is signalled.
    void stop();

signals:
    // More bytes are available, the spool is complete, or it failed.
    void grown();

private:
    void produce();
    void notify();
    void fail(const QString &error);

    int m_fd = -1;
    // For messages: the package file, or the spool file's folder.
    QString m_name;
    std::unique_ptr<PackageSource> m_source;
    std::thread m_producer;
    std::atomic<bool> m_stopping { false };
    // Set on the caller's thread by stop(): what the threads queued before is dropped.
    bool m_stopped = false;
    std::atomic<qint64> m_available { 0 };
    std::atomic<bool> m_complete { false };
    std::atomic<bool> m_failed { false };
    std::atomic<bool> m_notifyPending { false };
    std::atomic<double> m_fraction { 0.0 };
    mutable std::mutex m_errorMutex;
    QString m_error;
    QString m_warning;
};

} // namespace Tav::Push
