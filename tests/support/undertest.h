// SPDX-FileCopyrightText: 2026 The tavServer developers
// SPDX-License-Identifier: Apache-2.0

#pragma once

#include <QString>
#include <QStringList>

// The build whose programs the tests run, read when they run from the under-test.conf that build
// tree wrote when it was configured: this tree's own, or the one TAV_UNDER_TEST names (another
// tree's, such as an ARM cross build's, whose programs then run through its emulator). A file or
// an entry that is missing fails the test with the reason.
namespace UnderTest {

QString configFile();
QString server();
// The service's twin whose silence limit is shortSilenceLimitMs().
QString shortSilenceServer();
int shortSilenceLimitMs();
// The service's twin that tries a taken port again every shortListenRetryS() seconds.
QString shortListenRetryServer();
int shortListenRetryS();
QString send();
QString bench();
// The command that runs the programs here; empty: they run directly.
QStringList emulator();
int pointerSize();
bool notifiesSystemd();
bool hasDiscovery();
bool hasIsal();
QString inflateBackend();
// The build tree that `cmake --install` installs, and where it installs.
QString binaryDir();
QString installPrefix();
QString unitDir();
QString avahiServiceDir();
// Where the service's documents install: its package's folder, or the one folder of a plain
// install.
QString serverDocDir();

} // namespace UnderTest
