// SPDX-FileCopyrightText: 2026 The tavServer developers
// SPDX-License-Identifier: Apache-2.0
// The window as a technician uses it, driven by the mouse and the keyboard on the offscreen
// platform: the real tavServer (and stand-ins for it) in namespaces of their own, the settings in a
// folder of the test's, a file dropped on the window.
#include "lib/tavconstants.h"
#include "push/instrumentbrowser.h"
#include "tests/support/namespacedinstrument.h"
#include "tests/support/qtpackage.h"
#include "tests/support/sandbox.h"
#include "tests/support/servicefixture.h"
#include "tests/support/silentresolver.h"
#include "tests/support/tavsendrun.h"
#include "tests/support/testfiles.h"
#include "tests/support/testidentity.h"
#include "tools/tavPush/commandline.h"
#include "tools/tavPush/identityeditor.h"
#include "tools/tavPush/instrumentmodel.h"
#include "tools/tavPush/mainwindow.h"
#include "tools/tavPush/packagechooser.h"
#include "tools/tavPush/rolloutchoice.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QCommandLineParser>
#include <QCryptographicHash>
#include <QDir>
#include <QDropEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QInputDialog>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QMimeData>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>
#include <QSysInfo>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <memory>

using TavPush::IdentityEditor;
using TavPush::InstrumentModel;
using TavPush::MainWindow;
using TavPush::PackageChooser;

namespace {

// Drives the tavPush main window as a technician would, with clicks, key presses, the clipboard
// and a dropped file, then checks its cells, summary, dialogs and saved reports against what the
// instruments actually staged. Instruments run either as NamespacedInstrument processes, each with
// its own mount namespace, or as a ServiceFixture on the loopback. Their staging file is read back
// through /proc/<pid>/root. initTestCase points settings, runtime folder and spool at folders of
// the test's own, and init empties them, so every test begins as a first run. A test that opens a
// window a second time, after its first window's block ends, sees what the first left in that
// settings folder.
constexpr int PushTimeoutMs = 90000;
// Bounds waits for the window to read, ask or show something; pushes get PushTimeoutMs instead,
// since startSlowPush alone needs 8 MiB at 256 KiB a second, 32 seconds, well inside those 90.
constexpr int ReadTimeoutMs = 20000;
// Identity bytes for an instrument that must refuse rows typed as A17: such a row ends in Wrong
// instrument!, while a row typed B22 is sent as "B22\n" and matches it.
const QByteArray OtherIdentity = QByteArrayLiteral("B22\n");

// The cell's text as the window shows it, and its second line.
QString cell(MainWindow &window, int row, int column, int role = Qt::DisplayRole)
{
    // The role picks what the cell gives: DisplayRole its text, DetailRole the line beneath it
    // that cause() reads, CheckStateRole the check state as a number whose toString() callers turn
    // back to int.
    return window.instruments()->index(row, column).data(role).toString();
}

// Everything the window shows a technician besides its menus: each widget's tooltip and text
// (the identity editor's and the package chooser's among them), and every cell of the table,
// shown or as a tooltip.
QStringList everythingShown(MainWindow &window)
{
    // Gathers strings from every place a technician might read them, so that commandLineWords can
    // search all of them at once for tavSend's terms.
    QStringList shown;
    QList<QWidget *> widgets = window.findChildren<QWidget *>();
    // findChildren lists only descendants, so the window itself is put first to have its own tips
    // searched too.
    widgets.prepend(&window);
    for (QWidget *widget : qAsConst(widgets)) {
        shown << widget->toolTip() << widget->statusTip() << widget->whatsThis()
              << widget->accessibleDescription();
        // Labels, buttons and combo box entries carry text beyond the four tips every widget has;
        // a combo box's per-item tooltips are read through Qt::ToolTipRole.
        if (auto *label = qobject_cast<QLabel *>(widget))
            shown << label->text();
        if (auto *button = qobject_cast<QAbstractButton *>(widget))
            shown << button->text();
        if (auto *box = qobject_cast<QComboBox *>(widget)) {
            for (int i = 0; i < box->count(); ++i)
                shown << box->itemText(i) << box->itemData(i, Qt::ToolTipRole).toString();
        }
    }
    // Actions are QObjects, not widgets, so the loop above misses them; only their tips are
    // collected here.
    for (QAction *action : window.findChildren<QAction *>())
        shown << action->toolTip() << action->statusTip();
    const QAbstractItemModel *model = window.instruments();
    for (int row = 0; row < model->rowCount(); ++row) {
        for (int column = 0; column < model->columnCount(); ++column) {
            // Three roles per cell, the shown text, the tooltip and DetailRole, so that words
            // appearing only on hover or on a cell's second line are caught as well.
            for (const int role :
                 { int(Qt::DisplayRole), int(Qt::ToolTipRole), int(InstrumentModel::DetailRole) })
                shown << model->index(row, column).data(role).toString();
        }
    }
    // Column headers can carry tooltips of their own, read by the horizontal header role.
    for (int column = 0; column < model->columnCount(); ++column)
        shown << model->headerData(column, Qt::Horizontal, Qt::ToolTipRole).toString();
    // Widgets without a tip add empty strings; QString() compares equal to any empty string, so
    // removeAll drops null and empty entries alike.
    shown.removeAll(QString());
    return shown;
}

// What the window says in tavSend's terms: an exit code, or a command-line option.
QString commandLineWords(MainWindow &window)
{
    // Two dashes and a lowercase letter, at the start or after a space, an opening parenthesis or
    // a quote: "use --format json" and "(--key)" match, while "a--b" or "10--20" do not.
    const QRegularExpression option(QStringLiteral("(^|[\\s(\"'])--[a-z]"));
    for (const QString &said : everythingShown(window)) {
        // The first string that mentions an exit code in any letter case, or holds an option, is
        // returned so the failing test can print it; an empty result means nothing shown spoke in
        // tavSend's terms.
        if (said.contains(QLatin1String("exit code"), Qt::CaseInsensitive) || said.contains(option))
            return said;
    }
    return QString();
}

// The outcome column's shown text, such as "OK!: the instrument took the update";
// emptyPayloadAsksFirst expects it empty for a row never pushed to.
QString outcome(MainWindow &window, int row)
{
    return cell(window, row, InstrumentModel::OutcomeColumn);
}

// The outcome cell's DetailRole; tests match it against the report's cause field and look for "of
// an earlier push" at its start.
QString cause(MainWindow &window, int row)
{
    return cell(window, row, InstrumentModel::OutcomeColumn, InstrumentModel::DetailRole);
}

// What the instrument staged, seen through its own mount namespace.
QByteArray stagedOn(const NamespacedInstrument &instrument)
{
    // /proc/<pid>/root shows the filesystem as the instrument's process sees it, so the staging
    // file written inside its own mount namespace is read from outside; tests take an empty result
    // to mean nothing was staged.
    return readFile(QStringLiteral("/proc/%1/root%2")
                            .arg(instrument.processId())
                            .arg(QLatin1String(Tav::StagingFilePath)));
}

// QFileInfo of a file that does not exist gives an invalid QDateTime, so isValid() tells whether
// anything was staged, and an unchanged time shows a later push did not write it again.
QDateTime stagedAt(const NamespacedInstrument &instrument)
{
    return QFileInfo(QStringLiteral("/proc/%1/root%2")
                             .arg(instrument.processId())
                             .arg(QLatin1String(Tav::StagingFilePath)))
            .lastModified();
}

// Replaces what a line edit holds with the text, typed.
void typeInto(QLineEdit *edit, const QString &text)
{
    // The click gives the field focus, as a technician's would, so the key events below reach it.
    QTest::mouseClick(edit, Qt::LeftButton);
    // Select all then Backspace clears the field as a user edit; setText would not emit
    // textEdited, so the window would see no typing at all.
    edit->selectAll();
    QTest::keyClick(edit, Qt::Key_Backspace);
    // keyClicks sends one key event per character, so the window sees every intermediate text;
    // identityShownAsItIsSent depends on this when a half-typed escape leaves the row with the
    // last text that parsed.
    QTest::keyClicks(edit, text);
}

QString targetText(MainWindow &window)
{
    // Looked up by object name; the fallback text makes a missing label fail the comparisons with
    // a readable message instead of dereferencing a null pointer.
    auto *target = window.findChild<QLabel *>(QStringLiteral("identityTarget"));
    return target ? target->text() : QStringLiteral("(no label says which rows are set)");
}

// The message box the window asks with, once it is open.
QMessageBox *waitForQuestion(MainWindow &window, const QString &name)
{
    QMessageBox *question = nullptr;
    // The assignment inside the predicate keeps the box once findChild finds it; qWaitFor keeps
    // the event loop turning meanwhile, which is what lets the window open it.
    const bool asked = QTest::qWaitFor(
            [&] { return (question = window.findChild<QMessageBox *>(name)); }, ReadTimeoutMs);
    // nullptr when no message box of that object name appeared within ReadTimeoutMs.
    return asked ? question : nullptr;
}

// Clicks the first button whose text is exactly the one given; false when none has it, so a
// renamed button fails the caller's QVERIFY instead of leaving the box open.
bool clickButton(QMessageBox *question, const QString &text)
{
    for (QAbstractButton *button : question->buttons()) {
        if (button->text() == text) {
            QTest::mouseClick(button, Qt::LeftButton);
            return true;
        }
    }
    return false;
}

// Push clicked where the instrument under test is this machine's loopback, as the fixture's
// is: the window says so first, and is told to push anyway.
bool pushToTheLoopbackAnyway(MainWindow &window)
{
    // Push must open the pushVerdicts box instead of pushing at once, since the row's host is this
    // machine.
    QTest::mouseClick(window.pushButton(), Qt::LeftButton);
    QMessageBox *question = waitForQuestion(window, QStringLiteral("pushVerdicts"));
    // Every step must hold: the box opened, its informative text names a loopback address, and its
    // Push anyway button was found and clicked; any false leaves the push unstarted and the
    // caller's QVERIFY fails.
    return question && question->informativeText().contains(QLatin1String("loopback"))
            && clickButton(question, QStringLiteral("Push anyway"));
}

} // namespace

// Each private slot is one test run by QTest in declaration order, with init before it and cleanup
// after it; a slot named X_data fills X's rows, each run as its own test whose columns QFETCH
// reads.
class tst_TavPush : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void cleanupTestCase();

    void pushToTwoInstruments_data();
    void pushToTwoInstruments();
    void lookupUnderWayIsShownAsSuch();
    void saveReportForSupport_data();
    void saveReportForSupport();
    void signedPackageFileDropped_data();
    void signedPackageFileDropped();
    void payloadSignedWithAKey_data();
    void payloadSignedWithAKey();
    void keyboardOnlyFromStartToOk();
    void rememberedAfterARestart();
    void cancel_data();
    void cancel();
    void pushAgainToTheFailedOne();
    void packageFileShownAsInspectShowsIt_data();
    void packageFileShownAsInspectShowsIt();
    void identityShownAsItIsSent_data();
    void identityShownAsItIsSent();
    void pastedListOfHosts();
    void commandLine_data();
    void commandLine();
    void openedWithAFileAndHosts();
    void withoutADaemonNothingIsLookedFor();

    void identityEditorSaysWhichRowsItSets();
    void earlierOutcomesMarkedAsEarlier();
    void firstWindowFitsTheScreenAndIsRemembered();
    void progressShowsRateAndTimeLeft();
    void emptyPayloadAsksFirst();
    void notAHostRefusedAsTyped_data();
    void notAHostRefusedAsTyped();
    void pushRefusedAsTheEngineChecksIt_data();
    void pushRefusedAsTheEngineChecksIt();
    void signingKeyRememberedWithoutAPush();
    void pasteOfAHugeListIsRefused();
    void rowsThatMayNotTakeItNamedBeforeAnyByte();
    void tryOneFirstStopsAtItsFailure();

private:
    // Opens a shown MainWindow and waits for it to become active; the caller owns it, and
    // destroying it at a block's end lets a second window read what it left in the settings
    // folder.
    std::unique_ptr<MainWindow> openWindow();
    // A push of 8 MiB of random bytes (from seed) to a stand-in that takes 256 KiB a second, so
    // far from done for half a minute; the window is made and the push started.
    void startSlowPush(NamespacedInstrument &slow, int seed, std::unique_ptr<MainWindow> *window);
    // Types the path of the payload or package file, and waits until the window has read it.
    bool choosePackage(MainWindow &window, const QString &path);
    // Types the host, clicks Add, then types the identity of the new row.
    void addInstrument(MainWindow &window, const QString &host, const QString &identity);
    // A window that is not pushing satisfies this at once, so on its own it does not prove a push
    // ever began; callers check that first where it matters.
    bool waitForPushEnd(MainWindow &window);
    // Drops the file on the list of instruments, as a file manager drags it there.
    bool dropFile(MainWindow &window, const QString &path);

    // Not below /mnt or /tmp, which a service fixture replaces.
    QTemporaryDir m_settings { QStringLiteral(TAV_TEST_SCRATCH "/tavpush-settings-XXXXXX") };
};

// Runs once before all tests; the environment is set here, before any window reads settings or Qt
// looks at its runtime folder.
void tst_TavPush::initTestCase()
{
    TAV_REQUIRE_SANDBOX();
    // QTemporaryDir replaces the XXXXXX of its template with a unique name; if that failed there
    // is no settings folder and nothing below may run.
    QVERIFY2(m_settings.isValid(), qPrintable(m_settings.errorString()));
    // The settings of the user, in a folder of the test's; no system bus, so nothing is browsed.
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_settings.path()));
    QVERIFY(Sandbox::resetRun());
    // A runtime folder as a login gives one, so that Qt has nothing to say about it.
    QVERIFY(QDir().mkpath(QStringLiteral("/run/user/0")));
    // Qt warns about a runtime folder that is not private to its owner; read, write and execute
    // for the owner alone is mode 0700.
    QVERIFY(QFile::setPermissions(QStringLiteral("/run/user/0"),
                                  QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    qputenv("XDG_RUNTIME_DIR", "/run/user/0");
    // The spool goes where the sender's files are.
    qputenv("TMPDIR", QFile::encodeName(senderFile(QStringLiteral("tmp"))));
}

// Runs before each test: the settings folder is emptied and remade, the instruments lose their
// trusted keys, and the sender's folder is wiped with its spool; anything more a test needs, it
// makes itself.
void tst_TavPush::init()
{
    // Every test starts with a user who never ran the window.
    QVERIFY(QDir(m_settings.path()).removeRecursively());
    // removeRecursively succeeds on a folder that is already gone, so the first test does not fail
    // here; mkpath then makes it anew, empty.
    QVERIFY(QDir().mkpath(m_settings.path()));
    // No trusted keys on the instruments, unless a test gives them.
    QVERIFY(Sandbox::resetTrustedKeysFolder());
    // SenderDir holds the payloads, keys, packages and reports tests write through senderFile;
    // wiping it keeps one test's files from being read by the next.
    QVERIFY(QDir(SenderDir).removeRecursively());
    // The spool folder TMPDIR names, made empty before each test so cancel can check that a push
    // left nothing in it.
    QVERIFY(QDir().mkpath(senderFile(QStringLiteral("tmp"))));
}

// Closes every top-level widget still open, such as a box a failed test never answered, so it does
// not stay open into the next test.
void tst_TavPush::cleanup()
{
    for (QWidget *widget : QApplication::topLevelWidgets())
        widget->close();
}

// qWait runs the event loop, which is what drives those animations to their end; a plain sleep
// would let none of them reach a frame.
void tst_TavPush::cleanupTestCase()
{
    // A line edit fades its clear button in and out with an animation that no widget owns; one
    // still running when the process ends is never deleted, and the leak checker says so. With
    // their line edits gone, they stop at their next frame (a fade takes 160 ms).
    QTest::qWait(500);
}

// QVERIFY inside a void helper returns from the helper alone, so cancel and
// progressShowsRateAndTimeLeft check QTest::currentTestFailed() afterwards; *window stays null
// when the instrument failed to start.
void tst_TavPush::startSlowPush(NamespacedInstrument &slow, int seed,
                                std::unique_ptr<MainWindow> *window)
{
    // The instrument program takes 262144 bytes a second here; 8 MiB at that rate lasts 32
    // seconds, so the push is still running when a test cancels it or reads its rate.
    slow.setCommand({ QStringLiteral(TAV_FAKE_INSTRUMENT_PATH), QStringLiteral("slow"),
                      QStringLiteral("262144"), Identity });
    QVERIFY2(slow.start(), qPrintable(slow.failure()));
    const QString payload = senderFile(QStringLiteral("random.bin"));
    // The seed picks the random bytes, so the two callers, seeds 9 and 5, push different payloads
    // and each run repeats its own.
    QVERIFY(writeFile(payload, QtPackage::randomBytes(8 * 1024 * 1024, seed)));

    *window = openWindow();
    QVERIFY(choosePackage(**window, payload));
    addInstrument(**window, slow.address(), QStringLiteral("A17"));
    // Clicked but not awaited: the caller decides when and how the push ends.
    QTest::mouseClick((*window)->pushButton(), Qt::LeftButton);
}

std::unique_ptr<MainWindow> tst_TavPush::openWindow()
{
    auto window = std::make_unique<MainWindow>();
    window->show();
    // setActiveWindow and the wait make keyboard focus land in this window, which the
    // keyboard-only test and the Escape way of cancelling need; a window that stays inactive is
    // only warned about, so mouse-driven tests still run.
    QApplication::setActiveWindow(window.get());
    if (!QTest::qWaitForWindowActive(window.get()))
        qWarning("the window did not become active");
    return window;
}

bool tst_TavPush::choosePackage(MainWindow &window, const QString &path)
{
    typeInto(window.packageChooser()->pathBox()->lineEdit(), path);
    // Waits until reading is over, the kind neither Reading nor None, and until the chooser holds
    // this very path, so a result left from the previous file is not taken for this one.
    return QTest::qWaitFor(
            [&] {
                const PackageChooser::Kind kind = window.packageChooser()->kind();
                return kind != PackageChooser::Kind::Reading && kind != PackageChooser::Kind::None
                        && window.packageChooser()->path() == path;
            },
            ReadTimeoutMs);
}

void tst_TavPush::addInstrument(MainWindow &window, const QString &host, const QString &identity)
{
    typeInto(window.hostEdit(), host);
    // Add makes the row and selects it, so the identity typed next becomes that row's, as
    // identityEditorSaysWhichRowsItSets sees with "Sets the identity of lab-2.".
    QTest::mouseClick(window.addButton(), Qt::LeftButton);
    typeInto(window.identityEditor()->textEdit(), identity);
}

bool tst_TavPush::waitForPushEnd(MainWindow &window)
{
    return QTest::qWaitFor([&] { return !window.isPushing(); }, PushTimeoutMs);
}

bool tst_TavPush::dropFile(MainWindow &window, const QString &path)
{
    // The drag carries a file URL as a file manager sends it; the mime data lives on the stack,
    // since both events are delivered synchronously and finished with before return.
    QMimeData data;
    data.setUrls({ QUrl::fromLocalFile(path) });
    QWidget *target = window.instrumentView()->viewport();
    // The viewport's centre is a point inside the table, where the view receives drops.
    const QPoint middle = target->rect().center();
    // A widget receives a drop only after accepting the drag-enter, so a refused enter means the
    // window takes no such file and false is returned.
    QDragEnterEvent enter(middle, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &enter);
    if (!enter.isAccepted())
        return false;
    QDropEvent drop(middle, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &drop);
    // Unlike choosePackage, the wait accepts any kind once reading is over, None included, as long
    // as the chooser holds the dropped path.
    return drop.isAccepted()
            && QTest::qWaitFor(
                    [&] {
                        const PackageChooser::Kind kind = window.packageChooser()->kind();
                        return kind != PackageChooser::Kind::Reading
                                && window.packageChooser()->path() == path;
                    },
                    ReadTimeoutMs);
}

// Per row: the identity typed for the second instrument, that row's expected outcome, and the
// window's summary after the push.
void tst_TavPush::pushToTwoInstruments_data()
{
    QTest::addColumn<QString>("secondIdentity");
    QTest::addColumn<QString>("secondOutcome");
    QTest::addColumn<QString>("summary");

    // Instrument 2 holds B22, so a row typed A17 for it is refused; instrument 1 takes the update,
    // and the summary counts 1 failure of 2.
    QTest::newRow("the second named wrongly: it refuses the package, the first takes it")
            << QStringLiteral("A17")
            << QStringLiteral("Wrong instrument!: the package is for another instrument; check "
                              "the identity chosen for this one")
            << QStringLiteral("1 of 2 did not take the update; see each instrument's row.");
    QTest::newRow("each its own identity: both take it")
            << QStringLiteral("B22") << QStringLiteral("OK!: the instrument took the update")
            << QStringLiteral("All 2 instruments took the update.");
}

void tst_TavPush::pushToTwoInstruments()
{
    QFETCH(QString, secondIdentity);
    QFETCH(QString, secondOutcome);
    QFETCH(QString, summary);
    // Instrument 1 holds the identity file's bytes, which A17 typed as a line matches; instrument
    // 2 holds OtherIdentity.
    NamespacedInstrument first(1, identityFileBytes());
    NamespacedInstrument second(2, OtherIdentity);
    QVERIFY2(first.start(), qPrintable(first.failure()));
    QVERIFY2(second.start(), qPrintable(second.failure()));
    const QString payload = senderFile(QStringLiteral("firmware-4.2.bin"));
    // 6 MiB of firmware-like bytes from seed 11; what instrument 1 stages must equal them byte for
    // byte.
    const QByteArray bytes = firmwareLike(6 * 1024 * 1024, 11);
    QVERIFY(writeFile(payload, bytes));

    const std::unique_ptr<MainWindow> window = openWindow();
    QVERIFY(choosePackage(*window, payload));
    // A bare binary is taken as a payload, packed for each row's own identity during the push.
    QCOMPARE(window->packageChooser()->kind(), PackageChooser::Kind::Payload);
    addInstrument(*window, first.address(), QStringLiteral("A17"));
    addInstrument(*window, second.address(), secondIdentity);
    QCOMPARE(window->instruments()->rowCount(), 2);
    // The line feed that is sent is shown.
    QCOMPARE(cell(*window, 0, InstrumentModel::IdentityColumn), QStringLiteral("\"A17\\n\""));
    // The cell quotes the bytes sent with the line feed escaped: typed A17 becomes "A17\n", typed
    // B22 becomes "B22\n".
    QCOMPARE(cell(*window, 1, InstrumentModel::IdentityColumn),
             QLatin1Char('"') + secondIdentity + QLatin1String("\\n\""));
    // On failure the summary is printed, as it says why Push is disabled.
    QVERIFY2(window->pushButton()->isEnabled(), qPrintable(window->summary()->text()));
    QCOMPARE(window->summary()->text(),
             QStringLiteral("Ready to push to 2 instruments: press Push or Enter."));

    QTest::mouseClick(window->pushButton(), Qt::LeftButton);
    // The push begins within the click itself; while it runs only Cancel is offered.
    QVERIFY2(window->isPushing(), qPrintable(window->summary()->text()));
    QVERIFY(window->cancelButton()->isEnabled());
    QVERIFY(!window->pushButton()->isEnabled());
    QVERIFY(waitForPushEnd(*window));

    QCOMPARE(outcome(*window, 0), QStringLiteral("OK!: the instrument took the update"));
    QCOMPARE(outcome(*window, 1), secondOutcome);
    // The window's own words: what a technician can do, never an exit code or an option.
    QCOMPARE(window->summary()->text(), summary);
    const QString commandLine = commandLineWords(*window);
    QVERIFY2(commandLine.isEmpty(), qPrintable(commandLine));
    QCOMPARE(stagedOn(first), bytes);
    // Derived from the data row: an outcome starting "Wrong" means instrument 2 refused, so it
    // staged nothing and Push again is shown and enabled; otherwise it staged bytes and Push again
    // stays hidden.
    const bool secondFailed = secondOutcome.startsWith(QLatin1String("Wrong"));
    QCOMPARE(stagedOn(second).isEmpty(), secondFailed);
    QCOMPARE(window->pushAgainButton()->isVisible(), secondFailed);
    QCOMPARE(window->pushAgainButton()->isEnabled(), secondFailed);
    // Each bar full, with what was taken.
    for (int row = 0; row < 2; ++row) {
        // Both rows, the refused one too, must read a fraction of exactly 1.0 and a text starting
        // "100%, " followed by the amount taken.
        QCOMPARE(window->instruments()
                         ->index(row, InstrumentModel::ProgressColumn)
                         .data(InstrumentModel::FractionRole)
                         .toDouble(),
                 1.0);
        QVERIFY2(cell(*window, row, InstrumentModel::ProgressColumn)
                         .startsWith(QLatin1String("100%, ")),
                 qPrintable(cell(*window, row, InstrumentModel::ProgressColumn)));
    }
}

void tst_TavPush::lookupUnderWayIsShownAsSuch()
{
    // A name server that never answers: the lookup stays under way until it is cancelled.
    SilentResolver resolver;
    // The resolver must be listening before the window asks it; queries() counts the questions it
    // received.
    QVERIFY2(resolver.start(), qPrintable(resolver.failure()));
    const QString payload = senderFile(QStringLiteral("firmware-4.2.bin"));
    QVERIFY(writeFile(payload, firmwareLike(64 * 1024, 7)));

    const std::unique_ptr<MainWindow> window = openWindow();
    QVERIFY(choosePackage(*window, payload));
    // A name, not an address, so the push has to look it up before connecting.
    addInstrument(*window, QStringLiteral("held-lookup.test"), QStringLiteral("A17"));
    QTest::mouseClick(window->pushButton(), Qt::LeftButton);
    QVERIFY2(window->isPushing(), qPrintable(window->summary()->text()));
    // queries() > 0 proves the window really asked this resolver, so the state shown next belongs
    // to a lookup in progress.
    QVERIFY(QTest::qWaitFor([&] { return resolver.queries() > 0; }, ReadTimeoutMs));
    // The text ends in a single ellipsis character, U+2026, not three dots, and must match
    // exactly.
    QVERIFY2(QTest::qWaitFor(
                     [&] { return outcome(*window, 0) == QStringLiteral("Looking up its name…"); },
                     ReadTimeoutMs),
             qPrintable(outcome(*window, 0)));
    QVERIFY(window->isPushing());
    // Cancelling is the only way this lookup ends; waitForPushEnd then proves a cancel reaches a
    // push still held in name resolution.
    QTest::mouseClick(window->cancelButton(), Qt::LeftButton);
    QVERIFY(waitForPushEnd(*window));
}

namespace {

// Does what the user does with the modal dialog of that name once it opens (the window waits in
// it, so the test answers it from the event loop); false in *answered until it has.
void whenModalOpens(const QString &name, std::function<void(QWidget *)> answer, bool *answered)
{
    *answered = false;
    // Made without a parent, so nothing else deletes it: it deletes itself after answering, or at
    // the latest by the single shot below.
    auto *poll = new QTimer;
    poll->setInterval(20);
    // The timer is the context object, so once it is deleted no timeout runs the lambda; [=]
    // copies answer and the answered pointer, so the flag the caller passes must outlive the
    // dialog.
    QObject::connect(poll, &QTimer::timeout, poll, [=] {
        // A modal dialog's exec() does not return until the dialog closes, so the click that
        // opened it is still inside that call; this timer fires within the dialog's own event loop
        // and answers from there.
        QWidget *modal = QApplication::activeModalWidget();
        // Any other modal widget is left alone; the poll waits for the one with this object name.
        if (!modal || modal->objectName() != name)
            return;
        // Stopped before answering, so a further timeout cannot answer again while the answer
        // itself runs an event loop.
        poll->stop();
        poll->deleteLater();
        answer(modal);
        *answered = true;
    });
    poll->start();
    // Never left polling: a dialog that does not open fails the test by *answered.
    QTimer::singleShot(ReadTimeoutMs, poll, &QObject::deleteLater);
}

// The file dialog's name field, typed into, then Enter.
void typeFileName(QWidget *dialog, const QString &path)
{
    // Qt's widget-based file dialog names its file name field fileNameEdit.
    auto *name = dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
    // A failure here is recorded for the test, though the helper returns without typing.
    QVERIFY2(name, "no file name field in the save dialog");
    typeInto(name, path);
    // Return accepts the dialog with the typed path, as its Save button would.
    QTest::keyClick(name, Qt::Key_Return);
}

// One JSON object per non-empty line; the file's final line feed leaves an empty last piece, which
// is skipped, and a line that is not a JSON object yields an empty object that fails the field
// checks.
QList<QJsonObject> jsonLinesOf(const QString &path)
{
    QList<QJsonObject> objects;
    for (const QByteArray &line : readFile(path).split('\n')) {
        if (!line.isEmpty())
            objects.append(QJsonDocument::fromJson(line).object());
    }
    return objects;
}

} // namespace

void tst_TavPush::saveReportForSupport_data()
{
    // reportPath is what is typed in the save dialog; problem is empty when saving must succeed,
    // or the start of the one-line text the reportNotSaved box must show.
    QTest::addColumn<QString>("reportPath");
    QTest::addColumn<QString>("problem");
    QTest::newRow("saved where the technician says")
            << senderFile(QStringLiteral("lab-push.txt")) << QString();
    // The folder is never made, so writing into it fails; the box text starts with the path and
    // the words before the reason.
    QTest::newRow("a folder that is not there: said in one line")
            << senderFile(QStringLiteral("no-such-folder/lab-push.txt"))
            << senderFile(QStringLiteral("no-such-folder/lab-push.txt"))
                    + QStringLiteral(": the report cannot be written: ");
}

void tst_TavPush::saveReportForSupport()
{
    QFETCH(QString, reportPath);
    QFETCH(QString, problem);
    NamespacedInstrument first(1, identityFileBytes());
    NamespacedInstrument second(2, OtherIdentity);
    QVERIFY2(first.start(), qPrintable(first.failure()));
    QVERIFY2(second.start(), qPrintable(second.failure()));
    const QString payload = senderFile(QStringLiteral("firmware-4.2.bin"));
    const QByteArray bytes = firmwareLike(1024 * 1024, 12);
    QVERIFY(writeFile(payload, bytes));
    // A second before now is the lower bound for the report's times: its header time and every
    // row's start must fall between this and the moment they are read.
    const QDateTime before = QDateTime::currentDateTimeUtc().addSecs(-1);

    const std::unique_ptr<MainWindow> window = openWindow();
    // Nothing to report before a push.
    QVERIFY(!window->saveReportButton()->isVisible());
    QVERIFY(choosePackage(*window, payload));
    addInstrument(*window, first.address(), QStringLiteral("A17"));
    // Both rows typed A17 while instrument 2 holds B22, so the report gets one OK! and one Wrong
    // instrument!.
    addInstrument(*window, second.address(), QStringLiteral("A17"));
    QTest::mouseClick(window->pushButton(), Qt::LeftButton);
    QVERIFY(waitForPushEnd(*window));
    QVERIFY(window->saveReportButton()->isVisible());
    QVERIFY(window->saveReportButton()->isEnabled());

    // Both watchers are armed before the click, since the click does not return until the modal
    // dialogs it opens have been closed.
    bool named = false;
    whenModalOpens(
            QStringLiteral("saveReportDialog"),
            [&](QWidget *dialog) { typeFileName(dialog, reportPath); }, &named);
    bool told = false;
    QString said;
    // The error box is looked for only when a problem is expected; otherwise no watcher is armed
    // and told stays false, unused.
    if (!problem.isEmpty())
        whenModalOpens(
                QStringLiteral("reportNotSaved"),
                [&](QWidget *box) {
                    // The text is read before Return closes the box, which is gone afterwards.
                    said = static_cast<QMessageBox *>(box)->text();
                    QTest::keyClick(box, Qt::Key_Return);
                },
                &told);
    QTest::mouseClick(window->saveReportButton(), Qt::LeftButton);
    // named, plus told when a problem is expected; both usually come true inside the blocked
    // click, so the wait mostly confirms they happened.
    QVERIFY(QTest::qWaitFor([&] { return named && (problem.isEmpty() || told); }, ReadTimeoutMs));

    if (!problem.isEmpty()) {
        // A single line: the text starts with path and reason and holds no line feed; the file
        // must not exist and the summary must not claim a save.
        QVERIFY2(said.startsWith(problem) && !said.contains(QLatin1Char('\n')), qPrintable(said));
        QVERIFY(!QFile::exists(reportPath));
        QVERIFY(!window->summary()->text().contains(QLatin1String("Report saved")));
        return;
    }
    // The JSON report is expected beside the text report, with the same base name and the suffix
    // jsonl.
    const QString jsonPath = senderFile(QStringLiteral("lab-push.jsonl"));
    QCOMPARE(window->summary()->text(),
             QStringLiteral("1 of 2 did not take the update; see each instrument's row. Report "
                            "saved as %1 and %2.")
                     .arg(reportPath, jsonPath));
    const QList<QJsonObject> lines = jsonLinesOf(jsonPath);
    // Five objects in order: the run's header, the package, one per instrument in row order, and
    // the summary.
    QCOMPARE(lines.size(), 5);
    QCOMPARE(lines.at(0).value(QLatin1String("program")).toString(), QStringLiteral("tavPush"));
    QCOMPARE(lines.at(0).value(QLatin1String("version")).toString(), QStringLiteral(TAV_VERSION));
    QCOMPARE(lines.at(0).value(QLatin1String("machine")).toString(), QSysInfo::machineHostName());
    // ISO 8601 with milliseconds, the form the report writes its times in.
    const QDateTime time = QDateTime::fromString(
            lines.at(0).value(QLatin1String("time")).toString(), Qt::ISODateWithMs);
    QVERIFY(time >= before && time <= QDateTime::currentDateTimeUtc());
    const QJsonObject package = lines.at(1);
    QCOMPARE(package.value(QLatin1String("name")).toString(), QStringLiteral("firmware-4.2.bin"));
    // JSON numbers are doubles, so the size is compared as a double; 1 MiB is exactly
    // representable.
    QCOMPARE(package.value(QLatin1String("size")).toDouble(), double(bytes.size()));
    QCOMPARE(package.value(QLatin1String("md5")).toString(),
             QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex()));
    // An unsigned package carries key_id as an explicit JSON null; a missing key would read as
    // undefined and fail isNull().
    QVERIFY(package.value(QLatin1String("key_id")).isNull());

    // The fields of tavSend's --format json but its exit code, and what the instrument announced.
    const QStringList fields { QStringLiteral("address"),  QStringLiteral("announced_identity"),
                               QStringLiteral("attempts"), QStringLiteral("bytes"),
                               QStringLiteral("cause"),    QStringLiteral("host"),
                               QStringLiteral("identity"), QStringLiteral("outcome"),
                               QStringLiteral("port"),     QStringLiteral("seconds"),
                               QStringLiteral("started"),  QStringLiteral("status"),
                               QStringLiteral("type") };
    // Row order, each host being its address as typed, and the headline each row must carry.
    const QList<QPair<QString, QString>> expected {
        { first.address(), QStringLiteral("OK!") },
        { second.address(), QStringLiteral("Wrong instrument!") },
    };
    for (int i = 0; i < 2; ++i) {
        const QJsonObject host = lines.at(2 + i);
        // QJsonObject keeps its keys sorted, so keys() returns them alphabetically; the list above
        // is written in that order, and a field added to the report must go into it in its
        // alphabetical place.
        QCOMPARE(host.keys(), fields);
        QCOMPARE(host.value(QLatin1String("host")).toString(), expected.at(i).first);
        QCOMPARE(host.value(QLatin1String("address")).toString(), expected.at(i).first);
        // The identity as sent, with the line feed that the line form adds.
        QCOMPARE(host.value(QLatin1String("identity")).toString(), QStringLiteral("A17\n"));
        // Typed, not found: nothing announced.
        QVERIFY(host.value(QLatin1String("announced_identity")).isNull());
        QCOMPARE(host.value(QLatin1String("outcome")).toString(), expected.at(i).second);
        // The window's words, as its row says them.
        QCOMPARE(host.value(QLatin1String("outcome")).toString(),
                 cell(*window, i, InstrumentModel::OutcomeColumn, InstrumentModel::HeadlineRole));
        // The report's cause is the row's DetailRole word for word.
        QCOMPARE(host.value(QLatin1String("cause")).toString(), cause(*window, i));
        // More than 1000 bytes counted for both rows, the refused one included.
        QVERIFY(host.value(QLatin1String("bytes")).toDouble() > 1000);
        const QDateTime started = QDateTime::fromString(
                host.value(QLatin1String("started")).toString(), Qt::ISODateWithMs);
        // Each row started after the test began and no later than the header's time.
        QVERIFY(started >= before && started <= time);
    }
    QCOMPARE(lines.at(4).value(QLatin1String("type")).toString(), QStringLiteral("summary"));
    QCOMPARE(lines.at(4).value(QLatin1String("succeeded")).toInt(), 1);
    QCOMPARE(lines.at(4).value(QLatin1String("failed")).toInt(), 1);
    // The text report is checked line by line rather than whole, so times, addresses and sizes in
    // it may vary.
    const QString text = QString::fromUtf8(readFile(reportPath));
    for (const QString &line : QStringList {
                 QStringLiteral("Program: tavPush " TAV_VERSION "\n"),
                 QStringLiteral("Package firmware-4.2.bin\n"), QStringLiteral("  Signed: no\n"),
                 QLatin1String("Instrument ") + second.address() + QLatin1Char('\n'),
                 QStringLiteral("  Outcome: Wrong instrument!\n"),
                 QStringLiteral("1 of 2 did not take the update; see each instrument's row.\n") })
        QVERIFY2(text.contains(line), qPrintable(line + QLatin1String(" not in:\n") + text));
}

namespace {

// A key made by the real tavSend, and its trusted-keys line; the key id it prints. Encrypted with
// the passphrase where one is given.
QString makeKey(const QString &name, QString *keyId, const QByteArray &passphrase = QByteArray())
{
    // keygen writes the private key at senderFile(name), and startInstrumentHoldingAKey later
    // reads its public half from name.pub.
    QStringList arguments { QStringLiteral("keygen"), senderFile(name) };
    // With no passphrase the key is made unencrypted; with one, the passphrase goes in a file of
    // its own, ended with a line feed.
    if (passphrase.isEmpty()) {
        arguments << QStringLiteral("--no-passphrase");
    } else {
        const QString file = senderFile(name + QLatin1String(".passphrase"));
        if (!writeFile(file, passphrase + '\n'))
            return QLatin1String("cannot write ") + file;
        arguments << QStringLiteral("--passphrase-file") << file;
    }
    const ToolRun run = runTavSend(arguments);
    if (!run.finished || run.exitCode != 0)
        return run.describe();
    // "key id " is seven characters, so mid(at + 7, 16) takes the sixteen characters after it as
    // the id that the chooser's texts are checked for.
    const int at = run.out.indexOf(QLatin1String("key id "));
    *keyId = run.out.mid(at + 7, 16);
    return QString();
}

// The instrument on this test's loopback (fresh /tmp and /mnt), holding the key "release" made
// by the real tavSend (encrypted with the passphrase where one is given); empty, or what failed.
QString startInstrumentHoldingAKey(ServiceFixture &fixture, QString *keyId,
                                   const QByteArray &passphrase = QByteArray())
{
    // The fixture's failure text is returned as it is, for the caller's QVERIFY2 to print.
    if (!fixture.start())
        return fixture.failure();
    fixture.status().close();
    // The spool's folder is made again once the fixture has started, before tavSend runs here.
    if (!QDir().mkpath(senderFile(QStringLiteral("tmp"))))
        return QStringLiteral("cannot make the spool's folder");
    const QString made = makeKey(QStringLiteral("release"), keyId, passphrase);
    if (!made.isEmpty())
        return made;
    // The public key becomes the instrument's trusted keys file, so packages signed by release are
    // taken and unsigned ones are refused.
    if (!writeFile(QLatin1String(Tav::TrustedKeysPath),
                   readFile(senderFile(QStringLiteral("release.pub")))))
        return QLatin1String("cannot write ") + QLatin1String(Tav::TrustedKeysPath);
    return QString();
}

// A package file made by the real tavSend, signed when a key is given.
QString pack(const QString &payload, const QString &package, const QString &key = QString())
{
    // -i A17 packs for the identity A17, which the tests expect to see as "A17\n" in the row.
    QStringList arguments { QStringLiteral("pack"), payload, package, QStringLiteral("-i"),
                            QStringLiteral("A17") };
    if (!key.isEmpty())
        arguments << QStringLiteral("--key") << key;
    const ToolRun run = runTavSend(arguments);
    return run.finished && run.exitCode == 0 ? QString() : run.describe();
}

// The signing time a package carries, as tavSend inspect shows it; empty where it shows none.
QString signingTimeShownByInspect(const QString &package)
{
    const ToolRun run = runTavSend({ QStringLiteral("inspect"), package });
    // Captures the time after ", at " in the form YYYY-MM-DD HH:MM:SS UTC; the window must show
    // the same string, so the test reads it from inspect rather than formatting one itself.
    const QRegularExpressionMatch time
            = QRegularExpression(
                      QStringLiteral(", at (\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d UTC)"))
                      .match(run.out);
    return time.hasMatch() ? time.captured(1) : QString();
}

} // namespace

void tst_TavPush::signedPackageFileDropped_data()
{
    QTest::addColumn<bool>("sign");
    QTest::addColumn<QString>("signature");
    QTest::addColumn<QString>("judgement");
    QTest::addColumn<QString>("outcome");

    // %KEY% and %TIME% are replaced by the test with the id keygen printed and the time inspect
    // shows.
    QTest::newRow("signed by the key the instrument holds")
            << true << QStringLiteral("Signed, key id %KEY% at %TIME%.")
            << QStringLiteral("An instrument holding release.pub would take it.")
            << QStringLiteral("OK!: the instrument took the update");
    // Unsigned: the instrument that holds trusted keys answers Wrong signature!, and the row adds
    // what to do about it.
    QTest::newRow("not signed: the instrument refuses it")
            << false
            << QStringLiteral("Not signed: an instrument that holds trusted keys refuses it.")
            << QStringLiteral("An instrument holding release.pub would refuse it: the signature "
                              "is not trusted: the service would answer \"Wrong signature!\".")
            << QStringLiteral("Wrong signature!: the instrument trusts no key that signed the "
                              "package; sign it with a key this instrument trusts");
}

void tst_TavPush::signedPackageFileDropped()
{
    QFETCH(bool, sign);
    QFETCH(QString, signature);
    QFETCH(QString, judgement);
    QFETCH(QString, outcome);
    ServiceFixture fixture;
    QString keyId;
    // The fixture's instrument trusts release.pub; keyId receives the id keygen printed for it.
    const QString started = startInstrumentHoldingAKey(fixture, &keyId);
    QVERIFY2(started.isEmpty(), qPrintable(started));
    const QString payload = senderFile(QStringLiteral("firmware-4.2.bin"));
    QVERIFY(writeFile(payload, firmwareLike(512 * 1024, 3)));
    const QString package = senderFile(QStringLiteral("firmware-4.2.tav"));
    // The signed row packs with the private key release, the other with no key.
    const QString packed
            = pack(payload, package, sign ? senderFile(QStringLiteral("release")) : QString());
    QVERIFY2(packed.isEmpty(), qPrintable(packed));

    const std::unique_ptr<MainWindow> window = openWindow();
    // Dropped, not typed, so the drag-and-drop path is the one that reads the package.
    QVERIFY(dropFile(*window, package));
    QCOMPARE(window->packageChooser()->kind(), PackageChooser::Kind::PackageFile);
    // Trusted keys given in the chooser let it judge the signature as an instrument holding
    // release.pub would.
    typeInto(window->packageChooser()->trustedEdit(), senderFile(QStringLiteral("release.pub")));
    // Waits for the judgement text itself, since it depends on the trusted keys typed after the
    // drop.
    QVERIFY(QTest::qWaitFor(
            [&] { return window->packageChooser()->info()->text().contains(judgement); },
            ReadTimeoutMs));
    const QString info = window->packageChooser()->info()->text();
    // The first line gives the file's size as QLocale formats it with one decimal, and the
    // identity the package names.
    QVERIFY2(info.startsWith(
                     QStringLiteral("A package file of %1 for \"A17\\n\", sent as it is.\n")
                             .arg(QLocale().formattedDataSize(QFileInfo(package).size(), 1))),
             qPrintable(info));
    const QString time = signingTimeShownByInspect(package);
    // A signed package must show a time; the unsigned row's text has no %TIME% to fill, so an
    // empty time does not matter there.
    QVERIFY(!sign || !time.isEmpty());
    signature.replace(QLatin1String("%KEY%"), keyId).replace(QLatin1String("%TIME%"), time);
    QVERIFY2(info.contains(signature), qPrintable(info));

    // The package names the instrument: shown for the row, not asked.
    typeInto(window->hostEdit(), QStringLiteral("127.0.0.1"));
    QTest::keyClick(window->hostEdit(), Qt::Key_Return);
    // The row shows the package's identity though none was typed, and the identity field is
    // disabled, since the package fixes what is sent.
    QCOMPARE(cell(*window, 0, InstrumentModel::IdentityColumn), QStringLiteral("\"A17\\n\""));
    QVERIFY(!window->identityEditor()->textEdit()->isEnabled());
    QVERIFY(pushToTheLoopbackAnyway(*window));
    QVERIFY(waitForPushEnd(*window));
    // ::outcome calls the helper, since the QString fetched as outcome hides that name in this
    // scope.
    QCOMPARE(::outcome(*window, 0), outcome);
    fixture.service().stop();
}

void tst_TavPush::payloadSignedWithAKey_data()
{
    QTest::addColumn<QByteArray>("passphrase");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("info");
    QTest::addColumn<QString>("outcome");

    // typed is the passphrase entered when asked, empty when nothing is asked; info is the end of
    // the chooser's text; an empty outcome means the push must never begin.
    QTest::newRow("a key without a passphrase")
            << QByteArray() << QString() << QStringLiteral("It is signed with key id %KEY%.")
            << QStringLiteral("OK!: the instrument took the update");
    const QString encrypted = QStringLiteral("It is signed with the encrypted key release, whose "
                                             "passphrase is asked for when the push begins.");
    QTest::newRow("an encrypted key, its passphrase typed")
            << QByteArrayLiteral("correct horse") << QStringLiteral("correct horse") << encrypted
            << QStringLiteral("OK!: the instrument took the update");
    // The key is encrypted with one passphrase and another is typed, so reading the key fails
    // before anything is pushed.
    QTest::newRow("an encrypted key, a wrong passphrase: nothing is pushed")
            << QByteArrayLiteral("correct horse") << QStringLiteral("wrong horse") << encrypted
            << QString();
}

void tst_TavPush::payloadSignedWithAKey()
{
    QFETCH(QByteArray, passphrase);
    QFETCH(QString, typed);
    QFETCH(QString, info);
    QFETCH(QString, outcome);
    ServiceFixture fixture;
    QString keyId;
    // The key is encrypted with passphrase when it is not empty.
    const QString started = startInstrumentHoldingAKey(fixture, &keyId, passphrase);
    QVERIFY2(started.isEmpty(), qPrintable(started));
    const QString payload = senderFile(QStringLiteral("firmware-4.2.bin"));
    const QByteArray bytes = firmwareLike(512 * 1024, 5);
    QVERIFY(writeFile(payload, bytes));

    const std::unique_ptr<MainWindow> window = openWindow();
    QVERIFY(choosePackage(*window, payload));
    typeInto(window->packageChooser()->keyEdit(), senderFile(QStringLiteral("release")));
    info.replace(QLatin1String("%KEY%"), keyId);
    // endsWith, as the payload's own description comes before this sentence about the key.
    QVERIFY2(
            QTest::qWaitFor([&] { return window->packageChooser()->info()->text().endsWith(info); },
                            ReadTimeoutMs),
            qPrintable(window->packageChooser()->info()->text()));
    addInstrument(*window, QStringLiteral("127.0.0.1"), QStringLiteral("A17"));
    QVERIFY(pushToTheLoopbackAnyway(*window));
    if (!typed.isEmpty()) {
        // Asked for, typed unseen, and Enter.
        QInputDialog *asked = nullptr;
        // The passphrase dialog is a child of the window, found by its type alone.
        QVERIFY(QTest::qWaitFor(
                [&] { return (asked = window->findChild<QInputDialog *>()) != nullptr; },
                ReadTimeoutMs));
        // Not pushing while asked: the push begins only once the key has been read.
        QVERIFY(!window->isPushing());
        QLineEdit *field = asked->findChild<QLineEdit *>();
        QVERIFY(field);
        // Password echo: the passphrase is not shown as it is typed.
        QCOMPARE(field->echoMode(), QLineEdit::Password);
        QTest::keyClicks(field, typed);
        QTest::keyClick(field, Qt::Key_Return);
    }
    // Wrong passphrase: the dialog closes, the summary names the key file and two possible
    // reasons, and Push stays enabled to try again.
    if (outcome.isEmpty()) {
        QVERIFY(QTest::qWaitFor([&] { return !window->findChild<QInputDialog *>(); },
                                ReadTimeoutMs));
        QVERIFY(!window->isPushing());
        QCOMPARE(window->summary()->text(),
                 QStringLiteral("cannot read the key %1: a wrong passphrase, or a damaged key")
                         .arg(senderFile(QStringLiteral("release"))));
        QVERIFY(window->pushButton()->isEnabled());
        return;
    }
    // With the right passphrase the push starts after the dialog, so the wait first sees it begin,
    // then end.
    QVERIFY2(QTest::qWaitFor([&] { return window->isPushing(); }, ReadTimeoutMs),
             qPrintable(window->summary()->text()));
    QVERIFY(waitForPushEnd(*window));
    QCOMPARE(::outcome(*window, 0), outcome);
    fixture.service().stop();
}

void tst_TavPush::keyboardOnlyFromStartToOk()
{
    NamespacedInstrument instrument(1, identityFileBytes());
    QVERIFY2(instrument.start(), qPrintable(instrument.failure()));
    const QString payload = senderFile(QStringLiteral("firmware-4.2.bin"));
    const QByteArray bytes = firmwareLike(1024 * 1024, 4);
    QVERIFY(writeFile(payload, bytes));
    // Both send keys to whatever has focus, so each step also proves that the focus went where a
    // keyboard user expects.
    const auto typeHere
            = [](const QString &text) { QTest::keyClicks(QApplication::focusWidget(), text); };
    const auto press = [](Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        QTest::keyClick(QApplication::focusWidget(), key, modifiers);
    };

    {
        const std::unique_ptr<MainWindow> window = openWindow();
        // A new window asks for the package first.
        QCOMPARE(QApplication::focusWidget(), window->packageChooser()->pathBox());
        typeHere(payload);
        QVERIFY(QTest::qWaitFor(
                [&] { return window->packageChooser()->kind() == PackageChooser::Kind::Payload; },
                ReadTimeoutMs));
        // Alt+H, Alt+D and Alt+P must each move the focus to the host field, the identity field
        // and the package path box.
        press(Qt::Key_H, Qt::AltModifier);
        QCOMPARE(QApplication::focusWidget(), window->hostEdit());
        typeHere(instrument.address());
        // Enter in the host field adds the host, and pushes nothing yet.
        press(Qt::Key_Return);
        QCOMPARE(window->instruments()->rowCount(), 1);
        QVERIFY(!window->isPushing());
        press(Qt::Key_D, Qt::AltModifier);
        QCOMPARE(QApplication::focusWidget(), window->identityEditor()->textEdit());
        typeHere(QStringLiteral("A17"));
        QCOMPARE(cell(*window, 0, InstrumentModel::IdentityColumn), QStringLiteral("\"A17\\n\""));

        // The tab order, from the package to Push: what, where, then the buttons.
        press(Qt::Key_P, Qt::AltModifier);
        QCOMPARE(QApplication::focusWidget(), window->packageChooser()->pathBox());
        // Tab from the path box must visit these widgets in this order and end on Push; a widget
        // added to the window must be placed in this list where its tab stop lies.
        QList<QWidget *> expected;
        expected << window->packageChooser()->browseButton() << window->packageChooser()->keyEdit()
                 << window->packageChooser()->keyButton() << window->packageChooser()->trustedEdit()
                 << window->packageChooser()->trustedButton() << window->instrumentView()
                 << window->hostEdit() << window->pasteButton() << window->removeButton()
                 << window->identityEditor()->textEdit() << window->identityEditor()->formBox()
                 << window->rolloutChoice()->tryOneFirst()
                 << window->rolloutChoice()->stopAfterFailures() << window->pushButton();
        for (QWidget *next : expected) {
            press(Qt::Key_Tab);
            // The failure message names both widgets through accessibleName.
            QVERIFY2(QApplication::focusWidget() == next,
                     qPrintable(QStringLiteral("%1 has the focus, not %2")
                                        .arg(QApplication::focusWidget()->accessibleName(),
                                             next->accessibleName())));
        }

        QCOMPARE(window->summary()->text(),
                 QStringLiteral("Ready to push to 1 instrument: press Push or Enter."));
        // Return with Push focused starts the push.
        press(Qt::Key_Return);
        QVERIFY2(window->isPushing(), qPrintable(window->summary()->text()));
        QVERIFY(waitForPushEnd(*window));
        QCOMPARE(outcome(*window, 0), QStringLiteral("OK!: the instrument took the update"));
        // With a single instrument the summary begins with this sentence instead of counting
        // instruments.
        QVERIFY2(window->summary()->text().startsWith(
                         QLatin1String("The instrument took the update: ")),
                 qPrintable(window->summary()->text()));
        QCOMPARE(stagedOn(instrument), bytes);
        // Enter again would push again: the focus waits on Push.
        QCOMPARE(QApplication::focusWidget(), window->pushButton());
    }

    // The next time, the package is offered again, the instrument with its identity is there.
    const std::unique_ptr<MainWindow> again = openWindow();
    // The first window was destroyed at its block's end, so this one reads what it left: the
    // package as the path box's first entry, and the row with its host and identity.
    QCOMPARE(again->packageChooser()->pathBox()->itemText(0), payload);
    QCOMPARE(again->instruments()->rowCount(), 1);
    QCOMPARE(cell(*again, 0, InstrumentModel::HostColumn), instrument.address());
    QCOMPARE(cell(*again, 0, InstrumentModel::IdentityColumn), QStringLiteral("\"A17\\n\""));
}

void tst_TavPush::rememberedAfterARestart()
{
    const QString identityFile = senderFile(QStringLiteral("instrument"));
    // Two lines, the first ending in CR LF: the identity file form sends that first line with its
    // CR LF, shown as "C33\r\n".
    QVERIFY(writeFile(identityFile, "C33\r\nsecond line\n"));
    {
        const std::unique_ptr<MainWindow> window = openWindow();
        IdentityEditor *identity = window->identityEditor();
        addInstrument(*window, QStringLiteral("10.231.1.2"), QStringLiteral("A17"));
        // The exact form, typed with escapes.
        typeInto(window->hostEdit(), QStringLiteral("lab-3"));
        QTest::mouseClick(window->addButton(), Qt::LeftButton);
        // With formBox focused, Down moves one form on: from a line (0) to exact text (1) here,
        // and from there to the identity file form (2) for lab-4.local below.
        identity->formBox()->setFocus();
        QTest::keyClick(identity->formBox(), Qt::Key_Down);
        // Typed as backslash escapes: the row sends CR LF, shown as "B22\r\n".
        typeInto(identity->textEdit(), QStringLiteral("B22\\r\\n"));
        // Read from a copy of the identity file.
        typeInto(window->hostEdit(), QStringLiteral("lab-4.local"));
        QTest::mouseClick(window->addButton(), Qt::LeftButton);
        identity->formBox()->setFocus();
        QTest::keyClick(identity->formBox(), Qt::Key_Down);
        typeInto(identity->textEdit(), identityFile);
        // Unchecked with the keyboard: lab-3 is not pushed to next time.
        const QModelIndex lab3 = window->instruments()->index(1, InstrumentModel::HostColumn);
        window->instrumentView()->setFocus();
        window->instrumentView()->setCurrentIndex(lab3);
        // lab3 is row 1's host cell, where the check box lives; Space toggles the current row from
        // checked to unchecked.
        QTest::keyClick(window->instrumentView(), Qt::Key_Space);
        QCOMPARE(lab3.data(Qt::CheckStateRole).toInt(), int(Qt::Unchecked));
    }

    // The identity file's row names the file it was read from after the quoted bytes.
    const QStringList expected { QStringLiteral("\"A17\\n\""), QStringLiteral("\"B22\\r\\n\""),
                                 QStringLiteral("\"C33\\r\\n\" from instrument") };
    {
        const std::unique_ptr<MainWindow> window = openWindow();
        QCOMPARE(window->instruments()->rowCount(), 3);
        QStringList hosts;
        QStringList identities;
        QList<int> checks;
        for (int row = 0; row < 3; ++row) {
            hosts.append(cell(*window, row, InstrumentModel::HostColumn));
            identities.append(cell(*window, row, InstrumentModel::IdentityColumn));
            checks.append(
                    cell(*window, row, InstrumentModel::HostColumn, Qt::CheckStateRole).toInt());
        }
        QCOMPARE(hosts,
                 QStringList({ QStringLiteral("10.231.1.2"), QStringLiteral("lab-3"),
                               QStringLiteral("lab-4.local") }));
        QCOMPARE(identities, expected);
        // Only lab-3, unchecked before, stays unchecked; the form box below must sit at index 2,
        // the identity file form last chosen, for lab-4.local.
        QCOMPARE(checks, QList<int>({ Qt::Checked, Qt::Unchecked, Qt::Checked }));
        // The form last used is offered for the next instrument, without an identity no row has.
        QCOMPARE(window->identityEditor()->formBox()->currentIndex(), 2);
        QCOMPARE(window->identityEditor()->textEdit()->text(), QString());

        // A removed one stays removed.
        window->instrumentView()->setFocus();
        window->instrumentView()->selectRow(1);
        QTest::keyClick(window->instrumentView(), Qt::Key_Delete);
        QCOMPARE(window->instruments()->rowCount(), 2);
    }
    const std::unique_ptr<MainWindow> window = openWindow();
    QCOMPARE(window->instruments()->rowCount(), 2);
    QCOMPARE(cell(*window, 1, InstrumentModel::IdentityColumn), expected.at(2));
}

void tst_TavPush::cancel_data()
{
    // how picks the way the push ends: the Cancel button, the Escape key, or closing the window.
    QTest::addColumn<QString>("how");
    QTest::newRow("the Cancel button") << QStringLiteral("button");
    QTest::newRow("the Esc key") << QStringLiteral("escape");
    QTest::newRow("closing the window: it asks first") << QStringLiteral("close");
}

void tst_TavPush::cancel()
{
    QFETCH(QString, how);
    // A stand-in that takes 256 KiB a second: the push is far from done when it is cancelled.
    NamespacedInstrument slow(1, identityFileBytes());
    std::unique_ptr<MainWindow> window;
    startSlowPush(slow, 9, &window);
    if (QTest::currentTestFailed())
        return;
    // More than 256 KiB taken, a second's worth at this rate: the transfer is under way when
    // cancelled and 8 MiB is far from done.
    QVERIFY(QTest::qWaitFor(
            [&] { return window->instruments()->instrument(0).progress.bytesTaken > 256 * 1024; },
            PushTimeoutMs));

    if (how == QLatin1String("button")) {
        QTest::mouseClick(window->cancelButton(), Qt::LeftButton);
    } else if (how == QLatin1String("escape")) {
        // Escape sent to the window itself cancels the push as the button does.
        QTest::keyClick(window.get(), Qt::Key_Escape);
    } else {
        // Waits for the window's question box, clicks the button with that text, then waits until
        // the box is gone; false if either the box or the button never appears.
        const auto answer = [&](const QString &button) {
            QMessageBox *question = nullptr;
            if (!QTest::qWaitFor([&] { return (question = window->findChild<QMessageBox *>()); },
                                 ReadTimeoutMs))
                return false;
            for (QAbstractButton *choice : question->buttons()) {
                if (choice->text() == button) {
                    QTest::mouseClick(choice, Qt::LeftButton);
                    return QTest::qWaitFor([&] { return !window->findChild<QMessageBox *>(); },
                                           ReadTimeoutMs);
                }
            }
            return false;
        };
        // close() returns false while pushing: the close is refused, and the question it raises is
        // answered just after.
        QVERIFY(!window->close());
        // Keep pushing leaves the window shown and the push running.
        QVERIFY(answer(QStringLiteral("Keep pushing")));
        QVERIFY(window->isVisible());
        QVERIFY(window->isPushing());
        QVERIFY(!window->close());
        // The second close, answered with the other button, cancels the push and hides the window
        // once it has stopped.
        QVERIFY(answer(QStringLiteral("Cancel the push and close")));
        QVERIFY(QTest::qWaitFor([&] { return !window->isVisible(); }, ReadTimeoutMs));
    }
    QVERIFY(waitForPushEnd(*window));
    // Whichever way was used, the row reads Cancelled and the summary counts 0 of 1.
    QCOMPARE(outcome(*window, 0), QStringLiteral("Cancelled"));
    // Said once, then what it leaves.
    QCOMPARE(cause(*window, 0), QStringLiteral("the instrument keeps what it had before"));
    QCOMPARE(window->summary()->text(),
             QStringLiteral("The push was cancelled; 0 of 1 took the update before."));
    // The instrument judged what it had, and did not take it.
    QVERIFY(QTest::qWaitFor([&] { return slow.readOutput().contains("finished"); }, ReadTimeoutMs));
    // Tav::Status::Ok must not appear in the instrument's output.
    QVERIFY2(!slow.readOutput().contains(Tav::Status::Ok), slow.readOutput().constData());
    // The spool folder TMPDIR names must be empty after a cancel; AllEntries with System lists
    // files, folders and special files alike.
    QCOMPARE(QDir(senderFile(QStringLiteral("tmp")))
                     .entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot),
             QStringList());
}

void tst_TavPush::tryOneFirstStopsAtItsFailure()
{
    // The first instrument names another identity: with "Try one first" the second is never
    // started, and its row says so.
    NamespacedInstrument first(1, OtherIdentity);
    NamespacedInstrument second(2, identityFileBytes());
    QVERIFY2(first.start(), qPrintable(first.failure()));
    QVERIFY2(second.start(), qPrintable(second.failure()));
    const QString payload = senderFile(QStringLiteral("firmware-4.2.bin"));
    QVERIFY(writeFile(payload, firmwareLike(256 * 1024, 14)));

    const std::unique_ptr<MainWindow> window = openWindow();
    QVERIFY(choosePackage(*window, payload));
    addInstrument(*window, first.address(), QStringLiteral("A17"));
    addInstrument(*window, second.address(), QStringLiteral("A17"));
    // Checking Try one first makes the first row a trial, whose failure stops the rest.
    QTest::mouseClick(window->rolloutChoice()->tryOneFirst(), Qt::LeftButton);
    QVERIFY(window->rolloutChoice()->tryOneFirst()->isChecked());
    QTest::mouseClick(window->pushButton(), Qt::LeftButton);
    QVERIFY(waitForPushEnd(*window));
    QVERIFY2(outcome(*window, 0).startsWith(QLatin1String("Wrong instrument!")),
             qPrintable(outcome(*window, 0)));
    // The row's headline says so, in the engine's words.
    const QString notStarted
            = cell(*window, 1, InstrumentModel::OutcomeColumn, InstrumentModel::HeadlineRole);
    // Row 1 was never started, and its headline starts with Not started.
    QVERIFY2(notStarted.startsWith(QLatin1String("Not started")), qPrintable(notStarted));
    // No staging file exists on the second instrument: not one byte reached it.
    QVERIFY(!stagedAt(second).isValid());
}

void tst_TavPush::pushAgainToTheFailedOne()
{
    NamespacedInstrument first(1, identityFileBytes());
    NamespacedInstrument second(2, OtherIdentity);
    QVERIFY2(first.start(), qPrintable(first.failure()));
    QVERIFY2(second.start(), qPrintable(second.failure()));
    const QString payload = senderFile(QStringLiteral("firmware-4.2.bin"));
    const QByteArray bytes = firmwareLike(1024 * 1024, 12);
    QVERIFY(writeFile(payload, bytes));

    const std::unique_ptr<MainWindow> window = openWindow();
    QVERIFY(choosePackage(*window, payload));
    addInstrument(*window, first.address(), QStringLiteral("A17"));
    addInstrument(*window, second.address(), QStringLiteral("A17"));
    QTest::mouseClick(window->pushButton(), Qt::LeftButton);
    QVERIFY(waitForPushEnd(*window));
    QVERIFY(outcome(*window, 1).startsWith(QLatin1String("Wrong instrument!")));
    // The first instrument's staging time, kept to prove the second push does not write there
    // again.
    const QDateTime firstStaged = stagedAt(first);
    QVERIFY(firstStaged.isValid());

    // The failed one is given its right identity, and pushed to again; alone.
    QTableView *view = window->instrumentView();
    // Clicking row 1's identity cell selects that row alone, so the identity typed next is its
    // own.
    QTest::mouseClick(
            view->viewport(), Qt::LeftButton, Qt::NoModifier,
            view->visualRect(window->instruments()->index(1, InstrumentModel::IdentityColumn))
                    .center());
    typeInto(window->identityEditor()->textEdit(), QStringLiteral("B22"));
    // Row 0 keeps A17: the edit went to row 1 only.
    QCOMPARE(cell(*window, 0, InstrumentModel::IdentityColumn), QStringLiteral("\"A17\\n\""));
    QCOMPARE(cell(*window, 1, InstrumentModel::IdentityColumn), QStringLiteral("\"B22\\n\""));
    QVERIFY(window->pushAgainButton()->isEnabled());
    // Push again sends only to the rows that failed in the last push.
    QTest::mouseClick(window->pushAgainButton(), Qt::LeftButton);
    QVERIFY(window->isPushing());
    QVERIFY(waitForPushEnd(*window));

    QCOMPARE(outcome(*window, 1), QStringLiteral("OK!: the instrument took the update"));
    QCOMPARE(stagedOn(second), bytes);
    // The first kept its outcome, and was not pushed to again.
    QCOMPARE(outcome(*window, 0), QStringLiteral("OK!: the instrument took the update"));
    // The row that took the update is unchecked, so a later Push will not send to it again.
    QCOMPARE(cell(*window, 0, InstrumentModel::HostColumn, Qt::CheckStateRole).toInt(),
             int(Qt::Unchecked));
    // Same modification time: nothing was staged on the first instrument again.
    QCOMPARE(stagedAt(first), firstStaged);
    QVERIFY2(
            window->summary()->text().startsWith(QLatin1String("The instrument took the update: ")),
            qPrintable(window->summary()->text()));
    // No failure is left, so Push again is hidden.
    QVERIFY(!window->pushAgainButton()->isVisible());
}

void tst_TavPush::packageFileShownAsInspectShowsIt_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("trusted");
    // kind holds a PackageChooser::Kind as an int and is compared as one.
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("info");
    QTest::addColumn<bool>("pushes");

    const int payload = int(PackageChooser::Kind::Payload);
    const int packageFile = int(PackageChooser::Kind::PackageFile);
    const int unusable = int(PackageChooser::Kind::Unusable);
    // A 24 KiB payload shows as "24.0 KiB", one decimal as the size formatting gives.
    QTest::newRow("a payload") << QStringLiteral("payload.bin") << QString() << payload
                               << QStringLiteral("A payload of 24.0 KiB: the package is built "
                                                 "from it while it is pushed, for the identity of "
                                                 "each instrument.")
                               << true;
    QTest::newRow("a package file, not signed")
            << QStringLiteral("plain.tav") << QString() << packageFile
            << QStringLiteral("A package file of %SIZE% for \"A17\\n\", sent as it is.\nNot "
                              "signed: an instrument that holds trusted keys refuses it.")
            << true;
    // Without trusted keys the signature cannot be judged, so the text says it is not checked.
    QTest::newRow(
            "a package file signed, no trusted keys given: it says the signature is unchecked")
            << QStringLiteral("signed.tav") << QString() << packageFile
            << QStringLiteral(
                       "A package file of %SIZE% for \"A17\\n\", sent as it is.\nSigned, "
                       "key id %KEY% at %TIME%; the signature is not checked: give Trusted keys to "
                       "check it.")
            << true;
    QTest::newRow("a package file signed by a trusted key")
            << QStringLiteral("signed.tav") << QStringLiteral("release.pub") << packageFile
            << QStringLiteral(
                       "A package file of %SIZE% for \"A17\\n\", sent as it is.\nSigned, "
                       "key id %KEY% at %TIME%. An instrument holding release.pub would take it.")
            << true;
    // other.pub is a second key's public half, so a signature made by release is not trusted by
    // it.
    QTest::newRow("a package file signed, by another key than those trusted")
            << QStringLiteral("signed.tav") << QStringLiteral("other.pub") << packageFile
            << QStringLiteral("A package file of %SIZE% for \"A17\\n\", sent as it is.\nSigned, "
                              "key id %KEY% at %TIME%. An instrument holding other.pub would "
                              "refuse it: the "
                              "signature is not trusted: the service would answer \"Wrong "
                              "signature!\".")
            << true;
    // cut.tav is the first half of plain.tav's bytes.
    QTest::newRow("a package file cut short")
            << QStringLiteral("cut.tav") << QString() << unusable
            << QStringLiteral("This package file cannot be pushed: damaged: the service would "
                              "answer \"Corrupted data!\".")
            << false;
    // wronghash.tav is built by QtPackage::make around sixteen bytes of 'x', a package whose
    // digest does not match its payload.
    QTest::newRow("a package whose digest is not its payload's")
            << QStringLiteral("wronghash.tav") << QString() << unusable
            << QStringLiteral("This package file cannot be pushed: the digest does NOT match the "
                              "payload: the service would answer \"Wrong hash!\".")
            << false;
    // senderFile(".") is the sender folder itself; a folder cannot be read as a package, and the
    // message gives the path ending in /. with the system's error text.
    QTest::newRow("a folder") << QStringLiteral(".") << QString() << unusable
                              << QStringLiteral("cannot read %DIR%/.: Is a directory") << false;
}

void tst_TavPush::packageFileShownAsInspectShowsIt()
{
    QFETCH(QString, file);
    QFETCH(QString, trusted);
    QFETCH(int, kind);
    QFETCH(QString, info);
    QFETCH(bool, pushes);
    QVERIFY(QDir().mkpath(SenderDir));
    QString keyId;
    QString otherId;
    // Two keys: release signs signed.tav, and other is a key that signs nothing here.
    QString made = makeKey(QStringLiteral("release"), &keyId);
    QVERIFY2(made.isEmpty(), qPrintable(made));
    made = makeKey(QStringLiteral("other"), &otherId);
    QVERIFY2(made.isEmpty(), qPrintable(made));
    const QString payload = senderFile(QStringLiteral("payload.bin"));
    QVERIFY(writeFile(payload, firmwareLike(24 * 1024, 2)));
    // Packs plain.tav unsigned and signed.tav with release, both for A17.
    for (const QString &key : { QString(), senderFile(QStringLiteral("release")) }) {
        const QString packed = pack(payload,
                                    senderFile(key.isEmpty() ? QStringLiteral("plain.tav")
                                                             : QStringLiteral("signed.tav")),
                                    key);
        QVERIFY2(packed.isEmpty(), qPrintable(packed));
    }
    const QByteArray whole = readFile(senderFile(QStringLiteral("plain.tav")));
    QVERIFY(writeFile(senderFile(QStringLiteral("cut.tav")), whole.left(whole.size() / 2)));
    QVERIFY(writeFile(senderFile(QStringLiteral("wronghash.tav")),
                      QtPackage::make(Identity, "firmware", QByteArray(16, 'x'))));

    const std::unique_ptr<MainWindow> window = openWindow();
    // A row is added first so that the package alone decides whether Push is enabled.
    addInstrument(*window, QStringLiteral("10.0.0.1"), QStringLiteral("A17"));
    if (!trusted.isEmpty())
        typeInto(window->packageChooser()->trustedEdit(), senderFile(trusted));
    const QString path = senderFile(file);
    QVERIFY(choosePackage(*window, path));
    QCOMPARE(int(window->packageChooser()->kind()), kind);
    // %SIZE% is the file's own size, formatted with one decimal; %TIME% comes from inspect on
    // signed.tav; %DIR% is the sender folder.
    info.replace(QLatin1String("%SIZE%"), QLocale().formattedDataSize(QFileInfo(path).size(), 1))
            .replace(QLatin1String("%KEY%"), keyId)
            .replace(QLatin1String("%TIME%"),
                     signingTimeShownByInspect(senderFile(QStringLiteral("signed.tav"))))
            .replace(QLatin1String("%DIR%"), SenderDir);
    QCOMPARE(window->packageChooser()->info()->text(), info);
    QCOMPARE(window->pushButton()->isEnabled(), pushes);
    // For an unusable file the summary repeats the chooser's text as the reason Push is disabled.
    if (!pushes)
        QCOMPARE(window->summary()->text(), info);
}

void tst_TavPush::identityShownAsItIsSent_data()
{
    // form is the number of Down presses from the line form: 0 a line, 1 exact text, 2 the
    // identity file; shown is the row's cell and preview the editor's sentence.
    QTest::addColumn<int>("form");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<bool>("pasted");
    QTest::addColumn<QString>("shown");
    QTest::addColumn<QString>("preview");
    QTest::addColumn<bool>("pushes");

    const QString file = senderFile(QStringLiteral("instrument"));
    QTest::newRow("a line: the line feed is added")
            << 0 << QStringLiteral("A17") << false << QStringLiteral("\"A17\\n\"")
            << QStringLiteral("Sends \"A17\\n\": the line feed is added, as the first line of an "
                              "identity file ends with one.")
            << true;
    // Pasted as A17 with its line feed: the text already ends in one, so the same bytes are sent
    // as for typed A17.
    QTest::newRow("a line pasted with its line feed: none is added")
            << 0 << QStringLiteral("A17\n") << true << QStringLiteral("\"A17\\n\"")
            << QStringLiteral("Sends \"A17\\n\": the line feed is added, as the first line of an "
                              "identity file ends with one.")
            << true;
    // A line feed inside the line can never match, since the service reads one line; the reason
    // fills the cell and Push is disabled.
    QTest::newRow("a line with a line feed before its end: never sent")
            << 0 << QStringLiteral("A17\nB22") << true
            << QStringLiteral("has a line feed before its end: the service reads one line, so it "
                              "can never match (choose Exact text to send it as it is)")
            << QStringLiteral("This line has a line feed before its end: the service reads one "
                              "line, so it can never match (choose Exact text to send it as it "
                              "is)")
            << false;
    // Exact text sends what the escapes mean and adds no line feed; in the next row, A17\q typed
    // key by key last parsed as A17, so the cell shows "A17" and Push is off.
    QTest::newRow("exact text with escapes")
            << 1 << QStringLiteral("A17\\r\\n") << false << QStringLiteral("\"A17\\r\\n\"")
            << QStringLiteral("Sends \"A17\\r\\n\", exactly as typed.") << true;
    // The row keeps what was typed last that was one.
    QTest::newRow("exact text with an escape that is none")
            << 1 << QStringLiteral("A17\\q") << false << QStringLiteral("\"A17\"")
            << QStringLiteral("The text has a backslash that starts no escape: write \\n, \\r, "
                              "\\t, \\0, \\\\, \\\" or \\xNN")
            << false;
    // The identity file's first line with its CR LF, shown with the file's name.
    QTest::newRow("the identity file's first line, with its CR LF")
            << 2 << file << false << QStringLiteral("\"C33\\r\\n\" from instrument")
            << QStringLiteral("Sends \"C33\\r\\n\", the first line of %1 as the service reads it.")
                       .arg(file)
            << true;
    // A missing file: the reading error is both the cell and the preview, and Push is disabled.
    QTest::newRow("an identity file that is not there")
            << 2 << file + QLatin1String(".missing") << false
            << QStringLiteral("cannot read the identity file %1.missing: No such file or "
                              "directory")
                       .arg(file)
            << QStringLiteral("cannot read the identity file %1.missing: No such file or "
                              "directory")
                       .arg(file)
            << false;
}

void tst_TavPush::identityShownAsItIsSent()
{
    QFETCH(int, form);
    QFETCH(QString, typed);
    QFETCH(bool, pasted);
    QFETCH(QString, shown);
    QFETCH(QString, preview);
    QFETCH(bool, pushes);
    // The identity file and a small payload for each row; with a payload chosen, Push depends on
    // the identity alone.
    QVERIFY(writeFile(senderFile(QStringLiteral("instrument")), "C33\r\nsecond line\n"));
    QVERIFY(writeFile(senderFile(QStringLiteral("payload.bin")), "firmware"));

    const std::unique_ptr<MainWindow> window = openWindow();
    QVERIFY(choosePackage(*window, senderFile(QStringLiteral("payload.bin"))));
    // The row has an identity of A17 first; then the form, then the text given.
    addInstrument(*window, QStringLiteral("10.0.0.1"), QStringLiteral("A17"));
    IdentityEditor *identity = window->identityEditor();
    identity->formBox()->setFocus();
    // Each Down moves the form one on from the line form, where the new row starts.
    for (int i = 0; i < form; ++i)
        QTest::keyClick(identity->formBox(), Qt::Key_Down);
    QLineEdit *text = identity->textEdit();
    QTest::mouseClick(text, Qt::LeftButton);
    // Cleared as typeInto does; the text is then typed or pasted according to the row.
    text->selectAll();
    QTest::keyClick(text, Qt::Key_Backspace);
    if (pasted) {
        // Pasted rows carry a line feed, which reaches the field from the clipboard by Ctrl+V.
        QGuiApplication::clipboard()->setText(typed);
        QTest::keyClick(text, Qt::Key_V, Qt::ControlModifier);
    } else {
        QTest::keyClicks(text, typed);
    }
    // The field holds exactly what was given, so the checks below concern only how the window
    // reads it.
    QCOMPARE(text->text(), typed);
    QCOMPARE(cell(*window, 0, InstrumentModel::IdentityColumn), shown);
    QCOMPARE(identity->preview()->text(), preview);
    QCOMPARE(window->pushButton()->isEnabled(), pushes);
}

void tst_TavPush::pastedListOfHosts()
{
    const std::unique_ptr<MainWindow> window = openWindow();
    // Typed before any row exists, so it is the identity for hosts added next, each pasted one
    // included.
    typeInto(window->identityEditor()->textEdit(), QStringLiteral("A17"));
    addInstrument(*window, QStringLiteral("lab-1"), QStringLiteral("A17"));
    // A list as one copies it from a spreadsheet or a mail: blank lines, spaces, a host that is
    // there already, one that can never work.
    QGuiApplication::clipboard()->setText(
            QStringLiteral("10.0.0.1\n\n  lab-3  \nfe80::1\nlab-1\n10.0.0.2:24899\n"));
    QTest::mouseClick(window->pasteButton(), Qt::LeftButton);
    QStringList hosts;
    QStringList identities;
    for (int row = 0; row < window->instruments()->rowCount(); ++row) {
        hosts.append(cell(*window, row, InstrumentModel::HostColumn));
        identities.append(cell(*window, row, InstrumentModel::IdentityColumn));
    }
    QCOMPARE(hosts,
             QStringList({ QStringLiteral("lab-1"), QStringLiteral("10.0.0.1"),
                           QStringLiteral("lab-3"), QStringLiteral("10.0.0.2:24899") }));
    for (const QString &identity : qAsConst(identities))
        QCOMPARE(identity, QStringLiteral("\"A17\\n\""));
    // Every added row is checked, lab-1 included.
    QCOMPARE(window->instruments()->checkedRows(), QList<int>({ 0, 1, 2, 3 }));
    // The one refused is said, in tavSend's words.
    QCOMPARE(window->summary()->text(),
             QStringLiteral("fe80::1 is a link-local address, which names no link without its "
                            "zone: give it as in fe80::1%eth0"));
}

void tst_TavPush::commandLine_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("out");
    QTest::addColumn<QString>("err");

    // --version prints the program and version on standard output and exits with 0.
    QTest::newRow("--version") << QStringList { QStringLiteral("--version") } << 0
                               << QStringLiteral("tavPush " TAV_VERSION "\n") << QString();
    // An unknown option or a host that cannot work ends with exit code 2 and one line on standard
    // error, prefixed "tavPush: ".
    QTest::newRow("an option it does not know")
            << QStringList { QStringLiteral("--bogus") } << 2 << QString()
            << QStringLiteral("tavPush: Unknown option 'bogus'.\n");
    QTest::newRow("a link-local host without its zone")
            << QStringList { QStringLiteral("fw.bin"), QStringLiteral("fe80::1") } << 2 << QString()
            << QStringLiteral("tavPush: fe80::1 is a link-local address, which names no link "
                              "without its zone: give it as in fe80::1%eth0\n");
}

void tst_TavPush::commandLine()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, exitCode);
    QFETCH(QString, out);
    QFETCH(QString, err);
    // Runs the built program itself, so the exit code and both output streams are its own.
    const ToolRun run = runTool(QStringLiteral(TAV_PUSH_PATH), arguments);
    QVERIFY2(run.finished, qPrintable(run.describe()));
    QCOMPARE(run.exitCode, exitCode);
    QCOMPARE(run.out, out);
    QCOMPARE(run.err, err);
}

void tst_TavPush::openedWithAFileAndHosts()
{
    QVERIFY(writeFile(senderFile(QStringLiteral("payload.bin")), "firmware"));
    {
        const std::unique_ptr<MainWindow> window = openWindow();
        // The first window remembers lab-1 and lab-2 for the next.
        for (const QString &host : { QStringLiteral("lab-1"), QStringLiteral("lab-2") })
            addInstrument(*window, host, QStringLiteral("A17"));
    }
    // As a file manager's "Open with" starts it: tavPush FILE HOST...
    QCommandLineParser parser;
    TavPush::Invocation invocation;
    QString error;
    // parseCommandLine fills invocation with the file and the hosts; Ok means a window may open
    // with them.
    QCOMPARE(TavPush::parseCommandLine(parser,
                                       { QStringLiteral("tavPush"),
                                         senderFile(QStringLiteral("payload.bin")),
                                         QStringLiteral("lab-2"), QStringLiteral("lab-3") },
                                       &invocation, &error),
             TavPush::CommandLineResult::Ok);
    const std::unique_ptr<MainWindow> window = openWindow();
    // lab-2 already has a row and is reused, lab-3 is added, and only those two end checked; lab-1
    // stays as an unchecked row, so three rows in all.
    window->open(invocation.file, invocation.hosts);
    QVERIFY(QTest::qWaitFor(
            [&] { return window->packageChooser()->kind() == PackageChooser::Kind::Payload; },
            ReadTimeoutMs));
    QCOMPARE(window->packageChooser()->path(), senderFile(QStringLiteral("payload.bin")));
    QStringList checked;
    for (const int row : window->instruments()->checkedRows())
        checked.append(cell(*window, row, InstrumentModel::HostColumn));
    QCOMPARE(checked, QStringList({ QStringLiteral("lab-2"), QStringLiteral("lab-3") }));
    QCOMPARE(window->instruments()->rowCount(), 3);
    // Everything is given: Enter pushes.
    QVERIFY(window->pushButton()->isEnabled());
    QCOMPARE(QApplication::focusWidget(), window->pushButton());
}

void tst_TavPush::withoutADaemonNothingIsLookedFor()
{
    const std::unique_ptr<MainWindow> window = openWindow();
    // initTestCase gives no system bus, so looking on the network cannot start.
    window->startLookingOnTheNetwork();
    const Tav::Push::InstrumentBrowser::Availability availability
            = Tav::Push::InstrumentBrowser::availability();
    // The test depends on this: were browsing available, the window would look and the text would
    // differ.
    QVERIFY(availability != Tav::Push::InstrumentBrowser::Availability::Available);
    // The expected line takes its reason from the browser itself, so the wording lives in one
    // place.
    const QString expected
            = QStringLiteral("Nothing is looked for on the network: %1.")
                      .arg(Tav::Push::InstrumentBrowser::unavailableReason(availability));
    QVERIFY2(QTest::qWaitFor([&] { return window->networkState()->text() == expected; },
                             ReadTimeoutMs),
             qPrintable(window->networkState()->text()));
    // Nothing browsed, nothing added.
    QCOMPARE(window->instruments()->rowCount(), 0);
}

void tst_TavPush::identityEditorSaysWhichRowsItSets()
{
    {
        const std::unique_ptr<MainWindow> window = openWindow();
        addInstrument(*window, QStringLiteral("lab-1"), QStringLiteral("A17"));
        addInstrument(*window, QStringLiteral("lab-2"), QStringLiteral("B22"));
        // The row added last is the one the editor sets.
        QCOMPARE(targetText(*window), QStringLiteral("Sets the identity of lab-2."));

        // Both selected: both are named, and neither's identity is shown as if it were both's.
        window->instrumentView()->setFocus();
        // Ctrl+A in the table selects both rows; A17 and B22 differ, so the field is emptied
        // rather than showing one of them.
        QTest::keyClick(window->instrumentView(), Qt::Key_A, Qt::ControlModifier);
        QCOMPARE(targetText(*window),
                 QStringLiteral("Sets the identity of 2 rows: lab-1, lab-2. Their identities "
                                "differ: what is typed gives them all one."));
        QCOMPARE(window->identityEditor()->textEdit()->text(), QString());

        // One clicked: it alone is named, with its own identity.
        QTableView *view = window->instrumentView();
        // Clicking one row's host selects it alone, and its identity returns to the field.
        QTest::mouseClick(
                view->viewport(), Qt::LeftButton, Qt::NoModifier,
                view->visualRect(window->instruments()->index(0, InstrumentModel::HostColumn))
                        .center());
        QCOMPARE(targetText(*window), QStringLiteral("Sets the identity of lab-1."));
        QCOMPARE(window->identityEditor()->textEdit()->text(), QStringLiteral("A17"));
    }

    // After a restart nothing is selected: no row's identity is in the field.
    const std::unique_ptr<MainWindow> window = openWindow();
    // Both rows are remembered but no selection is restored, so the field is empty and the preview
    // must not mention A17.
    QCOMPARE(window->instruments()->rowCount(), 2);
    QCOMPARE(window->identityEditor()->textEdit()->text(), QString());
    QCOMPARE(targetText(*window),
             QStringLiteral("No row is selected: the identity is for the hosts you add next."));
    QVERIFY2(!window->identityEditor()->preview()->text().contains(QLatin1String("A17")),
             qPrintable(window->identityEditor()->preview()->text()));
}

void tst_TavPush::earlierOutcomesMarkedAsEarlier()
{
    NamespacedInstrument first(1, identityFileBytes());
    NamespacedInstrument second(2, OtherIdentity);
    QVERIFY2(first.start(), qPrintable(first.failure()));
    QVERIFY2(second.start(), qPrintable(second.failure()));
    const QString payload = senderFile(QStringLiteral("firmware-4.2.bin"));
    QVERIFY(writeFile(payload, firmwareLike(256 * 1024, 3)));
    const QString other = senderFile(QStringLiteral("firmware-4.3.bin"));
    QVERIFY(writeFile(other, firmwareLike(256 * 1024, 4)));

    const std::unique_ptr<MainWindow> window = openWindow();
    QVERIFY(choosePackage(*window, payload));
    addInstrument(*window, first.address(), QStringLiteral("A17"));
    addInstrument(*window, second.address(), QStringLiteral("A17"));
    QTest::mouseClick(window->pushButton(), Qt::LeftButton);
    QVERIFY(waitForPushEnd(*window));
    QVERIFY(outcome(*window, 1).startsWith(QLatin1String("Wrong instrument!")));

    // The second left out of the next push: what it shows is of the push before.
    window->instruments()->setData(window->instruments()->index(1, InstrumentModel::HostColumn),
                                   Qt::Unchecked, Qt::CheckStateRole);
    // Only row 0 is pushed; row 1 keeps the Wrong instrument! of the first push.
    QTest::mouseClick(window->pushButton(), Qt::LeftButton);
    QVERIFY(waitForPushEnd(*window));
    // Row 0's cause belongs to this push, not an earlier one.
    QVERIFY2(!cause(*window, 0).startsWith(QLatin1String("of an earlier push")),
             qPrintable(cause(*window, 0)));
    QVERIFY2(cause(*window, 1).startsWith(QLatin1String("of an earlier push")),
             qPrintable(cause(*window, 1)));
    // The tooltip puts "Earlier push: " before the old outcome.
    QVERIFY2(cell(*window, 1, InstrumentModel::OutcomeColumn, Qt::ToolTipRole)
                     .startsWith(QLatin1String("Earlier push: Wrong instrument!")),
             qPrintable(cell(*window, 1, InstrumentModel::OutcomeColumn, Qt::ToolTipRole)));
    // Not a failure of the last push, to push again to.
    QVERIFY(!window->pushAgainButton()->isVisible());

    // Another file: every outcome shown is of another package.
    QVERIFY(choosePackage(*window, other));
    // With firmware-4.3.bin chosen, both rows' outcomes belong to another package and are marked
    // as earlier.
    for (int row = 0; row < 2; ++row)
        QVERIFY2(cause(*window, row).startsWith(QLatin1String("of an earlier push")),
                 qPrintable(cause(*window, row)));
}

void tst_TavPush::firstWindowFitsTheScreenAndIsRemembered()
{
    QRect left;
    {
        const std::unique_ptr<MainWindow> window = openWindow();
        // availableGeometry excludes what panels take up, leaving the part a window may use.
        const QRect available = window->screen()->availableGeometry();
        QVERIFY2(available.contains(window->frameGeometry()),
                 qPrintable(QStringLiteral("%1x%2 at %3,%4 on a screen of %5x%6")
                                    .arg(window->frameGeometry().width())
                                    .arg(window->frameGeometry().height())
                                    .arg(window->frameGeometry().x())
                                    .arg(window->frameGeometry().y())
                                    .arg(available.width())
                                    .arg(available.height())));
        // Push and the right edge of the list are on the screen.
        for (QWidget *widget :
             std::initializer_list<QWidget *> { window->pushButton(), window->instrumentView() }) {
            // mapToGlobal of the top-left corner plus the widget's size gives its rectangle on the
            // screen.
            const QRect onScreen(widget->mapToGlobal(QPoint(0, 0)), widget->size());
            QVERIFY2(available.contains(onScreen), qPrintable(widget->accessibleName()));
        }
        // A size and place of the test's own, 30 and 20 pixels in from the available corner, which
        // the next window can only match by remembering it.
        window->setGeometry(QRect(available.topLeft() + QPoint(30, 20), QSize(700, 520)));
        // The geometry takes effect through events, so the wait lets the resize land before it is
        // read.
        QVERIFY(QTest::qWaitFor([&] { return window->size() == QSize(700, 520); }, ReadTimeoutMs));
        left = window->geometry();
        // close() succeeds when no push runs, and the geometry left then is the one remembered.
        QVERIFY(window->close());
    }
    const std::unique_ptr<MainWindow> window = openWindow();
    // The reopened window takes exactly the geometry the first was left with.
    QCOMPARE(window->geometry(), left);
}

void tst_TavPush::progressShowsRateAndTimeLeft()
{
    // 256 KiB a second: the push is long enough to show a rate and the time left.
    NamespacedInstrument slow(1, identityFileBytes());
    std::unique_ptr<MainWindow> window;
    startSlowPush(slow, 5, &window);
    if (QTest::currentTestFailed())
        return;
    // The progress cell's second line, read anew on each call.
    const auto detail = [&] {
        return cell(*window, 0, InstrumentModel::ProgressColumn, InstrumentModel::DetailRole);
    };
    // Waits until the line includes the time left, which needs a measured rate first.
    QVERIFY2(QTest::qWaitFor([&] { return detail().contains(QLatin1String(" left")); },
                             PushTimeoutMs),
             qPrintable(detail()));
    const QString shown = detail();
    // Amount taken, rate and time left, separated by middle dots (U+00B7), each size a number in
    // KiB or MiB.
    const QRegularExpression expected(
            QStringLiteral("^[0-9.]+ [KM]iB taken \u00b7 [0-9.]+ [KM]iB/s \u00b7 .+ left$"));
    QVERIFY2(expected.match(shown).hasMatch(), qPrintable(shown));
    // The whole line fits its column: nothing of the rate or the time left is cut off.
    const QFontMetrics metrics = window->instrumentView()->fontMetrics();
    // Strictly wider: the column's width in pixels must exceed the text's advance in the view's
    // font.
    QVERIFY2(window->instrumentView()->columnWidth(InstrumentModel::ProgressColumn)
                     > metrics.horizontalAdvance(shown),
             qPrintable(QStringLiteral("%1 pixels for %2")
                                .arg(window->instrumentView()->columnWidth(
                                        InstrumentModel::ProgressColumn))
                                .arg(metrics.horizontalAdvance(shown))));
    // Cancelled so that the slow instrument does not run the push out.
    QTest::mouseClick(window->cancelButton(), Qt::LeftButton);
    QVERIFY(waitForPushEnd(*window));
}

void tst_TavPush::emptyPayloadAsksFirst()
{
    NamespacedInstrument instrument(1, identityFileBytes());
    QVERIFY2(instrument.start(), qPrintable(instrument.failure()));
    const QString payload = senderFile(QStringLiteral("empty.bin"));
    // An existing file of zero bytes.
    QVERIFY(writeFile(payload, QByteArray()));

    const std::unique_ptr<MainWindow> window = openWindow();
    QVERIFY(choosePackage(*window, payload));
    addInstrument(*window, instrument.address(), QStringLiteral("A17"));

    // Asked, and not pushed: nothing is sent.
    QTest::mouseClick(window->pushButton(), Qt::LeftButton);
    // Push asks in the box named emptyPayload before starting anything.
    QMessageBox *question = waitForQuestion(*window, QStringLiteral("emptyPayload"));
    QVERIFY2(question, "the window did not ask before pushing 0 bytes");
    QVERIFY(!window->isPushing());
    QVERIFY(question->text().contains(QLatin1String("0 bytes")));
    QVERIFY(clickButton(question, QStringLiteral("Do not push")));
    QVERIFY(QTest::qWaitFor(
            [&] { return !window->findChild<QMessageBox *>(QStringLiteral("emptyPayload")); },
            ReadTimeoutMs));
    QVERIFY(!window->isPushing());
    // No outcome on the row: nothing was attempted.
    QCOMPARE(outcome(*window, 0), QString());

    // Asked again, and pushed.
    QTest::mouseClick(window->pushButton(), Qt::LeftButton);
    question = waitForQuestion(*window, QStringLiteral("emptyPayload"));
    QVERIFY(question);
    QVERIFY(clickButton(question, QStringLiteral("Push the empty payload")));
    // Both conditions: !isPushing alone holds before the push starts, so the row's outcome must
    // appear too.
    QVERIFY(QTest::qWaitFor([&] { return !outcome(*window, 0).isEmpty() && !window->isPushing(); },
                            PushTimeoutMs));
    // An empty payload is still taken by the instrument once pushed.
    QVERIFY2(outcome(*window, 0).startsWith(QLatin1String("OK!")), qPrintable(outcome(*window, 0)));
}

void tst_TavPush::notAHostRefusedAsTyped_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("says");
    // Per row: the text typed into the host field and the sentence the summary shows for it,
    // quoting what was typed.
    QTest::newRow("a pasted web address")
            << QStringLiteral("tav://tav-lab-1.local/")
            << QStringLiteral("\"tav://tav-lab-1.local/\" is a web address or a path: a host is "
                              "an address or a name alone, such as 10.0.0.17 or lab-3.local.");
    QTest::newRow("an address with a path")
            << QStringLiteral("10.0.0.17/firmware")
            << QStringLiteral("\"10.0.0.17/firmware\" is a web address or a path: a host is an "
                              "address or a name alone, such as 10.0.0.17 or lab-3.local.");
    // A name with spaces is refused, and the sentence adds "one to a line" for pasted lists.
    QTest::newRow("a name with spaces")
            << QStringLiteral("tav lab 1")
            << QStringLiteral("\"tav lab 1\" has a space in it: a host is an address or a name "
                              "alone, such as 10.0.0.17 or lab-3.local, one to a line.");
}

void tst_TavPush::notAHostRefusedAsTyped()
{
    QFETCH(QString, typed);
    QFETCH(QString, says);
    const std::unique_ptr<MainWindow> window = openWindow();
    typeInto(window->hostEdit(), typed);
    // Said as it is typed, before Add or Enter.
    QCOMPARE(window->summary()->text(), says);
    // Add is disabled and Enter adds nothing while the host is invalid.
    QVERIFY(!window->addButton()->isEnabled());
    QTest::keyClick(window->hostEdit(), Qt::Key_Return);
    QCOMPARE(window->instruments()->rowCount(), 0);

    // In a pasted list too, beside a host that is one.
    window->hostEdit()->clear();
    // The invalid text, then lab-1: only lab-1 is added, and the same sentence names the refused
    // line.
    QGuiApplication::clipboard()->setText(typed + QLatin1String("\nlab-1\n"));
    QTest::mouseClick(window->pasteButton(), Qt::LeftButton);
    QCOMPARE(window->instruments()->rowCount(), 1);
    QCOMPARE(cell(*window, 0, InstrumentModel::HostColumn), QStringLiteral("lab-1"));
    QCOMPARE(window->summary()->text(), says);
}

void tst_TavPush::pushRefusedAsTheEngineChecksIt_data()
{
    QTest::addColumn<QStringList>("hosts");
    QTest::addColumn<QByteArray>("keyFile");
    QTest::addColumn<QString>("says");

    QTest::newRow("two rows of one address, written two ways")
            << QStringList { QStringLiteral("127.0.0.1"), QStringLiteral("::ffff:127.0.0.1") }
            << QByteArray()
            << QStringLiteral("127.0.0.1 and ::ffff:127.0.0.1 are one address (127.0.0.1): push "
                              "to one of them, then to the other.");
    // Two ports but one address: refused alike.
    QTest::newRow("one address at two ports")
            << QStringList { QStringLiteral("127.0.0.1:2000"), QStringLiteral("127.0.0.1:2001") }
            << QByteArray()
            << QStringLiteral("127.0.0.1:2000 and 127.0.0.1:2001 are one address (127.0.0.1): "
                              "push to one of them, then to the other.");
    // A file that is no key; %KEY% becomes its path.
    QTest::newRow("a signing key that is no key")
            << QStringList { QStringLiteral("127.0.0.1") } << QByteArrayLiteral("not a key\n")
            << QStringLiteral("%KEY% is not an Ed25519 private key in PEM");
}

// What the engine refuses before anything is sent, the window says in its own words, and Push
// stays disabled until it is mended.
void tst_TavPush::pushRefusedAsTheEngineChecksIt()
{
    QFETCH(QStringList, hosts);
    QFETCH(QByteArray, keyFile);
    QFETCH(QString, says);
    const QString payload = senderFile(QStringLiteral("firmware-4.2.bin"));
    QVERIFY(writeFile(payload, firmwareLike(64 * 1024, 3)));
    const std::unique_ptr<MainWindow> window = openWindow();
    QVERIFY(choosePackage(*window, payload));
    for (const QString &host : qAsConst(hosts))
        addInstrument(*window, host, QStringLiteral("A17"));
    QCOMPARE(window->instruments()->rowCount(), hosts.size());
    // Only the key row writes and names a key file; the other rows are refused for their hosts
    // alone.
    if (!keyFile.isEmpty()) {
        const QString key = senderFile(QStringLiteral("release"));
        QVERIFY(writeFile(key, keyFile));
        typeInto(window->packageChooser()->keyEdit(), key);
        says.replace(QLatin1String("%KEY%"), key);
    }
    // The engine's check follows the edits, so the summary is waited for rather than read at once.
    QVERIFY2(QTest::qWaitFor([&] { return window->summary()->text() == says; }, ReadTimeoutMs),
             qPrintable(window->summary()->text()));
    QVERIFY(!window->pushButton()->isEnabled());
    // Enter in the host field with Push disabled starts nothing.
    QTest::keyClick(window->hostEdit(), Qt::Key_Return);
    QVERIFY(!window->isPushing());

    // Mended, it may begin.
    window->instruments()->setChecked(hosts.size() - 1, hosts.size() == 1);
    // For two hosts the setChecked before this unchecks row 1; for one host it checks row 0, and
    // clearing the key mends the key row.
    window->packageChooser()->keyEdit()->clear();
    QVERIFY2(QTest::qWaitFor([&] { return window->pushButton()->isEnabled(); }, ReadTimeoutMs),
             qPrintable(window->summary()->text()));
}

void tst_TavPush::signingKeyRememberedWithoutAPush()
{
    QVERIFY(QDir().mkpath(SenderDir));
    QString keyId;
    const QString made = makeKey(QStringLiteral("release"), &keyId);
    QVERIFY2(made.isEmpty(), qPrintable(made));
    const QString payload = senderFile(QStringLiteral("payload.bin"));
    QVERIFY(writeFile(payload, firmwareLike(24 * 1024, 2)));
    {
        const std::unique_ptr<MainWindow> window = openWindow();
        QVERIFY(choosePackage(*window, payload));
        // The key is only typed, never used to push.
        typeInto(window->packageChooser()->keyEdit(), senderFile(QStringLiteral("release")));
        QVERIFY(QTest::qWaitFor(
                [&] { return window->packageChooser()->info()->text().contains(keyId); },
                ReadTimeoutMs));
        // No push runs, so close() succeeds.
        QVERIFY(window->close());
    }
    // Closed without a push: the next one still signs, and says with which key.
    const std::unique_ptr<MainWindow> window = openWindow();
    // The key path comes back though nothing was pushed with it.
    QCOMPARE(window->packageChooser()->keyEdit()->text(), senderFile(QStringLiteral("release")));
    QVERIFY(choosePackage(*window, payload));
    QVERIFY(QTest::qWaitFor(
            [&] { return window->packageChooser()->info()->text().contains(keyId); },
            ReadTimeoutMs));
}

void tst_TavPush::pasteOfAHugeListIsRefused()
{
    const std::unique_ptr<MainWindow> window = openWindow();
    // count names, from lab-0.local up to lab-(count - 1).local, one to a line.
    const auto listOf = [](int count) {
        QStringList hosts;
        for (int i = 0; i < count; ++i)
            hosts.append(QStringLiteral("lab-%1.local").arg(i));
        return hosts.join(QLatin1Char('\n'));
    };
    // Over the bound: refused at once, with the bound said.
    QGuiApplication::clipboard()->setText(listOf(100000));
    // 100000 names must exceed MaxPastedHosts; the whole paste is refused, not cut to the bound.
    QTest::mouseClick(window->pasteButton(), Qt::LeftButton);
    QCOMPARE(window->instruments()->rowCount(), 0);
    QVERIFY2(window->summary()->text().startsWith(
                     QStringLiteral("The clipboard holds more than %1 hosts")
                             .arg(MainWindow::MaxPastedHosts)),
             qPrintable(window->summary()->text()));

    // As many as the bound: every one added.
    QGuiApplication::clipboard()->setText(listOf(MainWindow::MaxPastedHosts));
    QTest::mouseClick(window->pasteButton(), Qt::LeftButton);
    // Exactly MaxPastedHosts names: all added, all checked.
    QCOMPARE(window->instruments()->rowCount(), MainWindow::MaxPastedHosts);
    QCOMPARE(window->instruments()->checkedRows().size(), MainWindow::MaxPastedHosts);
}

void tst_TavPush::rowsThatMayNotTakeItNamedBeforeAnyByte()
{
    NamespacedInstrument instrument(1, identityFileBytes());
    QVERIFY2(instrument.start(), qPrintable(instrument.failure()));
    const QString payload = senderFile(QStringLiteral("firmware-4.2.bin"));
    QVERIFY(writeFile(payload, firmwareLike(256 * 1024, 6)));

    const std::unique_ptr<MainWindow> window = openWindow();
    QVERIFY(choosePackage(*window, payload));
    // The instrument; this machine by its loopback and by its own end of the link; the instrument
    // again, by its address and port.
    const QString again = instrument.address() + QLatin1String(":24812");
    // Row 0 the instrument, row 1 the loopback, row 2 instrument.address(1), row 3 the
    // instrument's address with port 24812.
    const QStringList hosts { instrument.address(), QStringLiteral("127.0.0.1"),
                              instrument.address(1), again };
    for (const QString &host : hosts)
        addInstrument(*window, host, QStringLiteral("A17"));
    // Each row's cause before any push: none for row 0, one sentence for each other; row 3's names
    // the address its host has.
    const QStringList expected {
        QString(),
        QStringLiteral("127.0.0.1 is a loopback address: the push goes to this machine"),
        instrument.address(1) + QLatin1String(" is an address of this machine"),
        again + QLatin1String(" has the address of ") + instrument.address() + QLatin1String(", ")
                + instrument.address(),
    };
    // Each said on its row before the push.
    for (int row = 0; row < hosts.size(); ++row)
        QCOMPARE(cause(*window, row), expected.at(row));

    // The instrument twice by its address the engine refuses outright: Push waits until one of
    // them is unchecked.
    QCOMPARE(window->summary()->text(),
             instrument.address() + QLatin1String(" and ") + again
                     + QLatin1String(" are one address (") + instrument.address()
                     + QLatin1String("): push to one of them, then to the other."));
    // Rows 0 and 3 are one address, so Push is disabled until row 3 is unchecked.
    QVERIFY(!window->pushButton()->isEnabled());
    window->instruments()->setChecked(3, false);

    // Push names the others once, and nothing is sent unless told to.
    QTest::mouseClick(window->pushButton(), Qt::LeftButton);
    // Rows 1 and 2 still carry a cause, so the box counts 2 instruments and lists both.
    QMessageBox *question = waitForQuestion(*window, QStringLiteral("pushVerdicts"));
    QVERIFY2(question, "Push did not name the rows that may not take it");
    QVERIFY(!window->isPushing());
    QCOMPARE(question->text(), QStringLiteral("2 instruments may not take this push:"));
    // Rows 1 up to hosts.size() - 2, that is 1 and 2; row 3 is unchecked and not named.
    for (int row = 1; row < hosts.size() - 1; ++row)
        QVERIFY2(question->informativeText().contains(expected.at(row)),
                 qPrintable(question->informativeText()));
    // Do not push: nothing is staged, as the empty read below shows.
    QVERIFY(clickButton(question, QStringLiteral("Do not push")));
    QVERIFY(QTest::qWaitFor(
            [&] { return !window->findChild<QMessageBox *>(QStringLiteral("pushVerdicts")); },
            ReadTimeoutMs));
    QVERIFY(!window->isPushing());
    QVERIFY(stagedOn(instrument).isEmpty());

    // With only the instrument checked, nothing is asked.
    for (int row = 1; row < hosts.size(); ++row)
        window->instruments()->setChecked(row, false);
    QTest::mouseClick(window->pushButton(), Qt::LeftButton);
    // Only row 0 checked, with no cause: the push starts without a question.
    QVERIFY2(window->isPushing(), qPrintable(window->summary()->text()));
    QVERIFY(waitForPushEnd(*window));
    QCOMPARE(outcome(*window, 0), QStringLiteral("OK!: the instrument took the update"));
}

TAV_SANDBOXED_WIDGET_TEST_MAIN(tst_TavPush)
#include "tst_tavpush.moc"
