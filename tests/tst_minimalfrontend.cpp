// SPDX-FileCopyrightText: 2026 The tavServer developers
// SPDX-License-Identifier: Apache-2.0
// The engine's public headers are enough for a front end: a third one, written here in a few
// dozen lines, pushes to two instruments (the real tavServer, each in namespaces of its own),
// draws every phase from the engine's state and says each outcome in words of its own, knowing
// nothing of tavSend or the window.
#include "push/fleetpush.h"
#include "push/hostprogress.h"
#include "push/outcome.h"
#include "push/pushjob.h"
#include "tests/support/etcoverride.h"
#include "tests/support/namespacedinstrument.h"
#include "tests/support/sandbox.h"
#include "tests/support/tavsendexit.h"
#include "tests/support/testfiles.h"
#include "tests/support/testidentity.h"

#include <QDir>
#include <QTest>

#include <chrono>

using Tav::Push::FleetPush;
using Tav::Push::HostPhase;
using Tav::Push::HostProgress;
using Tav::Push::HostResult;
using Tav::Push::Outcome;

namespace {

// The front end: one line per host, its phases as they come, and a last word.
class TinyFrontEnd
{
public:
    // One list per host, in the order hosts were added; each holds the phases the host went
    // through, with a phase repeated in a row kept only once.
    QVector<QList<HostPhase>> phases;
    // One entry per host; it stays empty until that host's hostFinished arrives.
    QStringList lastWords;
    // Set by the fleet's finished signal; the test polls it to know when to check results.
    bool over = false;

    // Call this before the job starts, or early signals are missed. The hosts count must cover
    // every index the fleet reports, because the lambdas index the containers without bounds
    // checks. Each connection uses the fleet as its context, so it ends when the fleet is
    // destroyed.
    void follow(FleetPush &fleet, int hosts)
    {
        phases.resize(hosts);
        // Fills the list with hosts empty strings, so a host that never finishes still has a slot
        // and the comparison shows it as empty.
        lastWords = QStringList(QVector<QString>(hosts).toList());
        QObject::connect(&fleet, &FleetPush::hostProgress, &fleet,
                         [this](int host, const HostProgress &state) {
                             // A phase is stored only when it differs from the last one stored.
                             // For example, reports of Sending, Sending, AwaitingFinal are
                             // recorded as Sending, AwaitingFinal.
                             if (phases[host].isEmpty() || phases[host].last() != state.phase)
                                 phases[host].append(state.phase);
                         });
        QObject::connect(
                &fleet, &FleetPush::hostFinished, &fleet,
                [this](int host, const HostResult &result) { lastWords[host] = words(result); });
        QObject::connect(&fleet, &FleetPush::finished, &fleet, [this] { over = true; });
    }

    // Every outcome has its words: a new one does not compile until it has them (-Wswitch).
    static QString words(const HostResult &result)
    {
        switch (result.outcome) {
        case Outcome::Took:
            return QStringLiteral("installed");
        case Outcome::Cancelled:
            return QStringLiteral("stopped by you");
        case Outcome::NotStarted:
            return QStringLiteral("never started");
        case Outcome::LocalFault:
            return QStringLiteral("this computer failed");
        case Outcome::BadHost:
            return QStringLiteral("no such address");
        case Outcome::SharedAddress:
            return QStringLiteral("address given twice");
        case Outcome::NameNotFound:
            return QStringLiteral("unknown name");
        case Outcome::Unreachable:
            return QStringLiteral("cannot be reached");
        case Outcome::Refused:
            return QStringLiteral("not listening");
        case Outcome::Busy:
            return QStringLiteral("busy");
        case Outcome::Stalled:
            return QStringLiteral("stopped taking bytes");
        case Outcome::ConnectionBroke:
            return QStringLiteral("line broke");
        case Outcome::AnsweredEarly:
            return QStringLiteral("answered too soon");
        case Outcome::TwoSenders:
            return QStringLiteral("two answers");
        case Outcome::NoFinalStatus:
            return QStringLiteral("no verdict");
        case Outcome::StagingFailed:
            return QStringLiteral("could not store it");
        case Outcome::Damaged:
            return QStringLiteral("damaged in transit");
        case Outcome::DigestMismatch:
            return QStringLiteral("checksum wrong");
        case Outcome::WrongIdentity:
            return QStringLiteral("not meant for it");
        case Outcome::WrongSignature:
            return QStringLiteral("signer not trusted");
        }
        // Reached only by a value that is none of the listed enumerators, and gives an empty
        // string.
        return QString();
    }
};

} // namespace

// Registers HostPhase with the meta-type system, so that QList<HostPhase> can be a test-data
// column and QCOMPARE can compare it.
Q_DECLARE_METATYPE(Tav::Push::HostPhase)

class tst_MinimalFrontEnd : public QObject
{
    Q_OBJECT

private slots:
    // Runs before every data row, so each row checks the sandbox again.
    void init() { TAV_REQUIRE_SANDBOX(); }
    void pushesToTwoInstruments_data();
    void pushesToTwoInstruments();
};

void tst_MinimalFrontEnd::pushesToTwoInstruments_data()
{
    // The bytes of the second instrument's identity file. In one row they differ from
    // identityFileBytes(), so a package addressed to Identity is refused there.
    QTest::addColumn<QByteArray>("secondIdentity");
    // Empty: the second host is the second instrument.
    QTest::addColumn<QString>("secondHost");
    QTest::addColumn<QString>("secondWords");
    QTest::addColumn<QList<HostPhase>>("secondPhases");

    // The phases of a host that connects, sends and gets a final answer. A refusal by identity
    // also follows this path, so the second row reuses it.
    const QList<HostPhase> whole { HostPhase::Waiting, HostPhase::Connecting, HostPhase::Sending,
                                   HostPhase::AwaitingFinal, HostPhase::Done };
    QTest::newRow("both of the identity: both install it")
            << identityFileBytes() << QString() << QStringLiteral("installed") << whole;
    QTest::newRow("the second of another identity: not meant for it")
            << QByteArrayLiteral("B22\n") << QString() << QStringLiteral("not meant for it")
            << whole;
    // A name that cannot be resolved stops after LookingUp and never reaches Connecting.
    QTest::newRow("the second a name no one knows")
            << identityFileBytes() << QStringLiteral("no-such-instrument.test")
            << QStringLiteral("unknown name")
            << QList<HostPhase> { HostPhase::LookingUp, HostPhase::Done };
    // A literal address skips LookingUp. With nothing listening on it, the host ends right after
    // Connecting.
    QTest::newRow("nothing listens where the second is")
            << identityFileBytes() << QStringLiteral("127.0.0.1") << QStringLiteral("not listening")
            << QList<HostPhase> { HostPhase::Waiting, HostPhase::Connecting, HostPhase::Done };
}

void tst_MinimalFrontEnd::pushesToTwoInstruments()
{
    QFETCH(QByteArray, secondIdentity);
    QFETCH(QString, secondHost);
    QFETCH(QString, secondWords);
    QFETCH(QList<HostPhase>, secondPhases);
    // Names are looked up in /etc/hosts alone: an unknown one fails at once, with no network.
    EtcOverride nsswitch;
    // Host names resolve from files only, so the unknown name in one row fails without touching
    // the network.
    QVERIFY2(nsswitch.bind(QStringLiteral("/etc/nsswitch.conf"), "hosts: files\n"),
             qPrintable(nsswitch.failure()));
    QVERIFY(QDir().mkpath(senderFile(QStringLiteral("tmp"))));
    // TMPDIR must name an existing folder, which is why it is created on the line before.
    qputenv("TMPDIR", QFile::encodeName(senderFile(QStringLiteral("tmp"))));
    // The first instrument always gets the shared identity, so host 0 installs in every row.
    NamespacedInstrument first(1, identityFileBytes());
    NamespacedInstrument second(2, secondIdentity);
    QVERIFY2(first.start(), qPrintable(first.failure()));
    QVERIFY2(second.start(), qPrintable(second.failure()));
    QVERIFY(writeFile(senderFile(QStringLiteral("fw.bin")), firmwareLike(3 * 1024 * 1024, 7)));

    Tav::Push::PushJob::Package package;
    package.payloadPath = senderFile(QStringLiteral("fw.bin"));
    package.jobs = 2;
    Tav::Push::PushJob job(package, std::chrono::seconds(20), 2);
    job.addHost(first.address(), Identity);
    // An empty secondHost means the second instrument's own address. Otherwise the row's name or
    // address is pushed to, and instrument 2 runs unused.
    job.addHost(secondHost.isEmpty() ? second.address() : secondHost, Identity);
    TinyFrontEnd front;
    front.follow(job.fleet(), 2);
    QVERIFY2(job.start(), qPrintable(job.errorString()));
    // Processes events while waiting, so the fleet's signals are delivered. It gives up after 60
    // seconds.
    QVERIFY(QTest::qWaitFor([&] { return front.over; }, 60000));

    QCOMPARE(front.lastWords, QStringList({ QStringLiteral("installed"), secondWords }));
    QCOMPARE(front.phases.at(0),
             QList<HostPhase>({ HostPhase::Waiting, HostPhase::Connecting, HostPhase::Sending,
                                HostPhase::AwaitingFinal, HostPhase::Done }));
    QCOMPARE(front.phases.at(1), secondPhases);
    // The tally is the engine's: no front end counts.
    const Tav::Push::FleetTally tally = job.fleet().tally();
    QCOMPARE(tally.done, 2);
    // done is 2 in every row because failed hosts count as done too. took counts only hosts that
    // installed: for example, the unknown-name row gives 1 of 2.
    QCOMPARE(tally.took, secondWords == QLatin1String("installed") ? 2 : 1);
}

TAV_SANDBOXED_TEST_MAIN(tst_MinimalFrontEnd)
#include "tst_minimalfrontend.moc"
