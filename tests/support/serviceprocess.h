// SPDX-FileCopyrightText: 2026 The tavServer developers
// SPDX-License-Identifier: Apache-2.0

#pragma once

#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

// The real tavServer binary, started as a separate process inside the test's sandbox.
class ServiceProcess : public QProcess
{
public:
    struct Options
    {
        // The service binary; empty means the tavServer under test. Run through the emulator, if
        // any.
        QString program;
        QString workingDirectory = QStringLiteral("/mnt/work");
        QStringList arguments;
        // Prepended to PATH, so that the test's updater is found first.
        QString updaterDirectory;
        QProcessEnvironment extraEnvironment;
        // Run as this user and group instead of root; -1 keeps the test's own.
        int uid = -1;
        int gid = -1;
        int umask = 022;
        // Keep the service's standard error for standardErrorLines() instead of passing it on.
        bool captureStandardError = false;
        // Give the service a standard error that is a pipe whose reader has gone.
        bool standardErrorReaderGone = false;
        // Give the service this descriptor of the test's as its standard error (-1: none).
        int standardErrorDescriptor = -1;
        // Make O_TMPFILE fail with EOPNOTSUPP, as on a file system without unnamed files.
        bool withoutUnnamedFiles = false;
        // Start the service with standard input, output and error closed.
        bool standardChannelsClosed = false;
        // The most tasks (processes and threads) the service's user may have, counted from its
        // start; -1: no limit of the test's. Needs a user of the service's own.
        int tasksLimit = -1;
    };

    explicit ServiceProcess(QObject *parent = nullptr);
    ~ServiceProcess() override;

    // Starts the service without waiting for anything else.
    bool startService(const Options &options, int timeoutMs = 10000);
    // Starts the service and waits until it listens on the upload port.
    bool startAndWaitListening(const Options &options, int timeoutMs = 10000);
    void stop();

    // With captureStandardError: the complete lines the service has written so far.
    QStringList standardErrorLines();
    // The same without the lines of every run: that it listens, and each upload's audit line.
    QStringList diagnosticLines();
    // Open file descriptors and resident memory of the running service, from /proc; -1 if unknown.
    int openFileDescriptors() const;
    qint64 residentKiB() const;
    // What the running service's open descriptors point at (paths, "socket:[...]", ...).
    QStringList openFiles() const;
    // The lowest descriptor number the running service has free: the next one it would get.
    int lowestFreeDescriptor() const;
    // Sets the running service's soft limit of open descriptors (as prlimit does); false, with the
    // reason in failure(), when the system refuses.
    bool setDescriptorLimit(qint64 soft);
    // The same for any resource limit (RLIMIT_FSIZE, RLIMIT_NPROC, ...).
    bool setLimit(int resource, qint64 soft);

    QString failure() const { return m_failure; }

    // The tavServer under test, and the emulator command that runs it here (empty: run it
    // directly).
    static QString serverCommand();
    // The tests' build of the service whose silence limit is silenceTestLimitMs().
    static QString shortSilenceServerCommand();
    static int silenceTestLimitMs();
    // The tests' build of the service that tries a taken port again every
    // listenRetryTestIntervalMs().
    static QString shortListenRetryServerCommand();
    static int listenRetryTestIntervalMs();
    static QStringList emulatorCommand();
    // Whether something listens on the upload port in this network namespace.
    // netDirectory: another process's /proc/PID/net looks into that process's namespace.
    static bool isUploadPortListening(const QString &netDirectory = QStringLiteral("/proc/net"));
    // Whether withoutUnnamedFiles can be had on this machine.
    static bool canRefuseUnnamedFiles();

protected:
    void setupChildProcess() override;

private:
    Options m_options;
    QString m_failure;
    QByteArray m_standardError;
};
