// SPDX-FileCopyrightText: 2026 The tavServer developers
// SPDX-License-Identifier: Apache-2.0

#include "lib/stagingfile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// Each test builds a Tav::StagingFile in its own QTemporaryDir, writes through it, and then
// commits it or lets it go out of scope.
class tst_StagingFile : public QObject
{
    Q_OBJECT

private slots:
    void commitReplacesTarget_data();
    void commitReplacesTarget();
    void discardKeepsTarget();
    void failedOpenSaysWhy();
    void replacesATargetPastTwoGiB();

private:
    // Lists every name, hidden and system ones too, sorted and without . and .., so a leftover
    // temporary name would show up.
    static QStringList entries(const QString &path)
    {
        return QDir(path).entryList(
                QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
    }
    // An unreadable path reads as an empty array.
    static QByteArray read(const QString &path)
    {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
};

void tst_StagingFile::commitReplacesTarget_data()
{
    QTest::addColumn<QString>("existing");
    QTest::addColumn<QString>("movedAside");
    // The second column is the kind the notice is expected to name; empty means no notice.
    QTest::newRow("no target yet") << QString() << QString();
    QTest::newRow("a regular file is replaced") << QStringLiteral("file") << QString();
    QTest::newRow("a link is moved aside, not followed")
            << QStringLiteral("link") << QStringLiteral("a symbolic link");
    QTest::newRow("a directory is moved aside with what it holds")
            << QStringLiteral("directory") << QStringLiteral("a directory");
}

void tst_StagingFile::commitReplacesTarget()
{
    QFETCH(QString, existing);
    QFETCH(QString, movedAside);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString target = dir.filePath(QStringLiteral("staged"));
    const QString other = dir.filePath(QStringLiteral("other"));
    // other serves as the copy source and the link target, and must come through every row
    // unchanged.
    QFile otherFile(other);
    QVERIFY(otherFile.open(QIODevice::WriteOnly));
    otherFile.write("other");
    otherFile.close();
    if (existing == QLatin1String("file"))
        QVERIFY(QFile::copy(other, target));
    else if (existing == QLatin1String("link"))
        QVERIFY(QFile::link(other, target));
    else if (existing == QLatin1String("directory"))
        QVERIFY(QDir().mkpath(target + QLatin1String("/inside")));

    Tav::StagingFile staging(target);
    QVERIFY2(staging.open(), qPrintable(staging.errorString()));
    QVERIFY(staging.write(QByteArray("new ")));
    QVERIFY(staging.write(QByteArray("bytes")));
    // Unnamed while it is written: nothing new shows in the folder.
    const QStringList before = entries(dir.path());
    QCOMPARE(staging.temporaryPath(), QString());
    QCOMPARE(before.size(), existing.isEmpty() ? 1 : 2);
    QVERIFY2(staging.commit(), qPrintable(staging.errorString()));

    QCOMPARE(read(target), QByteArray("new bytes"));
    // The target is now a regular file, even where a link stood before.
    QVERIFY(!QFileInfo(target).isSymLink());
    // other still holds its bytes, so commit did not write through the link.
    QCOMPARE(read(other), QByteArray("other"));
    QStringList after = entries(dir.path());
    if (movedAside.isEmpty()) {
        QCOMPARE(staging.notice(), QString());
    } else {
        // Exactly one entry with the "staged.moved." prefix holds what stood at the target.
        const QStringList aside = after.filter(QStringLiteral("staged.moved."));
        QCOMPARE(aside.size(), 1);
        const QString asidePath = dir.filePath(aside.first());
        QCOMPARE(staging.notice(),
                 QStringLiteral("moved %1 that was at %2 aside to %3")
                         .arg(movedAside, target, asidePath));
        // The moved link still points at other; the moved directory still holds inside.
        if (existing == QLatin1String("link"))
            QCOMPARE(QFileInfo(asidePath).symLinkTarget(), other);
        else
            QVERIFY(QFileInfo(asidePath + QLatin1String("/inside")).isDir());
        // Once the moved entry is taken out, only other and the new staged remain.
        after.removeAll(aside.first());
    }
    QCOMPARE(after, (QStringList { QStringLiteral("other"), QStringLiteral("staged") }));
}

void tst_StagingFile::discardKeepsTarget()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString target = dir.filePath(QStringLiteral("staged"));
    QFile file(target);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("before");
    file.close();

    {
        // Opened and written, but never committed.
        Tav::StagingFile staging(target);
        QVERIFY(staging.open());
        QVERIFY(staging.write(QByteArray("half")));
        // Going out of scope without commit() is a discard.
    }
    QCOMPARE(read(target), QByteArray("before"));
    // Nothing else remains in the folder after the discard.
    QCOMPARE(entries(dir.path()), QStringList { QStringLiteral("staged") });
}

void tst_StagingFile::failedOpenSaysWhy()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // The parent directory does not exist, so open fails with ENOENT.
    Tav::StagingFile staging(dir.filePath(QStringLiteral("missing/staged")));
    QVERIFY(!staging.open());
    QCOMPARE(staging.errorString(), QStringLiteral("No such file or directory"));
    // After a failed open, write and commit fail as well, and the first error stays.
    QVERIFY(!staging.write(QByteArray("x")));
    QVERIFY(!staging.commit());
    QCOMPARE(staging.errorString(), QStringLiteral("No such file or directory"));
}

// Code that calls the system itself, as the staging file does, is built with 64-bit file offsets
// on every target: on 32-bit ARM, without them, fstat() of a file past 2^31 bytes fails with
// "Value too large for defined data type", and writes past 2 GiB fail with "File too large".
void tst_StagingFile::replacesATargetPastTwoGiB()
{
    // 2^31 + 4096 = 2147487744 bytes, just past 2 GiB.
    constexpr qint64 Size = (qint64(1) << 31) + 4096;
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString target = dir.filePath(QStringLiteral("staged"));
    QFile large(target);
    QVERIFY(large.open(QIODevice::WriteOnly));
    QVERIFY(large.resize(Size)); // sparse: no room needed
    large.close();

    // The test's own fstat shows that the file really is past 2^31 bytes and can be read at that
    // size.
    const int fd = ::open(QFile::encodeName(target).constData(), O_RDONLY);
    QVERIFY(fd >= 0);
    struct stat status;
    const int result = ::fstat(fd, &status);
    // errno is saved before close, which could change it.
    const int error = errno;
    ::close(fd);
    QVERIFY2(result == 0, qPrintable(qt_error_string(error)));
    QCOMPARE(qint64(status.st_size), Size);

    // Commit must replace a target of that size.
    Tav::StagingFile staging(target);
    QVERIFY(staging.open());
    QVERIFY(staging.write(QByteArray("new payload")));
    QVERIFY2(staging.commit(), qPrintable(staging.errorString()));
    QCOMPARE(read(target), QByteArray("new payload"));
}

QTEST_GUILESS_MAIN(tst_StagingFile)
#include "tst_stagingfile.moc"
