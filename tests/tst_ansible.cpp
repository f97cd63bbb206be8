// SPDX-FileCopyrightText: 2026 The tavServer developers
// SPDX-License-Identifier: Apache-2.0
// The Ansible integration as an integrator runs it: ansible-playbook with the example playbook,
// over two sites whose machine is this one (a local connection), each reaching its own
// instruments, real services in namespaces of their own.
#include "tests/support/namespacedinstrument.h"
#include "tests/support/sandbox.h"
#include "tests/support/tavsendexit.h"
#include "tests/support/testfiles.h"
#include "tests/support/testidentity.h"
#include "tests/support/toolrun.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStandardPaths>
#include <QTest>

#include <memory>
#include <vector>

namespace {

// The project's source folder is fixed at build time, so the playbook is read from the source
// tree, not from an install.
const QString Playbook = QStringLiteral(TAV_PROJECT_SOURCE_DIR "/integrations/ansible/rollout.yml");

// Empty when ansible-playbook is not on PATH; init() then skips every test.
QString ansiblePlaybook()
{
    return QStandardPaths::findExecutable(QStringLiteral("ansible-playbook"));
}

// ansible-playbook with each task's result on a line of its own, its files in the sender's
// folder.
ToolRun runPlaybook(const QStringList &arguments)
{
    // Starts from the test's own environment, so PATH and the rest reach ansible-playbook
    // unchanged.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // Ansible's temporary and home folders all point into the sender's folder, so a run writes
    // nothing into the user's home.
    const QString temporary = senderFile(QStringLiteral("ansible-tmp"));
    QDir().mkpath(temporary);
    // The oneline callback puts each task's result on one line, which is the form pushResults()
    // parses.
    environment.insert(QStringLiteral("ANSIBLE_STDOUT_CALLBACK"), QStringLiteral("oneline"));
    environment.insert(QStringLiteral("ANSIBLE_LOCAL_TEMP"), temporary);
    environment.insert(QStringLiteral("ANSIBLE_REMOTE_TEMP"), temporary);
    environment.insert(QStringLiteral("ANSIBLE_HOME"), temporary);
    environment.insert(QStringLiteral("ANSIBLE_NOCOLOR"), QStringLiteral("1"));
    environment.insert(QStringLiteral("ANSIBLE_HOST_KEY_CHECKING"), QStringLiteral("0"));
    environment.insert(QStringLiteral("TMPDIR"), temporary);
    // The run is allowed up to 180 s before it counts as unfinished.
    return runTool(ansiblePlaybook(), arguments, 180000, environment);
}

// One site: its name and the addresses of its instruments.
struct Site
{
    // Becomes the host's name in the inventory, and so the key of that site's push result.
    QString name;
    // Written as the host's instruments list, in order.
    QStringList instruments;
};

QByteArray inventory(const QVector<Site> &sites)
{
    // The two-space indents are the YAML structure: group, then hosts, then each host and its
    // variables.
    QByteArray text = "sites:\n  hosts:\n";
    for (const Site &site : sites) {
        text += "    " + site.name.toUtf8() + ":\n";
        text += "      ansible_connection: local\n";
        text += "      ansible_python_interpreter: /usr/bin/python3\n";
        text += "      instruments: [" + site.instruments.join(QLatin1String(", ")).toUtf8()
                + "]\n";
    }
    return text;
}

// The push task's result of each site that ran it, from the one-line output: "SITE | CHANGED =>
// {...}", "SITE | FAILED! => {...}".
QHash<QString, QJsonObject> pushResults(const QString &out, QString *error)
{
    QHash<QString, QJsonObject> results;
    for (const QString &line : out.split(QLatin1Char('\n'))) {
        // In "site-a | CHANGED => {...}" the marker starts at index 16 and the JSON at 20, the '{'
        // that arrow + 4 points to.
        const int arrow = line.indexOf(QLatin1String(" => {"));
        if (arrow < 0)
            continue;
        const QJsonDocument document = QJsonDocument::fromJson(line.mid(arrow + 4).toUtf8());
        // Stops at the first marked line that is not a JSON object and returns the results
        // gathered so far, with the reason in error.
        if (!document.isObject()) {
            *error = QStringLiteral("not a JSON result: ") + line;
            return results;
        }
        const QJsonObject result = document.object();
        // Only results that carry both instruments and cmd count as the push task's; other tasks'
        // results are ignored.
        if (result.contains(QLatin1String("instruments")) && result.contains(QLatin1String("cmd")))
            results.insert(line.section(QLatin1String(" | "), 0, 0), result);
    }
    return results;
}

// Each instrument's outcome in a site's result, by address.
QHash<QString, QString> outcomes(const QJsonObject &result)
{
    // Missing fields read as empty strings, and a host listed twice keeps its last outcome.
    QHash<QString, QString> byHost;
    for (const QJsonValue &item : result.value(QLatin1String("instruments")).toArray()) {
        const QJsonObject instrument = item.toObject();
        byHost.insert(instrument.value(QLatin1String("host")).toString(),
                      instrument.value(QLatin1String("outcome")).toString());
    }
    return byHost;
}

} // namespace

class tst_Ansible : public QObject
{
    Q_OBJECT

private slots:
    void init();

    void playbookIsValid();
    void rolloutOverTwoSites_data();
    void rolloutOverTwoSites();
};

void tst_Ansible::init()
{
    TAV_REQUIRE_SANDBOX();
    if (ansiblePlaybook().isEmpty())
        QSKIP("ansible-playbook is not installed (Debian: ansible-core; scripts/install-deps.sh)");
    // Created before any test writes files through senderFile().
    QVERIFY(QDir().mkpath(SenderDir));
}

void tst_Ansible::playbookIsValid()
{
    // A syntax check only parses the inventory and playbook, so the address in it is never
    // contacted.
    QVERIFY(writeFile(senderFile(QStringLiteral("inventory.yml")),
                      inventory({ { QStringLiteral("site-a"), { QStringLiteral("10.0.0.1") } } })));
    const ToolRun run = runPlaybook({ QStringLiteral("--syntax-check"), QStringLiteral("-i"),
                                      senderFile(QStringLiteral("inventory.yml")), Playbook });
    QVERIFY2(run.finished && run.exitCode == 0, qPrintable(run.describe()));
}

void tst_Ansible::rolloutOverTwoSites_data()
{
    QTest::addColumn<bool>("firstSiteFails");
    QTest::newRow("both sites take the update") << false;
    QTest::newRow("the first site's canary refuses: the second site is never run") << true;
}

void tst_Ansible::rolloutOverTwoSites()
{
    QFETCH(bool, firstSiteFails);
    std::vector<std::unique_ptr<NamespacedInstrument>> instruments;
    // Three instruments are started before the playbook runs; if one fails to start, the test ends
    // with its failure text.
    for (int i = 0; i < 3; ++i) {
        instruments.push_back(std::make_unique<NamespacedInstrument>(1 + i, identityFileBytes()));
        QVERIFY2(instruments.back()->start(), qPrintable(instruments.back()->failure()));
    }
    // Nothing listens on this test's own loopback: a refused connection.
    const QString refusing = QStringLiteral("127.0.0.1");
    // In the failing row the refusing address comes first in site-north, and the checks below
    // expect it "refused" and the next instrument "not-started".
    const Site north { QStringLiteral("site-north"),
                       firstSiteFails ? QStringList { refusing, instruments.at(0)->address() }
                                      : QStringList { instruments.at(0)->address(),
                                                      instruments.at(1)->address() } };
    const Site south { QStringLiteral("site-south"), { instruments.at(2)->address() } };
    QVERIFY(writeFile(senderFile(QStringLiteral("inventory.yml")), inventory({ north, south })));
    QVERIFY(writeFile(senderFile(QStringLiteral("fw.bin")), firmwareLike(64 * 1024, 41)));
    const QString stateDir = senderFile(QStringLiteral("state"));
    // No record of an earlier row.
    QVERIFY(QDir(stateDir).removeRecursively() && QDir().mkpath(stateDir));

    // The extra variables name the payload file, the instrument "A17", the state folder and the
    // tavSend path fixed at build time.
    const ToolRun run = runPlaybook(
            { QStringLiteral("-i"), senderFile(QStringLiteral("inventory.yml")), Playbook,
              QStringLiteral("-e"),
              QStringLiteral("payload=") + senderFile(QStringLiteral("fw.bin")),
              QStringLiteral("-e"), QStringLiteral("instrument=A17"), QStringLiteral("-e"),
              QStringLiteral("state_dir=") + stateDir, QStringLiteral("-e"),
              QStringLiteral("tavsend_executable=" TAV_SEND_PATH) });
    // Only an unfinished run fails here; the expected exit code depends on the row.
    QVERIFY2(run.finished, qPrintable(run.describe()));
    QString error;
    const QHash<QString, QJsonObject> results = pushResults(run.out, &error);
    // The playbook's standard error is added to the message to show why a result did not parse.
    QVERIFY2(error.isEmpty(), qPrintable(error + run.err));

    if (firstSiteFails) {
        QVERIFY2(run.exitCode != 0, qPrintable(run.describe()));
        // The site failed by its rollout's verdict, said in the result; the other never ran.
        QCOMPARE(results.keys(), QStringList { north.name });
        const QJsonObject result = results.value(north.name);
        QVERIFY2(run.out.contains(north.name + QLatin1String(" | FAILED! => {")),
                 qPrintable(run.out));
        QCOMPARE(result.value(QLatin1String("changed")).toBool(), false);
        QCOMPARE(result.value(QLatin1String("ended")).toString(), QStringLiteral("canary"));
        // The site's rc carries the CanaryFailed exit code that tavSend returns when the canary
        // fails.
        QCOMPARE(result.value(QLatin1String("rc")).toInt(), int(CanaryFailed));
        const auto byHost = outcomes(result);
        QCOMPARE(byHost.value(refusing), QStringLiteral("refused"));
        QCOMPARE(byHost.value(instruments.at(0)->address()), QStringLiteral("not-started"));
        // The checks below cover only the row where both sites succeed.
        return;
    }
    QVERIFY2(run.exitCode == 0, qPrintable(run.describe()));
    // One push result per site, both present because no site failed.
    QCOMPARE(results.size(), 2);
    for (const Site &site : { north, south }) {
        const QJsonObject result = results.value(site.name);
        QCOMPARE(result.value(QLatin1String("changed")).toBool(), true);
        QCOMPARE(result.value(QLatin1String("ended")).toString(), QStringLiteral("done"));
        const auto byHost = outcomes(result);
        // Exactly one outcome per address in the site, so no instrument is missing or extra.
        QCOMPARE(byHost.size(), site.instruments.size());
        for (const QString &address : site.instruments)
            QCOMPARE(byHost.value(address), QStringLiteral("ok"));
    }

    // Again: every instrument took it, by the sites' records; nothing changes.
    const ToolRun again = runPlaybook(
            { QStringLiteral("-i"), senderFile(QStringLiteral("inventory.yml")), Playbook,
              QStringLiteral("-e"),
              QStringLiteral("payload=") + senderFile(QStringLiteral("fw.bin")),
              QStringLiteral("-e"), QStringLiteral("instrument=A17"), QStringLiteral("-e"),
              QStringLiteral("state_dir=") + stateDir, QStringLiteral("-e"),
              QStringLiteral("tavsend_executable=" TAV_SEND_PATH) });
    QVERIFY2(again.finished && again.exitCode == 0, qPrintable(again.describe()));
    const QHash<QString, QJsonObject> repeated = pushResults(again.out, &error);
    QCOMPARE(repeated.size(), 2);
    for (const Site &site : { north, south }) {
        QCOMPARE(repeated.value(site.name).value(QLatin1String("changed")).toBool(), false);
        // Each site reports every one of its instruments as skipped, a count that equals the
        // length of its instruments list.
        QCOMPARE(repeated.value(site.name)
                         .value(QLatin1String("summary"))
                         .toObject()
                         .value(QLatin1String("skipped"))
                         .toInt(),
                 site.instruments.size());
    }
}

TAV_SANDBOXED_TEST_MAIN(tst_Ansible)
#include "tst_ansible.moc"
