// SPDX-FileCopyrightText: 2026 The tavServer developers
// SPDX-License-Identifier: Apache-2.0
// The real tavSend's command line, pack and inspect: no instrument, no service.
#include "lib/packagereader.h"
#include "lib/tavconstants.h"
#include "tests/support/qtpackage.h"
#include "tests/support/sandbox.h"
#include "tests/support/tavsendrun.h"
#include "tests/support/testfiles.h"
#include "tests/support/testidentity.h"
#include "tests/support/undertest.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTest>

#include <cerrno>
#include <fcntl.h>
#include <limits>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace {

using Run = ToolRun;

} // namespace

// Qt Test runs each private slot below as a test function; a slot ending in _data fills the rows
// of the slot with the same name, which reads them with QFETCH. The tests start tavSend through
// runTavSend, startTavSend or a QProcess, and judge only its exit code, standard output, standard
// error and the files it leaves.
class tst_TavSend : public QObject
{
    Q_OBJECT

private slots:
    // Runs before each test function and each of its data rows, so no test reaches tavSend without
    // passing the sandbox check first.
    void init();

    // Each row gives the instrument options for pack, the identity inspect should print (quoted,
    // with control characters escaped), the bytes that identity takes inside the package, and the
    // payload size. In every row the byte count is twice the identity's character count: "A17\n"
    // has 4 characters and 8 bytes, and the cut identity of 4096 characters has 8192.
    void packThenInspect_data();
    void packThenInspect();
    void inspectJudgesPackages_data();
    void inspectJudgesPackages();

    void usageErrors_data();
    void usageErrors();
    void localErrors_data();
    void localErrors();
    void hostsFileErrors_data();
    void hostsFileErrors();
    void packToStandardOutput_data();
    void packToStandardOutput();
    void fullDiskIsNamed_data();
    void fullDiskIsNamed();
    void inspectShowsNamesEscaped_data();
    void inspectShowsNamesEscaped();
    void inspectStopsAtTheVerdict();
    void inspectFromStandardInput_data();
    void inspectFromStandardInput();
    void quietSaysOnlyWhatWentWrong_data();
    void quietSaysOnlyWhatWentWrong();
    void helpAndVersion();
    void helpOfOneCommand_data();
    void helpOfOneCommand();
};

void tst_TavSend::init()
{
    TAV_REQUIRE_SANDBOX();
}

void tst_TavSend::packThenInspect_data()
{
    QTest::addColumn<QStringList>("instrumentOptions");
    QTest::addColumn<QString>("shown");
    QTest::addColumn<int>("instrumentBytes");
    QTest::addColumn<int>("payloadSize");

    // -i appends a line feed to the identity, which is why "A17" shows as "A17\n" and takes 8
    // bytes rather than 6.
    QTest::newRow("--instrument: the line feed shows")
            << QStringList { QStringLiteral("-i"), QStringLiteral("A17") }
            << QStringLiteral("\"A17\\n\"") << 8 << 70000;
    // --instrument-exact keeps the value as given, tab and CR LF included: five characters, 10
    // bytes, shown with \t, \r and \n escapes.
    QTest::newRow("tab and CR LF made visible")
            << QStringList { QStringLiteral("--instrument-exact"), QStringLiteral("A\tB\r\n") }
            << QStringLiteral("\"A\\tB\\r\\n\"") << 10 << 1;
    // The test function writes this file as "A17", a NUL and "B\n"; only the three characters
    // before the NUL count, so the identity takes 6 bytes and has no line feed.
    QTest::newRow("identity file cut at its NUL")
            << QStringList { QStringLiteral("--instrument-file"),
                             senderFile(QStringLiteral("identity-with-nul")) }
            << QStringLiteral("\"A17\"") << 6 << 5000;
    // Read as the service reads it: at most 4 KiB of a first line that never ends.
    QTest::newRow("identity file of 16 MiB without a line feed: its first 4 KiB")
            << QStringList { QStringLiteral("--instrument-file"),
                             senderFile(QStringLiteral("identity-without-end")) }
            << QLatin1Char('"') + QString(256, QLatin1Char('A'))
                    + QLatin1String("\"... (4096 characters in all)")
            << 8192 << 5000;
    // Without an instrument option the identity is empty, and so is the payload here: the inner
    // length is then 4 + 0 + 4 + 0 + 4 + 16 = 28 bytes.
    QTest::newRow("no instrument option") << QStringList() << QStringLiteral("empty") << 0 << 0;
    // Compression on several threads, blocks and all, still makes one sound package.
    QTest::newRow("--jobs 3, several blocks")
            << QStringList { QStringLiteral("-i"), QStringLiteral("A17"), QStringLiteral("--jobs"),
                             QStringLiteral("3") }
            << QStringLiteral("\"A17\\n\"") << 8 << 3 * 1024 * 1024;
    // -j is the short form of --jobs; one job over 700000 bytes covers compression as a single
    // stream, next to the three-job row above.
    QTest::newRow("--jobs 1, one stream")
            << QStringList { QStringLiteral("-i"), QStringLiteral("A17"), QStringLiteral("-j"),
                             QStringLiteral("1") }
            << QStringLiteral("\"A17\\n\"") << 8 << 700000;
}

// Packs a generated payload, inspects the result and looks for each expected line of the report,
// so pack and inspect must agree on the package layout and on the digest.
void tst_TavSend::packThenInspect()
{
    QFETCH(QStringList, instrumentOptions);
    QFETCH(QString, shown);
    QFETCH(int, instrumentBytes);
    QFETCH(int, payloadSize);
    // Written in every row because it is only 6 bytes; the 16 MiB file below is written only for
    // the row that names it.
    QVERIFY(writeFile(senderFile(QStringLiteral("identity-with-nul")), QByteArray("A17\0B\n", 6)));
    // The 16 MiB file has no line feed at all; the row expects only its first 4096 characters,
    // shown as 256 "A"s and a count, taking 8192 bytes in the package.
    if (instrumentOptions.contains(senderFile(QStringLiteral("identity-without-end"))))
        QVERIFY(writeFile(senderFile(QStringLiteral("identity-without-end")),
                          QByteArray(16 * 1024 * 1024, 'A')));
    const QByteArray payload = firmwareLike(payloadSize, 4);
    QVERIFY(writeFile(senderFile(QStringLiteral("fw.bin")), payload));
    const QString packagePath = senderFile(QStringLiteral("fw.tav"));

    // The instrument options follow the positional arguments, so pack has to accept its options
    // after them.
    const Run pack = runTavSend(QStringList { QStringLiteral("pack"),
                                              senderFile(QStringLiteral("fw.bin")), packagePath }
                                + instrumentOptions);
    QVERIFY2(pack.exitCode == Ok, qPrintable(pack.describe()));
    const Run inspect = runTavSend({ QStringLiteral("inspect"), packagePath });
    QVERIFY2(inspect.exitCode == Ok, qPrintable(inspect.describe()));

    // The expected uncompressed length adds three 4-byte fields, the instrument bytes, the payload
    // and a 16-byte digest. For the first row: 4 + 8 + 4 + 70000 + 4 + 16 = 70036; for --jobs 3: 4
    // + 8 + 4 + 3145728 + 4 + 16 = 3145764. Both the header and the measured length must equal it.
    const qint64 inner = 4 + instrumentBytes + 4 + payloadSize + 4 + 16;
    // The same hex text is expected twice: once as the digest stored in the package and once as
    // the MD5 inspect computes over the payload it extracted; the verdict line depends on the two
    // agreeing.
    const QString md5 = QLatin1String(QtPackage::md5(payload).toHex());
    // "payload: %1 byte" has no final "s", so contains() matches "1 byte" and "70000 bytes" alike.
    const QStringList expected = {
        QStringLiteral("package:      %1 (%2 bytes)")
                .arg(packagePath)
                .arg(QFileInfo(packagePath).size()),
        QStringLiteral("header:       %1 bytes (the uncompressed length it claims)").arg(inner),
        QStringLiteral("real length:  %1 bytes uncompressed, zlib stream complete").arg(inner),
        QLatin1String("instrument:   ") + shown,
        QStringLiteral("payload:      %1 byte").arg(payloadSize),
        QLatin1String("digest:       ") + md5,
        QLatin1String("payload MD5:  ") + md5,
        QStringLiteral("verdict:      the digest matches the payload"),
    };
    // Each line is looked for anywhere in the output, so neither order nor extra lines are
    // checked; a failure prints the missing line above the whole report.
    for (const QString &line : expected)
        QVERIFY2(inspect.out.contains(line), qPrintable(line + QLatin1String("\n") + inspect.out));
}

// Rows pair the bytes of a package with the exit code inspect must give and a phrase its report
// must hold; all rows but the empty one are built from the same 20000-byte payload.
void tst_TavSend::inspectJudgesPackages_data()
{
    QTest::addColumn<QByteArray>("package");
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("says");

    const QString identity = Identity;
    const QByteArray payload = firmwareLike(20000, 6);
    const QByteArray good = QtPackage::make(identity, payload);
    QByteArray understated = good;
    // Lowers the fourth byte of the 4-byte length header by 7, so the header no longer states the
    // real length; inspect must report the difference yet still exit Ok.
    understated[3] = char(understated.at(3) - 7);

    // An empty file cannot even hold the 4-byte length header.
    QTest::newRow("an empty file") << QByteArray() << QStringList() << int(CorruptedData)
                                   << QStringLiteral("within the 4-byte length header");
    // Half of a sound package: the header is whole, but the zlib stream ends early.
    QTest::newRow("a package cut short") << good.left(good.size() / 2) << QStringList()
                                         << int(CorruptedData) << QStringLiteral("ends early");
    // serialise, unlike make, gives the fields uncompressed, so the bytes after the header are not
    // a zlib stream.
    QTest::newRow("uncompressed fields")
            << QtPackage::serialise(identity, payload, QtPackage::md5(payload)) << QStringList()
            << int(CorruptedData) << QStringLiteral("zlib stream is damaged");
    // A well-formed package whose digest is that of the string "other": the result is WrongHash,
    // not CorruptedData.
    QTest::newRow("the digest of other bytes")
            << QtPackage::make(identity, payload, QtPackage::md5("other")) << QStringList()
            << int(WrongHash) << QStringLiteral("does NOT match");
    // The digest given as its 32 hex characters rather than 16 raw bytes; the report names both
    // sizes.
    QTest::newRow("the digest as hex text")
            << QtPackage::make(identity, payload, QtPackage::md5(payload).toHex()) << QStringList()
            << int(WrongHash) << QStringLiteral("32 bytes, not the 16 of MD5");
    QTest::newRow("a header that understates the length is shown, and still sound")
            << understated << QStringList() << int(Ok) << QStringLiteral("differs from the header");
    // "junk" is four bytes, matching the "4 bytes after" the row expects; trailing bytes do not
    // change the exit code.
    QTest::newRow("bytes after the zlib stream are shown, and ignored")
            << good + QByteArray("junk") << QStringList() << int(Ok)
            << QStringLiteral("4 bytes after the zlib stream, ignored by the service");
    // The same package, checked with -i B22, gives WrongInstrument and quotes the identity asked
    // for, line feed included.
    QTest::newRow("checked against another identity")
            << good << QStringList { QStringLiteral("-i"), QStringLiteral("B22") }
            << int(WrongInstrument) << QStringLiteral("names another instrument than \"B22\\n\"");
    // With -i A17 the row expects the package made from Identity to name "A17\n".
    QTest::newRow("checked against its own identity")
            << good << QStringList { QStringLiteral("-i"), QStringLiteral("A17") } << int(Ok)
            << QStringLiteral("and the package names \"A17\\n\"");
}

// Every row writes its bytes to the same file, replacing the one from the row before.
void tst_TavSend::inspectJudgesPackages()
{
    QFETCH(QByteArray, package);
    QFETCH(QStringList, options);
    QFETCH(int, exitCode);
    QFETCH(QString, says);
    const QString path = senderFile(QStringLiteral("suspect.tav"));
    QVERIFY(writeFile(path, package));
    const Run run = runTavSend(QStringList { QStringLiteral("inspect"), path } + options);
    QVERIFY2(run.exitCode == exitCode, qPrintable(run.describe()));
    QVERIFY2(run.out.contains(says), qPrintable(run.out));
    // A CorruptedData verdict must also carry a "problem:" line, which the row phrases alone would
    // not prove.
    if (exitCode == CorruptedData)
        QVERIFY2(run.out.contains(QLatin1String("problem:")), qPrintable(run.out));
}

// Every row must be refused as a usage error; the message column is a phrase that the single error
// line must hold.
void tst_TavSend::usageErrors_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("message");
    const QString payload = senderFile(QStringLiteral("fw.bin"));
    const QString host = QStringLiteral("127.0.0.1");
    // No arguments at all.
    QTest::newRow("no command") << QStringList() << QStringLiteral("no command");
    QTest::newRow("an unknown command")
            << QStringList { QStringLiteral("send") } << QStringLiteral("unknown command");
    // An option no command knows; the message need only name it.
    QTest::newRow("an unknown option")
            << QStringList { QStringLiteral("push"), QStringLiteral("--fast"), payload, host }
            << QStringLiteral("fast");
    QTest::newRow("push without a host")
            << QStringList { QStringLiteral("push"), payload } << QStringLiteral("host");
    // The same host twice would give one instrument two senders.
    QTest::newRow("the same host twice")
            << QStringList { QStringLiteral("push"), payload, host, host }
            << QStringLiteral("given twice");
    QTest::newRow("two hosts that are one address")
            << QStringList { QStringLiteral("push"),
                             payload,
                             host,
                             QStringLiteral("::ffff:127.0.0.1"),
                             QStringLiteral("-i"),
                             QStringLiteral("A17") }
            << QStringLiteral("are the same instrument");
    // Behind one forwarding address two ports may be two instruments, but their statuses could
    // not be told apart.
    QTest::newRow("one address at two ports")
            << QStringList { QStringLiteral("push"),
                             payload,
                             QStringLiteral("127.0.0.1:2001"),
                             QStringLiteral("127.0.0.1:2002"),
                             QStringLiteral("-i"),
                             QStringLiteral("A17") }
            << QStringLiteral("are one address (127.0.0.1), whose statuses could not be told "
                              "apart");
    QTest::newRow("the same host at the same port, once with it given")
            << QStringList { QStringLiteral("push"),
                             payload,
                             host,
                             QStringLiteral("127.0.0.1:24812"),
                             QStringLiteral("-i"),
                             QStringLiteral("A17") }
            << QStringLiteral("are the same instrument");
    // Ports 0 and 65536 lie just outside 1 to 65535, "x" is not a number, "" is empty and "+80"
    // carries a sign; all must give the same message. Row names are built from the port, so each
    // row stays distinct.
    for (const char *port : { "0", "65536", "x", "", "+80" })
        QTest::newRow(qPrintable(QLatin1String("HOST:PORT with the port \"") + QLatin1String(port)
                                 + QLatin1Char('"')))
                << QStringList { QStringLiteral("push"), payload,
                                 QLatin1String("10.0.0.17:") + QLatin1String(port) }
                << QStringLiteral("the port must be a number from 1 to 65535");
    // Brackets are only for an IPv6 address; an IPv4 address inside them is refused.
    QTest::newRow("brackets around no IPv6 address")
            << QStringList { QStringLiteral("push"), payload, QStringLiteral("[10.0.0.17]:2000") }
            << QStringLiteral("brackets hold an IPv6 address");
    // push knows only text and json; a later row shows that hosts is refused on push as well.
    QTest::newRow("--format of no kind")
            << QStringList { QStringLiteral("push"), payload, host, QStringLiteral("--format"),
                             QStringLiteral("xml") }
            << QStringLiteral("--format must be text or json, not \"xml\"");
    // --no-instrument together with -i; the message lists all four identity options, of which only
    // one may be given.
    QTest::newRow("--no-instrument with --instrument")
            << QStringList { QStringLiteral("push"),
                             payload,
                             host,
                             QStringLiteral("-i"),
                             QStringLiteral("A17"),
                             QStringLiteral("--no-instrument") }
            << QStringLiteral("give only one of --instrument, --instrument-exact, "
                              "--instrument-file and --no-instrument");
    // Each command takes its own options; one of another command is said, not ignored.
    QTest::newRow("--hosts on pack")
            << QStringList { QStringLiteral("pack"), payload, QStringLiteral("out"),
                             QStringLiteral("--hosts"), payload }
            << QStringLiteral("--hosts applies only to push");
    // --trusted belongs to inspect; given to push it is named in an error, not ignored.
    QTest::newRow("--trusted on push") << QStringList { QStringLiteral("push"), payload, host,
                                                        QStringLiteral("--trusted"), payload }
                                       << QStringLiteral("--trusted applies only to inspect");
    // Qt's parser can offer --help-all; tavSend must not, and calls it an unknown option in Qt's
    // own wording.
    QTest::newRow("--help-all, Qt's own, is no option of tavSend")
            << QStringList { QStringLiteral("push"), QStringLiteral("--help-all") }
            << QStringLiteral("Unknown option 'help-all'");
    // help followed by a command that does not exist.
    QTest::newRow("help on a command that is none")
            << QStringList { QStringLiteral("help"), QStringLiteral("send") }
            << QStringLiteral("unknown command \"send\"");
    // A passphrase file only has a use together with a key.
    QTest::newRow("--passphrase-file without a key")
            << QStringList { QStringLiteral("pack"), payload, QStringLiteral("out"),
                             QStringLiteral("--passphrase-file"), payload }
            << QStringLiteral("give --key FILE too");
    // --public combined with --no-passphrase, which concerns making a new key.
    QTest::newRow("keygen --public with --no-passphrase")
            << QStringList { QStringLiteral("keygen"), QStringLiteral("--public"),
                             QStringLiteral("--no-passphrase"), payload }
            << QStringLiteral("--no-passphrase applies to a new key, not to --public");
    // --package sends a finished package, so wrapping it does not apply.
    QTest::newRow("--wrap-package with --package")
            << QStringList { QStringLiteral("push"), QStringLiteral("--package"), payload, host,
                             QStringLiteral("--wrap-package") }
            << QStringLiteral("--wrap-package does not apply");
    // -i and --instrument-exact together are refused even when they give the same value.
    QTest::newRow("two instrument options") << QStringList { QStringLiteral("push"),
                                                             payload,
                                                             host,
                                                             QStringLiteral("-i"),
                                                             QStringLiteral("A17"),
                                                             QStringLiteral("--instrument-exact"),
                                                             QStringLiteral("A17") }
                                            << QStringLiteral("only one of");
    // Levels 10 and -1 and the word "fast"; only the start of the message is checked.
    for (const char *level : { "10", "-1", "fast" })
        QTest::newRow(qPrintable(QLatin1String("--level ") + QLatin1String(level)))
                << QStringList { QStringLiteral("pack"), payload, QStringLiteral("out"),
                                 QStringLiteral("--level"), QLatin1String(level) }
                << QStringLiteral("--level must be");
    // 0, 257 and "all" for --jobs; only the start of the message is checked.
    for (const char *jobs : { "0", "257", "all" })
        QTest::newRow(qPrintable(QLatin1String("--jobs ") + QLatin1String(jobs)))
                << QStringList { QStringLiteral("pack"), payload, QStringLiteral("out"),
                                 QStringLiteral("--jobs"), QLatin1String(jobs) }
                << QStringLiteral("--jobs must be");
    // --jobs concerns compression, which --package never does.
    QTest::newRow("--package with --jobs")
            << QStringList { QStringLiteral("push"),   QStringLiteral("--package"), payload, host,
                             QStringLiteral("--jobs"), QStringLiteral("2") }
            << QStringLiteral("--package sends a finished package as it is: --jobs does not apply");
    // Zero and a word for --parallel.
    for (const char *parallel : { "0", "many" })
        QTest::newRow(qPrintable(QLatin1String("--parallel ") + QLatin1String(parallel)))
                << QStringList { QStringLiteral("push"), payload, host,
                                 QStringLiteral("--parallel"), QLatin1String(parallel) }
                << QStringLiteral("--parallel must be");
    // Above a day; the larger ones once overflowed the timer into no timeout, or into one of
    // under a second.
    for (const char *timeout : { "0", "86401", "2147484", "4294968", "99999999999" })
        QTest::newRow(qPrintable(QLatin1String("--timeout ") + QLatin1String(timeout)))
                << QStringList { QStringLiteral("push"), payload, host, QStringLiteral("--timeout"),
                                 QLatin1String(timeout) }
                << QStringLiteral("--timeout must be a whole number of seconds from 1 to %1")
                           .arg(Tav::SenderTiming::MaxTimeout.count());
    // --package with -i: a finished package already names its instrument.
    QTest::newRow("--package with an instrument option")
            << QStringList { QStringLiteral("push"), QStringLiteral("--package"), payload, host,
                             QStringLiteral("-i"),   QStringLiteral("A17") }
            << QStringLiteral("--package");
    // pack needs both a payload and an output.
    QTest::newRow("pack without an output file")
            << QStringList { QStringLiteral("pack"), payload } << QStringLiteral("pack needs");
    // QString() passes an empty argument, which must be refused as an empty host, not skipped.
    QTest::newRow("an empty host name")
            << QStringList { QStringLiteral("push"), payload, host, QString() }
            << QStringLiteral("a host is empty");
    // Each option gets two valid values, so the repetition is the only thing wrong; the row name
    // and message are built from the option.
    for (const char *option : { "--level", "--jobs", "--timeout", "--parallel" })
        QTest::newRow(qPrintable(QLatin1String(option) + QLatin1String(" given twice")))
                << QStringList { QStringLiteral("push"),
                                 payload,
                                 host,
                                 QLatin1String(option),
                                 QStringLiteral("2"),
                                 QLatin1String(option),
                                 QStringLiteral("3") }
                << QLatin1String(option) + QLatin1String(" given more than once");
    // A link-local address needs a zone to say which link it is on.
    QTest::newRow("a link-local address without its zone names no link")
            << QStringList { QStringLiteral("push"), payload, QStringLiteral("fe80::1") }
            << QStringLiteral("give it as in fe80::1%eth0");
    // A zone that names no network interface of the machine running the test.
    QTest::newRow("a zone that is no interface of this machine")
            << QStringList { QStringLiteral("push"), payload, QStringLiteral("fe80::1%nosuch0") }
            << QStringLiteral("this machine has no network interface nosuch0");
    // discover takes no positional arguments.
    QTest::newRow("discover with a host") << QStringList { QStringLiteral("discover"), host }
                                          << QStringLiteral("discover takes no arguments");
    // An option of push is named on discover, as between the other commands.
    QTest::newRow("discover with an option of push")
            << QStringList { QStringLiteral("discover"), QStringLiteral("--parallel"),
                             QStringLiteral("2") }
            << QStringLiteral("--parallel applies only to push");
    // hosts is a format only discover prints; push must refuse it with push's own list of formats.
    QTest::newRow("push --format hosts, which only discover prints")
            << QStringList { QStringLiteral("push"),
                             payload,
                             host,
                             QStringLiteral("-i"),
                             QStringLiteral("A17"),
                             QStringLiteral("--format"),
                             QStringLiteral("hosts") }
            << QStringLiteral("--format must be text or json, not \"hosts\"");
    // discover lists three formats, so its message differs from push's.
    QTest::newRow("discover --format of no kind")
            << QStringList { QStringLiteral("discover"), QStringLiteral("--format"),
                             QStringLiteral("xml") }
            << QStringLiteral("--format must be text, json or hosts, not \"xml\"");
    // discover's --timeout is checked just as push's is.
    QTest::newRow("discover --timeout 0")
            << QStringList { QStringLiteral("discover"), QStringLiteral("--timeout"),
                             QStringLiteral("0") }
            << QStringLiteral("--timeout must be");
    // -i appends a line feed, so a value that already holds one before its end could never match;
    // the message points to --instrument-exact.
    QTest::newRow("--instrument with a line feed before its end can never match")
            << QStringList { QStringLiteral("pack"), payload, QStringLiteral("out"),
                             QStringLiteral("-i"), QStringLiteral("A17\nB22") }
            << QStringLiteral("use --instrument-exact");
}

// Checks the exit code, the "tavSend: " prefix, the row's phrase, exactly one line on standard
// error and nothing on standard output.
void tst_TavSend::usageErrors()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, message);
    // The payload exists, so that only the command line can be at fault.
    QVERIFY(writeFile(senderFile(QStringLiteral("fw.bin")), "firmware"));
    const Run run = runTavSend(arguments);
    QVERIFY2(run.exitCode == UsageError, qPrintable(run.describe()));
    QVERIFY2(run.err.startsWith(QLatin1String("tavSend: ")), qPrintable(run.err));
    QVERIFY2(run.err.contains(message), qPrintable(run.err));
    // One line feed in all: the error is a single line, with no usage text after it.
    QCOMPARE(run.err.count(QLatin1Char('\n')), 1);
    QVERIFY2(run.out.isEmpty(), qPrintable(run.out));
}

// Each row must end with LocalError and one line. The test function builds the files the rows
// name: a FIFO, a character device node, links to the device, to a plain file and to nothing, a
// hard link to the payload and a sparse 3 GiB file.
void tst_TavSend::localErrors_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("message");
    // missing.bin is never created, so it stays absent in every row.
    const QString missing = senderFile(QStringLiteral("missing.bin"));
    const QString payload = senderFile(QStringLiteral("fw.bin"));
    QTest::newRow("push: payload file missing")
            << QStringList { QStringLiteral("push"), missing, QStringLiteral("127.0.0.1"),
                             QStringLiteral("-i"), QStringLiteral("A17") }
            << QStringLiteral("No such file");
    QTest::newRow("push: package file missing")
            << QStringList { QStringLiteral("push"), QStringLiteral("--package"), missing,
                             QStringLiteral("127.0.0.1") }
            << QStringLiteral("No such file");
    QTest::newRow("pack: identity file missing")
            << QStringList { QStringLiteral("pack"), payload, senderFile(QStringLiteral("out")),
                             QStringLiteral("--instrument-file"), missing }
            << QStringLiteral("identity file");
    // SenderDir is a folder, passed where the payload belongs.
    QTest::newRow("pack: the payload is a folder")
            << QStringList { QStringLiteral("pack"), SenderDir, senderFile(QStringLiteral("out")) }
            << QStringLiteral("not a regular file");
    // A FIFO has no size to check in advance; push refuses it as not a regular file.
    QTest::newRow("push: the payload is a FIFO, whose size is unknown")
            << QStringList { QStringLiteral("push"), senderFile(QStringLiteral("fifo")),
                             QStringLiteral("127.0.0.1"), QStringLiteral("-i"),
                             QStringLiteral("A17") }
            << QStringLiteral("not a regular file");
    QTest::newRow("push: the package file is a FIFO")
            << QStringList { QStringLiteral("push"), QStringLiteral("--package"),
                             senderFile(QStringLiteral("fifo")), QStringLiteral("127.0.0.1") }
            << QStringLiteral("not a regular file");
    // The folders above the output name do not exist, so the package cannot be written.
    QTest::newRow("pack: output folder missing")
            << QStringList { QStringLiteral("pack"), payload,
                             senderFile(QStringLiteral("no/such/dir/out")) }
            << QStringLiteral("cannot write");
    // The output is replaced whole, by a rename: only a regular file or a new name may go.
    const QString notRegular = QStringLiteral("is not a regular file: pack writes a regular file");
    // A rename onto a FIFO or device node would put a regular file in its place; pack refuses
    // instead, and the test function checks afterwards that each node is still of its kind.
    QTest::newRow("pack: onto a FIFO")
            << QStringList { QStringLiteral("pack"), payload, senderFile(QStringLiteral("fifo")) }
            << notRegular;
    QTest::newRow("pack: onto a device node")
            << QStringList { QStringLiteral("pack"), payload, senderFile(QStringLiteral("device")) }
            << notRegular;
    // The link leads to the device node and must be refused as the node itself is.
    QTest::newRow("pack: onto a symbolic link to a device node")
            << QStringList { QStringLiteral("pack"), payload,
                             senderFile(QStringLiteral("link-to-device")) }
            << notRegular;
    // In a shared folder, another user's link to a file of ours, or to where one could be.
    const QString link = QStringLiteral("is a symbolic link: give the real path");
    // A link to a plain file: writing through it would change that file, whose content the test
    // function checks afterwards.
    QTest::newRow("pack: onto a symbolic link to another file")
            << QStringList { QStringLiteral("pack"), payload,
                             senderFile(QStringLiteral("link-to-victim")) }
            << link;
    // A link to a path that does not exist: writing through it would create that file, which the
    // test function checks never appears.
    QTest::newRow("pack: onto a symbolic link to nothing yet")
            << QStringList { QStringLiteral("pack"), payload,
                             senderFile(QStringLiteral("link-to-nowhere")) }
            << link;
    // Files that are not files: read as the service reads them, or not at all.
    for (const char *notAFile : { "fifo", "/dev/zero" }) {
        // Names starting with "/" are used as they are, others become files in the sender folder:
        // "fifo" is the FIFO built by the test function, "/dev/zero" a device whose reads never
        // end.
        const QString path = QLatin1Char('/') == QLatin1Char(notAFile[0])
                ? QLatin1String(notAFile)
                : senderFile(QLatin1String(notAFile));
        const QString name = QLatin1String(notAFile);
        // The identity file, the key and the file to inspect each refuse anything but a regular
        // file, naming the path they could not read.
        QTest::newRow(qPrintable(QLatin1String("pack: --instrument-file on ") + name))
                << QStringList { QStringLiteral("pack"), payload, senderFile(QStringLiteral("out")),
                                 QStringLiteral("--instrument-file"), path }
                << QLatin1String("cannot read the identity file ") + path
                        + QLatin1String(": not a regular file");
        QTest::newRow(qPrintable(QLatin1String("pack: --key on ") + name))
                << QStringList { QStringLiteral("pack"), payload, senderFile(QStringLiteral("out")),
                                 QStringLiteral("--key"), path }
                << QLatin1String("cannot read the key ") + path
                        + QLatin1String(": not a regular file");
        QTest::newRow(qPrintable(QLatin1String("inspect on ") + name))
                << QStringList { QStringLiteral("inspect"), path }
                << QLatin1String("cannot read ") + path + QLatin1String(": not a regular file");
    }
    // Output and payload are the same path.
    QTest::newRow("pack: onto the payload itself")
            << QStringList { QStringLiteral("pack"), payload, payload }
            << QStringLiteral("is the payload itself");
    // The hard link is another name for the payload's own file, so comparing path names alone
    // would not catch it; the row expects it caught.
    QTest::newRow("pack: onto a hard link to the payload")
            << QStringList { QStringLiteral("pack"), payload,
                             senderFile(QStringLiteral("hard-link")) }
            << QStringLiteral("is the payload itself");
    // A sparse file: refused on its size, before a byte of it is read or sent (no service runs
    // here, so a push that connected would end as refused instead).
    // The limit of the tavSend under test, which may be built for a 32-bit target: Qt's array
    // header, sizeof(QArrayData), is 24 bytes on 64 bits and 16 on 32.
    const qint64 arrayHeader = UnderTest::pointerSize() == 8 ? 24 : 16;
    // The limit follows the array header of the binary under test. On 64 bits: 2147483647 - 24 - 1
    // = 2147483622 bytes; on 32 bits: 2147483647 - 16 - 1 = 2147483630. The 3 GiB file, 3221225472
    // bytes, exceeds either.
    const QString limit = QStringLiteral("the service takes at most %1 bytes uncompressed")
                                  .arg(qint64(std::numeric_limits<int>::max()) - arrayHeader - 1);
    QTest::newRow("pack: a 3 GiB payload, more than the service takes")
            << QStringList { QStringLiteral("pack"), senderFile(QStringLiteral("3GiB.bin")),
                             senderFile(QStringLiteral("out")) }
            << limit;
    // push must refuse the same file on its size, as pack does.
    QTest::newRow("push: a 3 GiB payload, more than the service takes")
            << QStringList { QStringLiteral("push"), senderFile(QStringLiteral("3GiB.bin")),
                             QStringLiteral("127.0.0.1"), QStringLiteral("-i"),
                             QStringLiteral("A17") }
            << limit;
}

// Builds every node any row may name, runs that row's command, then checks the error and that none
// of the nodes or files was changed.
void tst_TavSend::localErrors()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, message);
    const QString payload = senderFile(QStringLiteral("fw.bin"));
    // Rewritten in every row; its content is compared with "firmware" after the run.
    QVERIFY(writeFile(payload, "firmware"));
    const QByteArray fifo = QFile::encodeName(senderFile(QStringLiteral("fifo")));
    // EEXIST is accepted because the nodes are left in place between rows.
    QVERIFY(::mkfifo(fifo.constData(), 0600) == 0 || errno == EEXIST);
    // /mnt is mounted nodev: the node cannot even be opened, but it is one.
    const QByteArray device = QFile::encodeName(senderFile(QStringLiteral("device")));
    // As with the FIFO, a node left by an earlier row is accepted.
    QVERIFY(::mknod(device.constData(), S_IFCHR | 0600, makedev(1, 3)) == 0 || errno == EEXIST);
    // QFile::link fails when the name already exists; the link from an earlier row then stays,
    // pointing at the same device.
    QFile::link(QString::fromLocal8Bit(device), senderFile(QStringLiteral("link-to-device")));
    const QByteArray hardLink = QFile::encodeName(senderFile(QStringLiteral("hard-link")));
    // The hard link shares the payload's file, so the payload rewritten above shows through it
    // too.
    QVERIFY(::link(QFile::encodeName(payload).constData(), hardLink.constData()) == 0
            || errno == EEXIST);
    const QString large = senderFile(QStringLiteral("3GiB.bin"));
    // Resizing an empty file sets its size to 3 << 30 = 3221225472 bytes without writing them.
    QVERIFY(writeFile(large, QByteArray()) && QFile::resize(large, qint64(3) << 30));
    const QString victim = senderFile(QStringLiteral("victim"));
    QVERIFY(writeFile(victim, "another user's file"));
    QFile::link(victim, senderFile(QStringLiteral("link-to-victim")));
    const QString nowhere = senderFile(QStringLiteral("nowhere"));
    // Removed so the link below points to nothing; the last check proves it is still absent after
    // the run.
    QFile::remove(nowhere);
    QFile::link(nowhere, senderFile(QStringLiteral("link-to-nowhere")));

    const Run run = runTavSend(arguments, 10000);
    QVERIFY2(run.exitCode == LocalError, qPrintable(run.describe()));
    QVERIFY2(run.err.startsWith(QLatin1String("tavSend: ")), qPrintable(run.err));
    QVERIFY2(run.err.contains(message), qPrintable(run.err));
    QCOMPARE(run.err.count(QLatin1Char('\n')), 1);
    // No row may leave a package at the out path, even a partial one.
    QVERIFY2(!QFileInfo::exists(senderFile(QStringLiteral("out"))), "a package was left behind");
    // Nothing touched.
    QCOMPARE(readFile(payload), QByteArray("firmware"));
    struct stat node
    {
    };
    // The FIFO and the device must still be of their kind: a rename onto them would have made them
    // regular files.
    QVERIFY(::stat(fifo.constData(), &node) == 0 && S_ISFIFO(node.st_mode));
    QVERIFY(::stat(device.constData(), &node) == 0 && S_ISCHR(node.st_mode));
    QVERIFY(QFileInfo(senderFile(QStringLiteral("link-to-device"))).isSymLink());
    QCOMPARE(readFile(victim), QByteArray("another user's file"));
    // Had pack written through the dangling link, this file would now exist.
    QVERIFY2(!QFileInfo::exists(nowhere), "pack wrote through a dangling link");
}

// Rows give the hosts file content (empty for no file at all), the arguments, the exit code and
// the exact message after "tavSend: ".
void tst_TavSend::hostsFileErrors_data()
{
    QTest::addColumn<QByteArray>("hosts");
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("message");
    const QString file = senderFile(QStringLiteral("hosts"));
    const QString payload = senderFile(QStringLiteral("fw.bin"));
    const QStringList push { QStringLiteral("push"),    payload,
                             QStringLiteral("--hosts"), file,
                             QStringLiteral("-i"),      QStringLiteral("A17") };
    QTest::newRow("a line whose host is none")
            << QByteArray("# first the good one\n10.0.0.17 A17\n  10.0.0.18:0  B22\n") << push
            << int(UsageError)
            << file
                    + QLatin1String(":3: host 10.0.0.18:0: the port must be a number from 1 to "
                                    "65535, not \"0\"");
    QTest::newRow("a host given on the command line too")
            << QByteArray("10.0.0.17\n") << push + QStringList { QStringLiteral("10.0.0.17") }
            << int(UsageError)
            << file
                    + QLatin1String(":1: host 10.0.0.17 is given twice; an instrument takes one "
                                    "sender at a time");
    // A hosts line with an identity conflicts with --package, whose package already carries one.
    QTest::newRow("an identity for a package made before")
            << QByteArray("10.0.0.17 A17\n")
            << QStringList { QStringLiteral("push"), QStringLiteral("--package"), payload,
                             QStringLiteral("--hosts"), file }
            << int(UsageError)
            << file
                    + QLatin1String(":1: an identity for 10.0.0.17, but --package sends a "
                                    "finished package as it is");
    // Comments and blank lines only, including a "#" after leading spaces.
    QTest::newRow("comments only")
            << QByteArray("# none yet\n\n   # really\n") << push << int(UsageError)
            << QLatin1String("the hosts file ") + file + QLatin1String(" names no host");
    // Empty content means the file is not written at all, so it is missing: a LocalError, not a
    // usage error. The table therefore cannot express an empty file that exists.
    QTest::newRow("no such file") << QByteArray() << push << int(LocalError)
                                  << QLatin1String("cannot read the hosts file ") + file
                    + QLatin1String(": No such file or directory");
    // "-": the hosts come from standard input (here, redirected from the file).
    const QStringList fromInput { QStringLiteral("push"),    payload,
                                  QStringLiteral("--hosts"), QStringLiteral("-"),
                                  QStringLiteral("-i"),      QStringLiteral("A17") };
    // With "-" the messages name "standard input" in place of a path, with line numbers counted as
    // in a file.
    QTest::newRow("standard input: its line named")
            << QByteArray("10.0.0.17 A17\n10.0.0.17\n") << fromInput << int(UsageError)
            << QStringLiteral("standard input:2: host 10.0.0.17 is given twice; an instrument "
                              "takes one sender at a time");
    QTest::newRow("standard input without a host")
            << QByteArray("# none\n") << fromInput << int(UsageError)
            << QStringLiteral("the hosts file standard input names no host");
}

// The hosts file is removed first, so a row that expects it missing never sees the file of an
// earlier row.
void tst_TavSend::hostsFileErrors()
{
    QFETCH(QByteArray, hosts);
    QFETCH(QStringList, arguments);
    QFETCH(int, exitCode);
    QFETCH(QString, message);
    QVERIFY(writeFile(senderFile(QStringLiteral("fw.bin")), "firmware"));
    QFile::remove(senderFile(QStringLiteral("hosts")));
    if (!hosts.isEmpty())
        QVERIFY(writeFile(senderFile(QStringLiteral("hosts")), hosts));
    Run run;
    // "-" makes tavSend read the hosts from standard input, fed here from the file written above.
    // tavSendCommand yields the program first and any arguments it needs ahead of the row's own.
    if (arguments.contains(QLatin1String("-"))) {
        QProcess process;
        process.setStandardInputFile(senderFile(QStringLiteral("hosts")));
        QStringList command = tavSendCommand();
        const QString program = command.takeFirst();
        run = runToolIn(process, program, command + arguments, 60000,
                        QProcessEnvironment::systemEnvironment());
    } else {
        run = runTavSend(arguments);
    }
    QVERIFY2(run.exitCode == exitCode, qPrintable(run.describe()));
    // The whole of standard error is compared, so the message must be exact and end after one
    // line.
    QCOMPARE(run.err, QLatin1String("tavSend: ") + message + QLatin1Char('\n'));
    QVERIFY2(run.out.isEmpty(), qPrintable(run.out));
}

// Rows send pack's standard output to a pipe read by the test, to /dev/null, or to /dev/full,
// where every write fails with ENOSPC.
void tst_TavSend::packToStandardOutput_data()
{
    QTest::addColumn<QString>("output");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("says");
    // Neither has a size to read back: the count is of the bytes written.
    QTest::newRow("a pipe") << QString() << int(Ok) << QString();
    QTest::newRow("/dev/null") << QStringLiteral("/dev/null") << int(Ok) << QString();
    QTest::newRow("/dev/full fails, nothing claimed")
            << QStringLiteral("/dev/full") << int(LocalError)
            << QStringLiteral("No space left on device");
}

// Packs the same payload twice, to a file and to "-", and expects the bytes on standard output to
// equal the file and the size line to give the file's size.
void tst_TavSend::packToStandardOutput()
{
    QFETCH(QString, output);
    QFETCH(int, exitCode);
    QFETCH(QString, says);
    const QString payload = senderFile(QStringLiteral("fw.bin"));
    QVERIFY(writeFile(payload, firmwareLike(300 * 1024, 12)));
    const QString reference = senderFile(QStringLiteral("reference.tav"));
    const Run toFile = runTavSend({ QStringLiteral("pack"), payload, reference });
    QVERIFY2(toFile.exitCode == Ok, qPrintable(toFile.describe()));
    const QByteArray package = readFile(reference);

    QProcess process;
    if (!output.isEmpty())
        process.setStandardOutputFile(output);
    startTavSend(process, { QStringLiteral("pack"), payload, QStringLiteral("-") });
    QByteArray out;
    // Standard output is drained while waiting, so a package larger than the pipe's buffer cannot
    // stall pack before it exits.
    QVERIFY(QTest::qWaitFor(
            [&] {
                out += process.readAllStandardOutput();
                return process.state() == QProcess::NotRunning;
            },
            30000));
    // Reads what arrived between the last poll and the exit.
    out += process.readAllStandardOutput();
    const QString err = QString::fromLocal8Bit(process.readAllStandardError());
    QVERIFY2(process.exitCode() == exitCode, qPrintable(err));
    QCOMPARE(err.count(QLatin1Char('\n')), 1);
    // A failed write must be named, and no "package of" line may claim that bytes were written.
    if (exitCode != Ok) {
        QVERIFY2(err.contains(says), qPrintable(err));
        QVERIFY2(!err.contains(QLatin1String("package of")), qPrintable(err));
        return;
    }
    // The size line counts the bytes written, which must equal the size of the package pack wrote
    // to a file from the same payload.
    QVERIFY2(err.startsWith(QStringLiteral("standard output: package of %1 bytes (payload")
                                    .arg(package.size())),
             qPrintable(err));
    // Only the pipe gives the test the bytes themselves to compare.
    if (output.isEmpty())
        QCOMPARE(out, package);
}

// Rows that must each fail inside the small folder: pack, pack with a key, and sign of a package
// already there.
void tst_TavSend::fullDiskIsNamed_data()
{
    QTest::addColumn<QStringList>("arguments");
    const QString payload = senderFile(QStringLiteral("big.bin"));
    const QString package = senderFile(QStringLiteral("small/fw.tav"));
    const QString key = senderFile(QStringLiteral("key"));
    QTest::newRow("pack") << QStringList { QStringLiteral("pack"), payload, package };
    QTest::newRow("pack, signed") << QStringList { QStringLiteral("pack"), payload, package,
                                                   QStringLiteral("--key"), key };
    QTest::newRow("sign in place")
            << QStringList { QStringLiteral("sign"), package, QStringLiteral("--key"), key };
}

// Mounts a 256 KiB tmpfs at the small folder, makes a key outside it and writes a 1 MiB random
// payload; whatever the row writes into the folder must fail, naming "No space left on device" on
// one line.
void tst_TavSend::fullDiskIsNamed()
{
    QFETCH(QStringList, arguments);
    // A folder of 256 KiB: the package of an incompressible MiB cannot fit.
    const QString small = senderFile(QStringLiteral("small"));
    QVERIFY(QDir().mkpath(small));
    // Mounting needs the rights the sandbox gives; if it fails the test stops before anything is
    // mounted.
    QVERIFY(QProcess::execute(QStringLiteral("mount"),
                              { QStringLiteral("-t"), QStringLiteral("tmpfs"), QStringLiteral("-o"),
                                QStringLiteral("size=256k"), QStringLiteral("tmpfs"), small })
            == 0);
    const QString key = senderFile(QStringLiteral("key"));
    // Both the key and its .pub are removed, so keygen starts with neither name taken.
    QFile::remove(key);
    QFile::remove(key + QLatin1String(".pub"));
    const Run keygen
            = runTavSend({ QStringLiteral("keygen"), key, QStringLiteral("--no-passphrase") });
    QVERIFY2(keygen.exitCode == Ok, qPrintable(keygen.describe()));
    // Random bytes do not compress, so their package stays over 1 MiB and cannot fit in 256 KiB.
    QVERIFY(writeFile(senderFile(QStringLiteral("big.bin")),
                      QtPackage::randomBytes(1024 * 1024, 17)));
    // For sign: a package that fills the folder but for a few bytes.
    const QByteArray package = QtPackage::make(Identity, QtPackage::randomBytes(200 * 1024, 18));
    // Only sign needs a package in the folder beforehand; the pack rows start with it empty.
    const bool signs = arguments.first() == QLatin1String("sign");
    if (signs)
        QVERIFY(writeFile(senderFile(QStringLiteral("small/fw.tav")), package));

    const Run run = runTavSend(arguments);
    // Unmounted before the checks, so a failing check below still leaves no mount behind; the
    // result of umount is not checked.
    QProcess::execute(QStringLiteral("umount"), { small });
    QVERIFY2(run.exitCode == LocalError, qPrintable(run.describe()));
    QVERIFY2(run.err.contains(QLatin1String("No space left on device")), qPrintable(run.err));
    QCOMPARE(run.err.count(QLatin1Char('\n')), 1);
}

// The same escaped name is tried for a package that exists and for one that does not.
void tst_TavSend::inspectShowsNamesEscaped_data()
{
    QTest::addColumn<bool>("exists");
    QTest::newRow("a package whose name would clear the screen") << true;
    QTest::newRow("a missing file of that name") << false;
}

void tst_TavSend::inspectShowsNamesEscaped()
{
    QFETCH(bool, exists);
    // The name holds ESC and BEL control characters, which printed raw would act on a terminal.
    const QString path = senderFile(QStringLiteral("fw\x1b[2J\x1b]0;title\a.tav"));
    QFile::remove(path);
    if (exists)
        QVERIFY(writeFile(path, QtPackage::make(Identity, "payload")));
    const Run run = runTavSend({ QStringLiteral("inspect"), path });
    // A missing file is a LocalError, so its name appears in the error line instead of the report.
    QVERIFY2(run.exitCode == (exists ? Ok : LocalError), qPrintable(run.describe()));
    const QString shown = exists ? run.out : run.err;
    // The control characters must appear as \x1b and \x07 in the shown path; the two checks below
    // also rule out a raw ESC or BEL anywhere in either output.
    QVERIFY2(shown.contains(senderFile(QStringLiteral("fw\\x1b[2J\\x1b]0;title\\x07.tav"))),
             qPrintable(shown));
    const QString everything = run.out + run.err;
    QVERIFY2(!everything.contains(QLatin1Char('\x1b')), "a raw escape sequence");
    QVERIFY2(!everything.contains(QLatin1Char('\a')), "a raw bell");
}

void tst_TavSend::inspectStopsAtTheVerdict()
{
    // A file of 64 GiB that is no package from its first bytes (sparse: it takes no space).
    // Read to its end it would take minutes.
    const QString path = senderFile(QStringLiteral("huge.tav"));
    // Writes 20 bytes and then grows the file to 64 << 30 = 68719476736 bytes without writing
    // them.
    QVERIFY(writeFile(path, QByteArray("\0\0\0\x10not zlib at all", 20)));
    QVERIFY(QFile::resize(path, qint64(64) << 30));
    // The run must end by itself; reading the whole file would take far longer than this test
    // waits.
    const Run run = runTavSend({ QStringLiteral("inspect"), path }, 20000);
    QVERIFY2(run.finished, "inspect read on after the verdict was known");
    QVERIFY2(run.exitCode == CorruptedData, qPrintable(run.describe()));
    // The size in the report, 68719476736 bytes, comes from the file itself, not from reading it
    // through.
    QVERIFY2(run.out.contains(QStringLiteral("(%1 bytes)").arg(qint64(64) << 30)),
             qPrintable(run.out));
    // Reached only when every check passed; a failed check returns early and leaves the sparse
    // file behind.
    QFile::remove(path);
}

// Checks that --help holds each listed command form, option, variable and phrase, documents every
// exit code, and that --version starts with the program's name.
void tst_TavSend::helpAndVersion()
{
    const Run help = runTavSend({ QStringLiteral("--help") });
    QVERIFY2(help.exitCode == Ok, qPrintable(help.describe()));
    // "only\none tavSend..." holds a line feed, so the help must break that sentence at exactly
    // that point.
    for (const char *text : { "push PAYLOAD HOST",
                              "push --hosts FILE PAYLOAD",
                              "HOST:PORT ([IPv6]:PORT)",
                              "--hosts <FILE>",
                              "--format <text|json|hosts>",
                              "--quiet",
                              "--no-instrument",
                              "--wrap-package",
                              "--passphrase-file",
                              "TAVSEND_PASSPHRASE",
                              "--no-passphrase",
                              "keygen --public NAME",
                              "help [COMMAND]",
                              "HOST, EXIT, RESULT",
                              "JSON Lines",
                              "only\none tavSend at a time can listen there",
                              "--package",
                              "pack PAYLOAD OUTPUT",
                              "inspect FILE",
                              "--instrument-exact",
                              "--instrument-file",
                              "--level",
                              "--jobs",
                              "--parallel",
                              "--timeout",
                              "an empty field",
                              "line feed",
                              "another push may be running",
                              Tav::Status::WrongInstrument,
                              "highest",
                              "took no byte for --timeout seconds",
                              "before it had the whole",
                              "owner, group and mode kept",
                              "links to it keep the old bytes",
                              "discover",
                              "nss-mdns" })
        QVERIFY2(help.out.contains(QLatin1String(text)), text);
    // The timeout's upper bound is printed from the same constant the usage check uses.
    QVERIFY2(help.out.contains(
                     QStringLiteral("at most %1").arg(Tav::SenderTiming::MaxTimeout.count())),
             qPrintable(help.out));
    // Every exit code from 0 to CannotBrowse must begin a help line, right-aligned in two places
    // after two spaces: 3 is looked for as "\n   3  ", 10 as "\n  10  ". The loop takes the codes
    // to run without gaps.
    for (int code = 0; code <= CannotBrowse; ++code)
        QVERIFY2(help.out.contains(QStringLiteral("\n  %1  ").arg(code, 2)),
                 qPrintable(QStringLiteral("exit code %1 undocumented").arg(code)));

    const Run version = runTavSend({ QStringLiteral("--version") });
    QVERIFY2(version.exitCode == Ok, qPrintable(version.describe()));
    QVERIFY2(version.out.startsWith(QLatin1String("tavSend ")), qPrintable(version.out));
}

// Rows feed inspect's standard input either from a pack running beside it or from bytes the test
// writes.
void tst_TavSend::inspectFromStandardInput_data()
{
    QTest::addColumn<bool>("fromPack");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("says");
    QTest::newRow("a package piped from pack -")
            << true << QByteArray() << int(Ok)
            << QStringLiteral("verdict:      the digest matches the payload");
    QTest::newRow("bytes that are no package")
            << false << QByteArray("not a package at all") << int(CorruptedData)
            << QStringLiteral("the service would answer \"Corrupted data!\"");
}

void tst_TavSend::inspectFromStandardInput()
{
    QFETCH(bool, fromPack);
    QFETCH(QByteArray, bytes);
    QFETCH(int, exitCode);
    QFETCH(QString, says);
    const QByteArray payload = firmwareLike(700 * 1024, 14);
    QVERIFY(writeFile(senderFile(QStringLiteral("fw.bin")), payload));

    QProcess pack;
    QProcess inspect;
    if (fromPack) {
        // Set before either process starts, so pack's standard output goes straight into inspect's
        // standard input.
        pack.setStandardOutputProcess(&inspect);
        startTavSend(pack,
                     { QStringLiteral("pack"), senderFile(QStringLiteral("fw.bin")),
                       QStringLiteral("-"), QStringLiteral("-i"), QStringLiteral("A17") });
    }
    startTavSend(inspect,
                 { QStringLiteral("inspect"), QStringLiteral("-"), QStringLiteral("-i"),
                   QStringLiteral("A17") });
    // Only inspect's start is awaited here; pack is judged by its exit below.
    QVERIFY(inspect.waitForStarted(10000));
    if (!fromPack) {
        // Closing the write channel gives inspect the end of its input, without which it would
        // wait for more.
        inspect.write(bytes);
        inspect.closeWriteChannel();
    }
    QVERIFY(QTest::qWaitFor([&] { return inspect.state() == QProcess::NotRunning; }, 30000));
    const QString out = QString::fromLocal8Bit(inspect.readAllStandardOutput());
    const QString err = QString::fromLocal8Bit(inspect.readAllStandardError());
    QVERIFY2(inspect.exitCode() == exitCode, qPrintable(out + err));
    QVERIFY2(out.contains(says), qPrintable(out));
    if (fromPack) {
        // pack's exit is awaited on its own before its code and standard error are read.
        QVERIFY(QTest::qWaitFor([&] { return pack.state() == QProcess::NotRunning; }, 10000));
        QCOMPARE(pack.exitCode(), int(Ok));
        // The size is what came through the pipe, which pack says it wrote.
        const QString written = QString::fromLocal8Bit(pack.readAllStandardError())
                                        .section(QLatin1String("package of "), 1)
                                        .section(QLatin1Char(' '), 0, 0);
        // inspect counts what it read from the pipe, which must match the count pack reported
        // writing.
        QVERIFY2(out.contains(QLatin1String("package:      standard input (") + written
                              + QLatin1String(" bytes)\n")),
                 qPrintable(out));
        // 700 * 1024 = 716800 bytes of payload.
        QVERIFY2(out.contains(QStringLiteral("payload:      %1 bytes").arg(payload.size())),
                 qPrintable(out));
    }
}

// Rows run with -q or --quiet; each gives the expected exit code and, for a failure, a phrase of
// its one error line.
void tst_TavSend::quietSaysOnlyWhatWentWrong_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("error");
    const QString payload = senderFile(QStringLiteral("fw.bin"));
    const QString package = senderFile(QStringLiteral("fw.tav"));
    QTest::newRow("pack") << QStringList { QStringLiteral("pack"), payload, package,
                                           QStringLiteral("-q") }
                          << int(Ok) << QString();
    QTest::newRow("pack to standard output: only the package")
            << QStringList { QStringLiteral("pack"), payload, QStringLiteral("-"),
                             QStringLiteral("--quiet") }
            << int(Ok) << QString();
    QTest::newRow("inspect of a sound package")
            << QStringList { QStringLiteral("inspect"), package, QStringLiteral("-q") } << int(Ok)
            << QString();
    // The mismatch shows only in the exit code; quiet prints nothing for it.
    QTest::newRow("inspect against another identity: the exit code tells")
            << QStringList { QStringLiteral("inspect"), package, QStringLiteral("-q"),
                             QStringLiteral("-i"), QStringLiteral("B22") }
            << int(WrongInstrument) << QString();
    QTest::newRow("keygen") << QStringList {
        QStringLiteral("keygen"), senderFile(QStringLiteral("quiet-key")),
        QStringLiteral("--no-passphrase"), QStringLiteral("-q")
    } << int(Ok) << QString();
    // quiet does not hide an error.
    QTest::newRow("an error is still said")
            << QStringList { QStringLiteral("inspect"), senderFile(QStringLiteral("missing")),
                             QStringLiteral("-q") }
            << int(LocalError) << QStringLiteral("No such file or directory");
}

// Makes fw.tav with -i A17 before each row for the inspect rows to read, and clears the key names
// so keygen writes new files.
void tst_TavSend::quietSaysOnlyWhatWentWrong()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, exitCode);
    QFETCH(QString, error);
    QVERIFY(writeFile(senderFile(QStringLiteral("fw.bin")), firmwareLike(20000, 3)));
    const Run pack = runTavSend({ QStringLiteral("pack"), senderFile(QStringLiteral("fw.bin")),
                                  senderFile(QStringLiteral("fw.tav")), QStringLiteral("-i"),
                                  QStringLiteral("A17") });
    QVERIFY2(pack.exitCode == Ok, qPrintable(pack.describe()));
    QFile::remove(senderFile(QStringLiteral("quiet-key")));
    QFile::remove(senderFile(QStringLiteral("quiet-key.pub")));

    const Run run = runTavSend(arguments);
    QVERIFY2(run.exitCode == exitCode, qPrintable(run.describe()));
    // Standard output holds the package itself there.
    if (!arguments.contains(QStringLiteral("-")))
        QVERIFY2(run.out.isEmpty(), qPrintable(run.describe()));
    // An empty error column means standard error must be empty as well.
    if (error.isEmpty()) {
        QVERIFY2(run.err.isEmpty(), qPrintable(run.describe()));
    } else {
        QVERIFY2(run.err.contains(error), qPrintable(run.err));
        QCOMPARE(run.err.count(QLatin1Char('\n')), 1);
    }
}

// Rows give the arguments asking for help, the start the output must have, texts that must appear
// and texts that must not.
void tst_TavSend::helpOfOneCommand_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("usage");
    QTest::addColumn<QStringList>("shown");
    QTest::addColumn<QStringList>("notShown");
    // push's own options and the help line for exit code 10.
    const QStringList pushOptions {
        QStringLiteral("--hosts <FILE>"),  QStringLiteral("--format <text|json>"),
        QStringLiteral("--no-instrument"), QStringLiteral("--parallel <N>"),
        QStringLiteral("--key <FILE>"),    QStringLiteral("  10  \"Wrong instrument!\"")
    };
    // Only discover's --format takes hosts.
    const QStringList notPush {
        QStringLiteral("--trusted <FILE>"), QStringLiteral("--help-all"),
        QStringLiteral("--no-passphrase"),  QStringLiteral("--public"),
        QStringLiteral("--version"),        QStringLiteral("--format <text|json|hosts>")
    };
    // help push and push --help must print the same section.
    QTest::newRow("help push") << QStringList { QStringLiteral("help"), QStringLiteral("push") }
                               << QStringLiteral("Usage: tavSend push [options] PAYLOAD HOST...\n")
                               << pushOptions << notPush;
    // --help after a positional argument still gives push's help.
    QTest::newRow("push --help, after other arguments")
            << QStringList { QStringLiteral("push"), QStringLiteral("fw.bin"),
                             QStringLiteral("--help") }
            << QStringLiteral("Usage: tavSend push [options] PAYLOAD HOST...\n") << pushOptions
            << notPush;
    // The row expects "(default: one per core);" and no ", here", so the output read by the test
    // holds no count tied to this machine.
    QTest::newRow("push --help read by a program, as the man page is made: no machine's count")
            << QStringList { QStringLiteral("push"), QStringLiteral("--help") }
            << QStringLiteral("Usage: tavSend push [options] PAYLOAD HOST...\n")
            << QStringList { QStringLiteral("(default: one per core);") }
            << QStringList { QStringLiteral(", here") };
    // inspect's help names --trusted and standard input, but none of the options of pack or push.
    QTest::newRow("help inspect") << QStringList { QStringLiteral("help"),
                                                   QStringLiteral("inspect") }
                                  << QStringLiteral("Usage: tavSend inspect [options] FILE\n")
                                  << QStringList { QStringLiteral("--trusted <FILE>"),
                                                   QStringLiteral("--instrument"),
                                                   QStringLiteral("standard input") }
                                  << QStringList { QStringLiteral("--hosts"),
                                                   QStringLiteral("--level"),
                                                   QStringLiteral("--key") };
    QTest::newRow("help discover")
            << QStringList { QStringLiteral("help"), QStringLiteral("discover") }
            << QStringLiteral("Usage: tavSend discover [options]\n")
            << QStringList { QStringLiteral("--format <text|json|hosts>"),
                             QStringLiteral("--timeout <SECONDS>") }
            << QStringList { QStringLiteral("--hosts <FILE>"), QStringLiteral("--key <FILE>") };
    // keygen's usage has two lines, one for each form.
    QTest::newRow("keygen --help")
            << QStringList { QStringLiteral("keygen"), QStringLiteral("--help") }
            << QStringLiteral("Usage: tavSend keygen [options] NAME\n"
                              "       tavSend keygen [options] --public NAME\n")
            << QStringList { QStringLiteral("--no-passphrase"), QStringLiteral("--public"),
                             QStringLiteral("--passphrase-file <FILE>") }
            << QStringList { QStringLiteral("--level"), QStringLiteral("--instrument"),
                             QStringLiteral("--key <FILE>") };
    // help alone prints every command and option, but not Qt's --help-all.
    QTest::newRow("help alone: all of it")
            << QStringList { QStringLiteral("help") } << QStringLiteral("Usage: ")
            << QStringList { QStringLiteral("Commands:"), QStringLiteral("--trusted <FILE>"),
                             QStringLiteral("--hosts <FILE>"), QStringLiteral("--version") }
            << QStringList { QStringLiteral("--help-all") };
}

// startsWith ties the usage line to the very start of the output, not just somewhere in it.
void tst_TavSend::helpOfOneCommand()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, usage);
    QFETCH(QStringList, shown);
    QFETCH(QStringList, notShown);
    const Run run = runTavSend(arguments);
    QVERIFY2(run.exitCode == Ok, qPrintable(run.describe()));
    QVERIFY2(run.out.startsWith(usage), qPrintable(run.out));
    for (const QString &text : shown)
        QVERIFY2(run.out.contains(text), qPrintable(text + QLatin1String("\n") + run.out));
    for (const QString &text : notShown)
        QVERIFY2(!run.out.contains(text), qPrintable(text + QLatin1String("\n") + run.out));
}

// The moc include below is needed because a Q_OBJECT class is declared in this .cpp file.
TAV_SANDBOXED_TEST_MAIN(tst_TavSend)
#include "tst_tavsend.moc"
