// SPDX-FileCopyrightText: 2026 The tavServer developers
// SPDX-License-Identifier: Apache-2.0

#include "tests/support/undertest.h"

#include <QFile>
#include <QHash>
#include <QProcessEnvironment>

#include <cstdio>
#include <cstdlib>

namespace {

// Prints one line prefixed "under test:" and exits the whole test process with status 3, so a
// missing file or entry ends the run instead of letting tests continue with empty values.
[[noreturn]] void fail(const QString &reason)
{
    // Before QTest runs or inside a test function alike: one clear line, then no test passes.
    std::fprintf(stderr, "under test: %s\n", qPrintable(reason));
    std::exit(3);
}

const QHash<QString, QString> &entries()
{
    // A function-local static is initialised once, on the first lookup, so the file is read at
    // most once per process and later changes to it or to TAV_UNDER_TEST are not seen.
    static const QHash<QString, QString> read = [] {
        QHash<QString, QString> values;
        QFile file { UnderTest::configFile() };
        if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
            fail(file.fileName() + QLatin1String(": ") + file.errorString()
                 + QLatin1String(" (configure that build tree first)"));
        while (!file.atEnd()) {
            // chopped(1) drops the line feed that readLine() keeps at the end of each line.
            const QString line = QString::fromUtf8(file.readLine()).chopped(1);
            const int equals = line.indexOf(QLatin1Char('='));
            // The split is at the first '=': "a=b=c" gives key "a" and value "b=c". Lines without
            // '=' or with an empty key (equals == 0) are skipped, and a later duplicate key
            // replaces an earlier one.
            if (equals > 0)
                values.insert(line.left(equals), line.mid(equals + 1));
        }
        return values;
    }();
    return read;
}

QString value(const char *key)
{
    const QString name = QLatin1String(key);
    const auto found = entries().constFind(name);
    // Only an absent key fails; a key present with an empty value returns an empty string.
    if (found == entries().constEnd())
        fail(UnderTest::configFile() + QLatin1String(" has no ") + name
             + QLatin1String(": that build has no such program or setting"));
    return found.value();
}

bool flag(const char *key)
{
    // Only the exact text "1" is true; "true", "yes" or an empty value read as false.
    return value(key) == QLatin1String("1");
}

} // namespace

namespace UnderTest {

QString configFile()
{
    const QString chosen
            = QProcessEnvironment::systemEnvironment().value(QStringLiteral("TAV_UNDER_TEST"));
    // An empty TAV_UNDER_TEST counts as unset, so the compiled-in default file is used.
    return chosen.isEmpty() ? QStringLiteral(TAV_UNDER_TEST_DEFAULT) : chosen;
}

QString server()
{
    return value("server");
}

QString shortSilenceServer()
{
    return value("shortSilenceServer");
}

int shortSilenceLimitMs()
{
    // toInt() yields 0 for a value that is not a number.
    return value("shortSilenceLimitMs").toInt();
}

QString shortListenRetryServer()
{
    return value("shortListenRetryServer");
}

int shortListenRetryS()
{
    return value("shortListenRetryS").toInt();
}

QString send()
{
    return value("send");
}

QString bench()
{
    return value("bench");
}

QStringList emulator()
{
    const QString command = value("emulator");
    // An empty entry means no emulator; otherwise each ';'-separated part is one argument, e.g.
    // "a;-b" gives { "a", "-b" }.
    return command.isEmpty() ? QStringList() : command.split(QLatin1Char(';'));
}

int pointerSize()
{
    return value("pointerSize").toInt();
}

bool notifiesSystemd()
{
    return flag("notifiesSystemd");
}

bool hasDiscovery()
{
    return flag("discovery");
}

bool hasIsal()
{
    return flag("withIsal");
}

QString inflateBackend()
{
    return value("inflateBackend");
}

QString binaryDir()
{
    return value("binaryDir");
}

QString installPrefix()
{
    return value("installPrefix");
}

QString unitDir()
{
    return value("unitDir");
}

QString avahiServiceDir()
{
    return value("avahiServiceDir");
}

QString serverDocDir()
{
    return value("serverDocDir");
}

} // namespace UnderTest
