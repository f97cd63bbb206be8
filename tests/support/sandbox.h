// SPDX-FileCopyrightText: 2026 The tavServer developers
// SPDX-License-Identifier: Apache-2.0

#pragma once

#include <QString>
#include <QStringList>

// Each end-to-end test process runs in mount and network namespaces of its own: a private loopback
// and fresh tmpfs over /tmp, /mnt and /etc/tavServer, so the service's fixed ports and paths never
// touch the host.
namespace Sandbox {

// Enters the namespaces. Must run before any thread starts. False, with the reason, where the
// system does not allow it (not root, user namespaces off).
bool enter(QString *reason);

// Whether enter() succeeded, and why not.
bool isActive();
// Where the project itself lies below /tmp or /mnt, the sandbox binds it back into each fresh
// tmpfs; these are the names of such entries directly in `root`, for tests that list it.
QStringList projectEntriesIn(const QString &root);
// The full paths of those folders below `root`.
QStringList projectFoldersIn(const QString &root);
QString unavailableReason();

// Replaces /tmp with an empty tmpfs; sizeBytes 0 means the default size; mode as for chmod.
bool resetTmp(qint64 sizeBytes = 0, int mode = 01777);
// Replaces /mnt with an empty tmpfs.
bool resetMnt();
// Replaces /etc/tavServer, the folder of the service's trusted keys, with an empty tmpfs.
bool resetTrustedKeysFolder();
// Replaces /var/lib/tavServer, the service's state folder (its signing floor), with an empty tmpfs.
bool resetStateFolder();
// Replaces /run with an empty tmpfs, for daemons of the test's own (a system bus, avahi-daemon)
// whose sockets clients look for there.
bool resetRun();

} // namespace Sandbox

// A test main that enters the sandbox before anything else runs; tests that need it call
// TAV_REQUIRE_SANDBOX() first, which skips them with the reason where it could not be made.
#define TAV_SANDBOXED_TEST_MAIN(TestObject)                                                        \
    int main(int argc, char *argv[])                                                               \
    {                                                                                              \
        QString reason;                                                                            \
        Sandbox::enter(&reason);                                                                   \
        QCoreApplication app(argc, argv);                                                          \
        TestObject tc;                                                                             \
        QTEST_SET_MAIN_SOURCE_PATH                                                                 \
        return QTest::qExec(&tc, argc, argv);                                                      \
    }

// The same for a test of widgets: a QApplication, on the offscreen platform unless the environment
// names another one, so that it runs without a screen.
#define TAV_SANDBOXED_WIDGET_TEST_MAIN(TestObject)                                                 \
    int main(int argc, char *argv[])                                                               \
    {                                                                                              \
        QString reason;                                                                            \
        Sandbox::enter(&reason);                                                                   \
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))                                        \
            qputenv("QT_QPA_PLATFORM", "offscreen");                                               \
        QApplication app(argc, argv);                                                              \
        TestObject tc;                                                                             \
        QTEST_SET_MAIN_SOURCE_PATH                                                                 \
        return QTest::qExec(&tc, argc, argv);                                                      \
    }

#define TAV_REQUIRE_SANDBOX()                                                                      \
    do {                                                                                           \
        if (!Sandbox::isActive())                                                                  \
            QSKIP(qPrintable(QLatin1String("needs its own namespaces: ")                           \
                             + Sandbox::unavailableReason()));                                     \
    } while (false)
