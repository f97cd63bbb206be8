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
        // A tavServer other than the one under test, e.g. an installed copy; run the same way.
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
    };

    explicit ServiceProcess(QObject *parent = nullptr);
    ~ServiceProcess() override;

    // Starts the service and waits until it listens on the upload port.
    bool startAndWaitListening(const Options &options, int timeoutMs = 10000);
    void stop();

    QString failure() const { return m_failure; }

    // The tavServer under test, and the emulator command that runs it here (empty: run it
    // directly).
    static QString serverCommand();
    static QStringList emulatorCommand();
    // Whether something listens on the upload port in this network namespace.
    static bool isUploadPortListening();

protected:
    void setupChildProcess() override;

private:
    Options m_options;
    QString m_failure;
};
