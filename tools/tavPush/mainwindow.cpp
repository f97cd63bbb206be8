// SPDX-FileCopyrightText: 2026 The tavServer developers
// SPDX-License-Identifier: Apache-2.0

#include "tools/tavPush/mainwindow.h"

#include "push/hostaddress.h"
#include "push/pushreport.h"
#include "push/signingkey.h"
#include "tools/tavPush/identityeditor.h"
#include "tools/tavPush/instrumentmodel.h"
#include "tools/tavPush/networkinstruments.h"
#include "tools/tavPush/outcomedelegate.h"
#include "tools/tavPush/packagechooser.h"
#include "tools/tavPush/progressdelegate.h"
#include "tools/tavPush/pushrunner.h"
#include "tools/tavPush/pushverdicts.h"
#include "tools/tavPush/rolloutchoice.h"
#include "tools/tavPush/statusicons.h"
#include "tools/tavPush/typedhost.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QCloseEvent>
#include <QComboBox>
#include <QDateTime>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QFrame>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QInputDialog>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QMimeData>
#include <QPushButton>
#include <QScreen>
#include <QShortcut>
#include <QSpinBox>
#include <QTableView>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWindow>

namespace TavPush {

using Tav::Push::IdentityChoice;

namespace {

// A bold heading for a numbered step, its point size 1.1 times the label's own: 10 points become
// 11. A text with an & gets its mnemonic only once the caller sets a buddy.
QLabel *sectionLabel(const QString &text, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    QFont font = label->font();
    font.setBold(true);
    font.setPointSizeF(font.pointSizeF() * 1.1);
    label->setFont(font);
    return label;
}

// The first URL of a drag, as a local path. It is empty for no data, for no URLs, or for a first
// URL that is not a local file, even when later ones are. Both the drag and the drop go by it, so
// a drag accepted is one whose drop can set a path.
QString localFileOf(const QMimeData *data)
{
    if (!data || !data->hasUrls() || data->urls().isEmpty())
        return QString();
    const QUrl url = data->urls().first();
    return url.isLocalFile() ? url.toLocalFile() : QString();
}

} // namespace

// m_model is passed to the runner and to the network part, so it has to exist before either of
// them; all three have the window as parent.
MainWindow::MainWindow(QWidget *parent)
    : QMainWindow(parent)
    , m_model(new InstrumentModel(this))
    , m_runner(new PushRunner(m_model, this))
    , m_network(new NetworkInstruments(m_model, this))
{
    setWindowTitle(tr("tavPush"));
    setWindowIcon(statusIcon(StatusIcon::Application));
    setAcceptDrops(true);
    auto *central = new QWidget(this);
    setCentralWidget(central);

    m_chooser = new PackageChooser(central);
    m_chooser->setObjectName(QStringLiteral("package"));
    auto *layout = new QVBoxLayout(central);
    layout->addWidget(sectionLabel(tr("1  What to push"), central));
    layout->addWidget(m_chooser);
    // The layout's spacing added once more, so the package part stands apart from the list below
    // it.
    layout->addSpacing(layout->spacing());
    // buildInstrumentList creates m_view, so it has to be called before m_view is added on the
    // next line.
    layout->addWidget(buildInstrumentList(central));
    layout->addWidget(m_view, 1);
    layout->addLayout(buildHostAndIdentity(central));
    layout->addWidget(buildNetworkState(central));
    auto *line = new QFrame(central);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    layout->addWidget(line);
    layout->addLayout(buildActions(central));

    // The tab chain needs every widget built. The parts are connected before the settings fill
    // them, so restored rows and paths reach a wired window. updateActions comes last and sets the
    // buttons and the summary from all of it.
    setKeyboardWay();
    connectParts();
    restoreSettings();
    m_chooser->setFocus();
    updateActions();
}

// Builds the table over the model and returns the step's heading. No edit trigger opens an editor
// in a cell, and the grid and the row numbers are hidden.
QLabel *MainWindow::buildInstrumentList(QWidget *central)
{
    m_view = new QTableView(central);
    m_view->setObjectName(QStringLiteral("instruments"));
    m_view->setModel(m_model);
    m_view->setAccessibleName(tr("Instruments"));
    m_view->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_view->setSelectionMode(QAbstractItemView::ExtendedSelection);
    m_view->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_view->setShowGrid(false);
    // Tab leaves the list for the next control; the arrows move within it.
    m_view->setTabKeyNavigation(false);
    m_view->setAlternatingRowColors(true);
    m_view->setWordWrap(false);
    m_view->setTextElideMode(Qt::ElideMiddle);
    m_view->setItemDelegateForColumn(InstrumentModel::ProgressColumn, new ProgressDelegate(m_view));
    m_view->setItemDelegateForColumn(InstrumentModel::OutcomeColumn, new OutcomeDelegate(m_view));
    m_view->verticalHeader()->hide();
    m_view->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    m_view->horizontalHeader()->setStretchLastSection(true);
    m_view->horizontalHeader()->setHighlightSections(false);
    m_view->horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    const QFontMetrics metrics = fontMetrics();
    // With a font 15 pixels high, the margin is int(4.5) = 4 and a row is 2 × 15 + 3 × 4 = 42
    // pixels. That is two lines of text, for the progress and outcome cells with their second
    // line, plus a margin above, between and below.
    const int margin = qMax(2, int(metrics.height() * 0.3));
    m_view->verticalHeader()->setDefaultSectionSize(2 * metrics.height() + 3 * margin);
    // Wide enough for the longest line the bar has below it, rate and time left included.
    m_view->setColumnWidth(InstrumentModel::ProgressColumn,
                           metrics.horizontalAdvance(InstrumentModel::widestProgressDetail())
                                   + 4 * margin);
    // Columns fitted once the rows added at once are in, not once per row.
    m_fitColumns.setSingleShot(true);
    m_fitColumns.setInterval(0);
    connect(&m_fitColumns, &QTimer::timeout, this, &MainWindow::fitColumns);

    // The & gives the step a mnemonic, and the buddy moves the focus to the table.
    auto *whereLabel = sectionLabel(tr("2  &Where to push"), central);
    whereLabel->setBuddy(m_view);
    return whereLabel;
}

// Builds the line where a host is typed, with its buttons, and the identity editor below it. Both
// are returned as one layout for the constructor to add. The event filter on the host field lets
// Enter add the host typed (see eventFilter).
QLayout *MainWindow::buildHostAndIdentity(QWidget *central)
{
    m_host = new QLineEdit(central);
    m_host->setObjectName(QStringLiteral("host"));
    m_host->setPlaceholderText(tr("an address or a name, e.g. 10.0.0.17 or lab-3.local"));
    m_host->setAccessibleName(tr("Host to add"));
    m_host->setClearButtonEnabled(true);
    m_host->installEventFilter(this);
    auto *hostLabel = new QLabel(tr("&Host:"), central);
    hostLabel->setBuddy(m_host);
    m_add = new QPushButton(tr("&Add"), central);
    m_add->setObjectName(QStringLiteral("add"));
    m_add->setAccessibleName(tr("Add the host"));
    m_add->setToolTip(tr("Add the host, with the identity below (Enter in the host field)"));
    m_paste = new QPushButton(tr("Paste &list"), central);
    m_paste->setObjectName(QStringLiteral("pasteList"));
    m_paste->setAccessibleName(tr("Paste a list of hosts"));
    m_paste->setToolTip(
            tr("Add each line of the clipboard as a host, at most %1").arg(MaxPastedHosts));
    m_remove = new QPushButton(tr("&Remove"), central);
    m_remove->setObjectName(QStringLiteral("remove"));
    m_remove->setAccessibleName(tr("Remove the selected instruments"));

    m_identity = new IdentityEditor(central);
    m_identity->setObjectName(QStringLiteral("identity"));
    auto *identityLabel = new QLabel(tr("I&dentity:"), central);
    // The editor is made of several widgets: the mnemonic goes to its text field.
    identityLabel->setBuddy(m_identity->textEdit());
    identityLabel->setToolTip(tr("The identity of the selected instruments, and of those added"));

    auto *hostRow = new QHBoxLayout;
    hostRow->addWidget(hostLabel);
    hostRow->addWidget(m_host, 1);
    hostRow->addWidget(m_add);
    hostRow->addWidget(m_paste);
    hostRow->addWidget(m_remove);
    auto *identityRow = new QHBoxLayout;
    identityRow->addWidget(identityLabel, 0, Qt::AlignTop);
    identityRow->addWidget(m_identity, 1);
    // The host's and the identity's fields start at one edge.
    const int labelWidth = qMax(hostLabel->sizeHint().width(), identityLabel->sizeHint().width());
    hostLabel->setMinimumWidth(labelWidth);
    identityLabel->setMinimumWidth(labelWidth);
    identityLabel->setMinimumHeight(m_identity->textEdit()->sizeHint().height());
    auto *rows = new QVBoxLayout;
    rows->addLayout(hostRow);
    rows->addLayout(identityRow);
    return rows;
}

// A wrapped label whose text is set by the network part's stateChanged (see connectParts). Its
// text colour is the palette's at 70% opacity, so it reads as secondary to the summary.
QLabel *MainWindow::buildNetworkState(QWidget *central)
{
    m_networkState = new QLabel(central);
    m_networkState->setObjectName(QStringLiteral("networkState"));
    m_networkState->setWordWrap(true);
    m_networkState->setAccessibleName(tr("Instruments found on the network"));
    QPalette muted = m_networkState->palette();
    QColor mutedColour = muted.color(QPalette::WindowText);
    mutedColour.setAlphaF(0.7);
    muted.setColor(QPalette::WindowText, mutedColour);
    m_networkState->setPalette(muted);
    return m_networkState;
}

// Builds the summary and the buttons on one line, with the rollout choice above them. The summary
// takes the spare width (stretch 1). Push is the default button, bold, and at least twice as wide
// as its text: a text 40 pixels wide gives 80.
QLayout *MainWindow::buildActions(QWidget *central)
{
    m_summary = new QLabel(central);
    m_summary->setObjectName(QStringLiteral("summary"));
    m_summary->setWordWrap(true);
    // Plain text, so a host or an error that holds markup is shown as typed. It can be selected
    // with the mouse, so the text can be copied out.
    m_summary->setTextFormat(Qt::PlainText);
    m_summary->setAccessibleName(tr("Summary of the push"));
    m_summary->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_pushAgain = new QPushButton(tr("Push a&gain to the failed ones"), central);
    m_pushAgain->setObjectName(QStringLiteral("pushAgain"));
    m_pushAgain->setAccessibleName(tr("Push again to the instruments that failed"));
    m_saveReport = new QPushButton(tr("&Save report…"), central);
    m_saveReport->setObjectName(QStringLiteral("saveReport"));
    m_saveReport->setAccessibleName(tr("Save a report of the last push"));
    m_saveReport->setToolTip(tr("Write the last push to a file to send to support: as text, and "
                                "as JSON Lines beside it"));
    m_cancel = new QPushButton(tr("&Cancel"), central);
    m_cancel->setObjectName(QStringLiteral("cancel"));
    m_cancel->setAccessibleName(tr("Cancel the push"));
    m_cancel->setToolTip(tr("End the push now (Esc): an instrument keeps what it had before"));
    m_push = new QPushButton(tr("P&ush"), central);
    m_push->setObjectName(QStringLiteral("push"));
    m_push->setAccessibleName(tr("Push"));
    m_push->setToolTip(tr("Push to the checked instruments (Enter)"));
    m_push->setDefault(true);
    QFont pushFont = m_push->font();
    pushFont.setBold(true);
    m_push->setFont(pushFont);
    m_push->setMinimumWidth(m_push->fontMetrics().horizontalAdvance(m_push->text()) * 2);

    auto *actions = new QHBoxLayout;
    actions->addWidget(m_summary, 1);
    actions->addWidget(m_pushAgain);
    actions->addWidget(m_saveReport);
    actions->addWidget(m_cancel);
    actions->addWidget(m_push);
    // How the push is staged, on a line of its own above the buttons.
    m_rollout = new RolloutChoice(central);
    auto *staged = new QVBoxLayout;
    staged->addWidget(m_rollout, 0, Qt::AlignLeft);
    staged->addLayout(actions);
    return staged;
}

// setTabOrder(a, b) puts b right after a. The chain starts from the chooser's trustedButton, so
// the chooser's own controls before it keep their order.
void MainWindow::setKeyboardWay()
{
    // The keyboard's way through the window: what, where, then the buttons, Push last.
    setTabOrder(m_chooser->trustedButton(), m_view);
    setTabOrder(m_view, m_host);
    setTabOrder(m_host, m_add);
    setTabOrder(m_add, m_paste);
    setTabOrder(m_paste, m_remove);
    setTabOrder(m_remove, m_identity->textEdit());
    setTabOrder(m_identity->textEdit(), m_identity->fileButton());
    setTabOrder(m_identity->fileButton(), m_identity->formBox());
    setTabOrder(m_identity->formBox(), m_rollout->tryOneFirst());
    setTabOrder(m_rollout->tryOneFirst(), m_rollout->stopAfterFailures());
    setTabOrder(m_rollout->stopAfterFailures(), m_rollout->failureCount());
    setTabOrder(m_rollout->failureCount(), m_pushAgain);
    setTabOrder(m_pushAgain, m_saveReport);
    setTabOrder(m_saveReport, m_cancel);
    setTabOrder(m_cancel, m_push);

    // Open works anywhere in the window and clicks the chooser's browse button.
    auto *openShortcut = new QShortcut(QKeySequence::Open, this);
    connect(openShortcut, &QShortcut::activated, m_chooser->browseButton(), &QToolButton::click);
    // Delete and Paste are widget shortcuts on the table: they act only while the table has focus.
    // Elsewhere these keys stay with the host field and the identity editor.
    auto *deleteShortcut
            = new QShortcut(QKeySequence::Delete, m_view, nullptr, nullptr, Qt::WidgetShortcut);
    connect(deleteShortcut, &QShortcut::activated, this, &MainWindow::removeSelected);
    auto *pasteShortcut
            = new QShortcut(QKeySequence::Paste, m_view, nullptr, nullptr, Qt::WidgetShortcut);
    connect(pasteShortcut, &QShortcut::activated, this, &MainWindow::pasteHosts);
}

// Wires the widgets, the model, the runner and the network part to the window. Cancel goes
// straight to the runner. A change of the selected set, not of the current index, refreshes the
// identity editor, so a Ctrl-click that adds a row updates it.
void MainWindow::connectParts()
{
    connect(m_add, &QPushButton::clicked, this, &MainWindow::addHost);
    connect(m_paste, &QPushButton::clicked, this, &MainWindow::pasteHosts);
    connect(m_remove, &QPushButton::clicked, this, &MainWindow::removeSelected);
    connect(m_push, &QPushButton::clicked, this, &MainWindow::push);
    connect(m_pushAgain, &QPushButton::clicked, this, &MainWindow::pushAgain);
    connect(m_saveReport, &QPushButton::clicked, this, &MainWindow::saveReport);
    connect(m_cancel, &QPushButton::clicked, m_runner, &PushRunner::cancel);
    connect(m_host, &QLineEdit::textChanged, this, &MainWindow::on_hostEdited);
    connect(m_identity, &IdentityEditor::choiceEdited, this, &MainWindow::on_identityEdited);
    connect(m_identity, &IdentityEditor::problemChanged, this, &MainWindow::updateActions);
    connect(m_view->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &MainWindow::on_currentRowChanged);
    connect(m_chooser, &PackageChooser::changed, this, &MainWindow::on_packageChanged);
    // The settings follow each change of the remembered rows, without waiting for the window to
    // close.
    connect(m_model, &InstrumentModel::rememberedChanged, this, &MainWindow::saveInstruments);
    connect(m_model, &InstrumentModel::choiceChanged, this, &MainWindow::updateActions);
    // rowsInserted and choiceChanged both restart the zero-interval timer, so pasting many hosts
    // fits the columns once.
    const auto fitLater = [this] { m_fitColumns.start(); };
    connect(m_model, &InstrumentModel::rowsInserted, this, fitLater);
    connect(m_model, &InstrumentModel::choiceChanged, this, fitLater);
    // Each step of a running push refreshes the summary and the buttons.
    connect(m_runner, &PushRunner::progressed, this, &MainWindow::updateActions);
    connect(m_runner, &PushRunner::finished, this, &MainWindow::on_pushFinished);
    connect(m_network, &NetworkInstruments::stateChanged, this,
            [this] { m_networkState->setText(m_network->stateText()); });
}

// Loads the rows, the form of the last identity, the package paths and the geometry from the
// settings. on_currentRowChanged runs here with nothing selected, so the identity editor starts
// with its text for hosts added next. The columns are fitted directly, since the timer would fire
// only once the event loop runs.
void MainWindow::restoreSettings()
{
    for (const InstrumentRow &row : m_settings.instruments())
        m_model->restore(row);
    // The form last used is offered; its text is no row's, so it is not shown.
    m_identity->offerForm(m_settings.lastIdentity().form);
    on_currentRowChanged();
    m_chooser->setRecentPackages(m_settings.recentPackages());
    m_chooser->setSigningKeyPath(m_settings.signingKey());
    m_chooser->setTrustedKeysPath(m_settings.trustedKeys());
    fitColumns();
    fitToScreen();
}

// A first run, with no saved geometry, gets 130 average characters by 36 lines: 7-pixel characters
// and 16-pixel lines give 910 × 576. Saved geometry may lie off the current screen, so
// keepOnScreen follows either way.
void MainWindow::fitToScreen()
{
    if (!m_settings.geometry().isEmpty())
        restoreGeometry(m_settings.geometry());
    else
        resize(fontMetrics().averageCharWidth() * 130, fontMetrics().height() * 36);
    keepOnScreen();
}

// The size is cut to the room, but never below the minimum size hint. A window that still sticks
// out is moved in along each axis. With the room's x from 0 to 1919 and a width of 1000, a left
// edge of 1500 becomes 920, so the right edge lands on 1919.
void MainWindow::keepOnScreen()
{
    QScreen *shown = screen();
    if (!shown)
        return;
    // A window that fits where it opens, its buttons on the screen; one put back out of a screen
    // that is gone or smaller comes back onto this one. The frame counts once it is known.
    const QMargins frame = windowHandle() ? windowHandle()->frameMargins() : QMargins();
    const QRect room = shown->availableGeometry().marginsRemoved(frame);
    QRect placed = geometry();
    placed.setSize(placed.size().boundedTo(room.size()).expandedTo(minimumSizeHint()));
    if (!room.contains(placed)) {
        placed.moveLeft(qBound(room.left(), placed.left(), room.right() - placed.width() + 1));
        placed.moveTop(qBound(room.top(), placed.top(), room.bottom() - placed.height() + 1));
    }
    // setGeometry is called only when something moved or shrank, so a window that already fits is
    // left as it was.
    if (placed != geometry())
        setGeometry(placed);
}

// keepOnScreen runs again on the first show only, once a platform window exists and its frame can
// be known. Later shows keep the place the user gave the window.
void MainWindow::showEvent(QShowEvent *event)
{
    QMainWindow::showEvent(event);
    if (!m_keptOnScreen) {
        m_keptOnScreen = true;
        keepOnScreen();
    }
}

// The geometry is also saved here, for a window destroyed without a close event.
MainWindow::~MainWindow()
{
    saveWindow();
}

void MainWindow::saveWindow()
{
    m_settings.setGeometry(saveGeometry());
    m_settings.sync();
}

// Called from main with the command line's file and hosts. The file is made absolute, so a path
// relative to the shell stays valid. Hosts given uncheck every row first, so rows left checked by
// an earlier run take no part; the hosts given are then selected.
void MainWindow::open(const QString &file, const QStringList &hosts)
{
    if (!file.isEmpty())
        m_chooser->setPath(QFileInfo(file).absoluteFilePath());
    if (hosts.isEmpty())
        return;
    for (int row = 0; row < m_model->rowCount(); ++row)
        m_model->setChecked(row, false);
    // A host new to the window is given the identity last typed, as the row it was typed for.
    selectRows(m_model->addInstruments(hosts, m_settings.lastIdentity()));
    // Enter pushes once the file is read.
    m_focusPushWhenReady = true;
    updateActions();
}

// main queues this with a zero-interval timer, so the window is drawn before the search starts.
void MainWindow::startLookingOnTheNetwork()
{
    m_network->start();
}

// Goes by the runner. Every guard in the window asks it before rows, the package or a push change.
bool MainWindow::isPushing() const
{
    return m_runner->isRunning();
}

// A 7-pixel average character adds 14 pixels of room and caps the width at 252. Contents 150
// pixels wide give 164; contents 300 pixels wide give 252.
void MainWindow::fitColumns()
{
    for (const int column : { InstrumentModel::HostColumn, InstrumentModel::IdentityColumn }) {
        m_view->resizeColumnToContents(column);
        // Room to breathe; but a column of long texts leaves room for the outcome.
        const int width = m_view->columnWidth(column) + 2 * fontMetrics().averageCharWidth();
        m_view->setColumnWidth(column, qMin(width, 36 * fontMetrics().averageCharWidth()));
    }
}

// The rows fully selected, sorted ascending: selecting row 5, then row 2, gives [2, 5].
// on_currentRowChanged therefore takes the lowest row as the first.
QList<int> MainWindow::selectedRows() const
{
    QList<int> rows;
    for (const QModelIndex &index : m_view->selectionModel()->selectedRows())
        rows.append(index.row());
    std::sort(rows.begin(), rows.end());
    return rows;
}

// Rows of -1, which addInstrument returns for an empty host, are skipped. With nothing left, the
// selection is kept as it was.
void MainWindow::selectRows(const QList<int> &rows)
{
    QItemSelection selection;
    for (const int row : rows) {
        if (row >= 0)
            selection.select(m_model->index(row, 0),
                             m_model->index(row, InstrumentModel::ColumnCount - 1));
    }
    if (selection.isEmpty())
        return;
    // Replacing the selection emits selectionChanged, so the identity editor follows the rows
    // added. The current index moves to the last row without changing the selection, and the view
    // scrolls to it.
    m_view->selectionModel()->select(selection, QItemSelectionModel::ClearAndSelect);
    m_view->selectionModel()->setCurrentIndex(m_model->index(rows.last(), 0),
                                              QItemSelectionModel::NoUpdate);
    m_view->scrollTo(m_model->index(rows.last(), 0));
}

// The typed text is judged on every keystroke. An empty field has no problem, so clearing it
// clears the red summary.
void MainWindow::on_hostEdited()
{
    const QString host = m_host->text().trimmed();
    m_hostProblem = host.isEmpty() ? QString() : typedHostProblem(host);
    updateActions();
}

// Enter in the host field reaches this through eventFilter even when Add is disabled, so the same
// conditions that disable the button are checked here. An earlier paste's refusals are cleared.
// Clearing the field then runs on_hostEdited, which refreshes the buttons.
void MainWindow::addHost()
{
    const QString host = m_host->text().trimmed();
    if (host.isEmpty() || isPushing() || !m_hostProblem.isEmpty())
        return;
    m_error.clear();
    selectRows({ m_model->addInstrument(host, m_identity->choice()) });
    m_host->clear();
}

// Splits the clipboard at line feeds; trimming also drops a carriage return left at a line's end.
// Hosts that pass typedHostProblem are added; the problems of the others are joined with "; " into
// the red summary.
void MainWindow::pasteHosts()
{
    if (isPushing())
        return;
    const QStringList lines
            = QGuiApplication::clipboard()->text().split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    QStringList hosts;
    QStringList refused;
    for (const QString &line : lines) {
        const QString host = line.trimmed();
        if (host.isEmpty())
            continue;
        // Checked as far as the bound only: a list far over it is refused without reading on.
        if (hosts.size() + refused.size() > MaxPastedHosts)
            break;
        const QString problem = typedHostProblem(host);
        if (problem.isEmpty())
            hosts.append(host);
        else
            refused.append(problem);
    }
    if (hosts.size() + refused.size() > MaxPastedHosts) {
        m_error = tr("The clipboard holds more than %1 hosts, the most a paste adds: paste them "
                     "in parts, or push to a fleet that large with tavSend.")
                          .arg(MaxPastedHosts);
        updateActions();
        return;
    }
    m_error = refused.join(QLatin1String("; "));
    selectRows(m_model->addInstruments(hosts, m_identity->choice()));
    updateActions();
}

// Reached from the Remove button, and from Delete while the table has focus.
void MainWindow::removeSelected()
{
    m_model->removeInstruments(selectedRows());
}

// Every selected row takes the identity typed. The identity is also kept as the last one: open
// gives it to hosts from the command line, and restoreSettings offers its form. With nothing
// selected, only the last identity changes, and addHost gives the editor's choice to the next
// host.
void MainWindow::on_identityEdited(const IdentityChoice &identity)
{
    for (const int row : selectedRows())
        m_model->setIdentity(row, identity);
    m_settings.setLastIdentity(identity);
    updateActions();
}

// Shows the selected rows' identity in the editor, with a line naming the rows it will set. Rows
// have the same identity when both form and text match. Otherwise only the first row's form is
// offered, and what is typed then sets them all.
void MainWindow::on_currentRowChanged()
{
    const QList<int> rows = selectedRows();
    if (rows.isEmpty()) {
        // No row's identity is shown where no row is selected: what is typed is for new ones.
        m_identity->offerForm(m_identity->shownForm());
        m_identity->setTarget(tr("No row is selected: the identity is for the hosts you add "
                                 "next."));
        updateActions();
        return;
    }
    QStringList hosts;
    bool same = true;
    const IdentityChoice first = m_model->instrument(rows.first()).identity;
    for (const int row : rows) {
        const InstrumentRow &instrument = m_model->instrument(row);
        hosts.append(instrument.host);
        same = same && instrument.identity.form == first.form
                && instrument.identity.text == first.text;
    }
    // Five hosts h1 to h5 are named "h1, h2, h3 and 2 more".
    constexpr int NamedAtMost = 3;
    QString named = QStringList(hosts.mid(0, NamedAtMost)).join(QLatin1String(", "));
    if (hosts.size() > NamedAtMost)
        named = tr("%1 and %2 more").arg(named).arg(hosts.size() - NamedAtMost);
    if (same) {
        m_identity->setChoice(first);
        m_identity->setTarget(
                rows.size() == 1
                        ? tr("Sets the identity of %1.").arg(named)
                        : tr("Sets the identity of %1 rows: %2.").arg(rows.size()).arg(named));
    } else {
        m_identity->offerForm(first.form);
        m_identity->setTarget(tr("Sets the identity of %1 rows: %2. Their identities differ: "
                                 "what is typed gives them all one.")
                                      .arg(rows.size())
                                      .arg(named));
    }
    updateActions();
}

// Runs whenever the chooser reports a change. For a package file, the name it gives is passed to
// the model and the editor. A payload passes a null text, so each row shows its own identity.
void MainWindow::on_packageChanged()
{
    const bool packageFile = m_chooser->kind() == PackageChooser::Kind::PackageFile;
    // Not null for a package that names no instrument either: it names that.
    QString named;
    if (packageFile) {
        named = m_chooser->inspection().instrument;
        if (named.isNull())
            named = QLatin1String("");
    }
    m_model->setPackageInstrument(named);
    m_identity->setNamedByPackage(named);
    // The outcomes shown are of another package once the file or the key that signs it changes.
    const QString package = m_chooser->path() + QLatin1Char('\n') + m_chooser->signingKeyPath();
    if (package != m_shownPackage) {
        m_shownPackage = package;
        m_model->markOutcomesEarlier();
    }
    // Remembered as soon as chosen: a window closed before the push keeps them too.
    m_settings.setSigningKey(m_chooser->signingKeyPath());
    m_settings.setTrustedKeys(m_chooser->trustedKeysPath());
    m_error.clear();
    updateActions();
}

// The first thing the user still has to choose, checked in order: the package's problem, then the
// checked rows, then the identity editor's problem. The identity counts only when the package
// names no instrument and some row is selected, since only then is the typed identity for those
// rows. It is empty when nothing is missing.
QString MainWindow::missingChoice() const
{
    const QString package = m_chooser->problem();
    if (!package.isEmpty())
        return package;
    const QList<int> rows = m_model->checkedRows();
    if (rows.isEmpty())
        return m_model->rowCount() == 0
                ? tr("Add the instruments to push to: type a host and press Enter.")
                : tr("Check the instruments to push to.");
    if (!m_model->packageNamesInstrument() && !m_identity->problem().isEmpty()
        && !selectedRows().isEmpty())
        return m_identity->problem();
    return QString();
}

// The runner is asked with an empty passphrase: no key is opened to judge, and pushWith leaves
// opening it to start().
QString MainWindow::whyNoPush() const
{
    const QString missing = missingChoice();
    return missing.isEmpty() ? m_runner->refusal(pushRequest(QByteArray())) : missing;
}

// The rows are those checked when this is called. A package file carries its key id, when the
// inspection has one, as text. A payload carries the payload path, the key path and the
// passphrase.
PushRunner::Request MainWindow::pushRequest(const QByteArray &passphrase) const
{
    PushRunner::Request request;
    request.rows = m_model->checkedRows();
    request.rollout = m_rollout->options();
    if (m_chooser->kind() == PackageChooser::Kind::PackageFile) {
        request.packagePath = m_chooser->path();
        if (!m_chooser->inspection().keyId.isEmpty())
            request.packageKeyId = Tav::Push::keyIdText(m_chooser->inspection().keyId);
    } else {
        request.payloadPath = m_chooser->path();
        request.keyPath = m_chooser->signingKeyPath();
        request.passphrase = passphrase;
    }
    return request;
}

// The one place that sets what can be pressed and the summary line; it is called after nearly
// every change. Rows are judged only while no push runs, since their verdicts are for the next
// push.
void MainWindow::updateActions()
{
    const bool pushing = isPushing();
    const QString problem = whyNoPush();
    m_push->setEnabled(!pushing && problem.isEmpty());
    // The flag set by open is used once: the first time Push becomes enabled, it takes the focus.
    if (m_focusPushWhenReady && m_push->isEnabled()) {
        m_focusPushWhenReady = false;
        m_push->setFocus();
    }
    m_cancel->setEnabled(pushing);
    // Push again needs failures in the runner's last push and rows the model still counts as
    // failed. After a package change, markOutcomesEarlier leaves no failed rows, so the button
    // stays in view but disabled.
    m_pushAgain->setEnabled(!pushing && m_runner->hasFailures()
                            && !m_model->failedRows().isEmpty());
    m_pushAgain->setVisible(m_runner->hasFailures());
    m_saveReport->setVisible(m_runner->hasReport());
    m_saveReport->setEnabled(!pushing && m_runner->hasReport());
    for (QWidget *widget : std::initializer_list<QWidget *> { m_host, m_paste, m_remove })
        widget->setEnabled(!pushing);
    m_add->setEnabled(!pushing && !m_host->text().trimmed().isEmpty() && m_hostProblem.isEmpty());
    m_identity->setEnabled(!pushing);
    m_chooser->setLocked(pushing);
    if (!pushing)
        judgeRows();

    // The summary shows one text, chosen in order: the runner's summary while pushing, then the
    // host problem, then m_error, then the last push's summary in bold with the saved-report note,
    // then why no push can begin, then the ready text.
    QString text;
    bool isProblem = false;
    bool isVerdict = false;
    if (pushing) {
        text = m_runner->summary();
    } else if (!m_hostProblem.isEmpty()) {
        text = m_hostProblem;
        isProblem = true;
    } else if (!m_error.isEmpty()) {
        text = m_error;
        isProblem = true;
    } else if (!m_runner->summary().isEmpty()) {
        text = m_runner->summary();
        if (!m_reportSaved.isEmpty())
            text += QLatin1Char(' ') + m_reportSaved;
        isVerdict = true;
    } else if (!problem.isEmpty()) {
        text = problem;
    } else {
        // One and many in two texts: %n's plural forms need a translation loaded.
        const int count = m_model->checkedRows().size();
        text = count == 1 ? tr("Ready to push to 1 instrument: press Push or Enter.")
                          : tr("Ready to push to %1 instruments: press Push or Enter.").arg(count);
    }
    m_summary->setText(text);
    QFont font = m_summary->font();
    font.setBold(isVerdict);
    m_summary->setFont(font);
    // Problems are drawn in a fixed colour, other text in the window's text colour. The palette is
    // set on every call, so a cleared problem goes back to the normal colour.
    QPalette palette = m_summary->palette();
    palette.setColor(QPalette::WindowText,
                     isProblem ? QColor(0xb7, 0x1c, 0x1c)
                               : this->palette().color(QPalette::WindowText));
    m_summary->setPalette(palette);
}

// Each question accepted sets its flag and calls push again. An empty payload with verdicts asks
// about the payload first, then about the verdicts, then pushes. Both flags are cleared before
// pushChecked, so the next Push asks again.
void MainWindow::push()
{
    if (isPushing() || !whyNoPush().isEmpty())
        return;
    if (!m_emptyPayloadAccepted && m_chooser->kind() == PackageChooser::Kind::Payload
        && m_chooser->inspection().fileSize == 0) {
        askBeforeAnEmptyPayload();
        return;
    }
    // Judged again here, so the verdicts are those of the rows checked and the package chosen now.
    judgeRows();
    if (!m_verdictsAccepted && !m_model->rowsWithVerdicts().isEmpty()) {
        askAboutVerdicts();
        return;
    }
    m_emptyPayloadAccepted = false;
    m_verdictsAccepted = false;
    pushChecked();
}

// Describes the package for pushVerdicts, which stores a list of verdicts per checked row in the
// model. A package file's null instrument becomes empty text, as in on_packageChanged. A payload
// gives the chooser's key id. An encrypted key whose id is unknown is marked unknown rather than
// judged.
void MainWindow::judgeRows()
{
    PushedPackage package;
    if (m_chooser->kind() == PackageChooser::Kind::PackageFile) {
        package.namedInstrument = m_chooser->inspection().instrument;
        if (package.namedInstrument.isNull())
            package.namedInstrument = QLatin1String("");
        if (!m_chooser->inspection().keyId.isEmpty())
            package.keyId = Tav::Push::keyIdText(m_chooser->inspection().keyId);
    } else {
        package.keyId = m_chooser->signingKeyId();
        // An encrypted key is read when the push begins: its id is not known to judge by.
        package.keyUnknown = m_chooser->signingKeyIsEncrypted() && package.keyId.isEmpty();
    }
    m_model->setVerdicts(pushVerdicts(*m_model, m_model->checkedRows(), package));
}

// Only one such question is open at a time: it is found by its object name. "Do not push" is both
// the default and the Escape button. open() makes the box window-modal without blocking, and the
// box deletes itself once closed.
void MainWindow::askAboutVerdicts()
{
    if (findChild<QMessageBox *>(QStringLiteral("pushVerdicts")))
        return;
    QStringList lines;
    const QList<int> rows = m_model->rowsWithVerdicts();
    for (const int row : rows) {
        for (const QString &verdict : m_model->instrument(row).verdicts)
            lines.append(QStringLiteral("\u2022 ") + verdict);
    }
    auto *question = new QMessageBox(
            QMessageBox::Warning, tr("Check before pushing"),
            rows.size() == 1 ? tr("1 instrument may not take this push:")
                             : tr("%1 instruments may not take this push:").arg(rows.size()),
            QMessageBox::NoButton, this);
    question->setObjectName(QStringLiteral("pushVerdicts"));
    question->setInformativeText(lines.join(QLatin1Char('\n')) + QLatin1String("\n\n")
                                 + tr("What an instrument announces may be wrong: its own check "
                                      "decides. Push anyway?"));
    QPushButton *pushIt = question->addButton(tr("Push anyway"), QMessageBox::DestructiveRole);
    QPushButton *keep = question->addButton(tr("Do not push"), QMessageBox::RejectRole);
    question->setDefaultButton(keep);
    question->setEscapeButton(keep);
    question->setAttribute(Qt::WA_DeleteOnClose);
    connect(question, &QMessageBox::finished, this, [this, question, pushIt] {
        // A refusal also clears the empty-payload acceptance, so the next Push asks about an empty
        // payload again.
        if (question->clickedButton() != pushIt) {
            m_emptyPayloadAccepted = false;
            return;
        }
        m_verdictsAccepted = true;
        push();
    });
    question->open();
}

// Only a payload is signed here. An encrypted key first needs its passphrase; any other key is
// used with an empty one.
void MainWindow::pushChecked()
{
    if (m_chooser->kind() == PackageChooser::Kind::Payload && m_chooser->signingKeyIsEncrypted())
        askForPassphrase();
    else
        pushWith(QByteArray());
}

// Asked only for a payload of 0 bytes, with the file's name but not its directory. A refusal
// leaves the flag false, so nothing is pushed.
void MainWindow::askBeforeAnEmptyPayload()
{
    if (findChild<QMessageBox *>(QStringLiteral("emptyPayload")))
        return;
    auto *question = new QMessageBox(QMessageBox::Warning, tr("An empty payload"),
                                     tr("%1 is empty: 0 bytes. Push it anyway?")
                                             .arg(QFileInfo(m_chooser->path()).fileName()),
                                     QMessageBox::NoButton, this);
    question->setObjectName(QStringLiteral("emptyPayload"));
    question->setInformativeText(tr("An instrument that takes it is updated with nothing: its "
                                    "updater is given an empty file."));
    QPushButton *pushIt
            = question->addButton(tr("Push the empty payload"), QMessageBox::DestructiveRole);
    QPushButton *keep = question->addButton(tr("Do not push"), QMessageBox::RejectRole);
    question->setDefaultButton(keep);
    question->setEscapeButton(keep);
    question->setAttribute(Qt::WA_DeleteOnClose);
    connect(question, &QMessageBox::finished, this, [this, question, pushIt] {
        if (question->clickedButton() != pushIt)
            return;
        m_emptyPayloadAccepted = true;
        push();
    });
    question->open();
}

// The passphrase is passed on as UTF-8 bytes. textValueSelected comes only when the dialog is
// accepted, so cancelling it pushes nothing.
void MainWindow::askForPassphrase()
{
    if (findChild<QInputDialog *>(QStringLiteral("passphrase")))
        return;
    auto *dialog = new QInputDialog(this);
    dialog->setObjectName(QStringLiteral("passphrase"));
    dialog->setWindowTitle(tr("Passphrase of the signing key"));
    dialog->setLabelText(tr("The passphrase of %1:").arg(m_chooser->signingKeyPath()));
    dialog->setTextEchoMode(QLineEdit::Password);
    dialog->setAccessibleName(tr("Passphrase of the signing key"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    connect(dialog, &QInputDialog::textValueSelected, this,
            [this](const QString &passphrase) { pushWith(passphrase.toUtf8()); });
    dialog->open();
}

// State may have changed while a dialog was open, so the window's own conditions are checked
// again. A refusal from start() is shown in red, and the push does not begin. Once it runs, the
// package goes to the recent list and Cancel takes the focus.
void MainWindow::pushWith(const QByteArray &passphrase)
{
    // The engine's refusals, the key opened with its passphrase among them, come from start().
    if (isPushing() || !missingChoice().isEmpty())
        return;
    const PushRunner::Request request = pushRequest(passphrase);
    m_error.clear();
    m_reportSaved.clear();
    QString error;
    if (!m_runner->start(request, &error)) {
        m_error = error;
        updateActions();
        return;
    }
    m_settings.addRecentPackage(m_chooser->path());
    m_chooser->setRecentPackages(m_settings.recentPackages());
    m_cancel->setFocus();
    updateActions();
}

// Checks exactly the failed rows and unchecks the rest: with rows 0 to 4 and failures [1, 3], only
// 1 and 3 stay checked. The push then goes through push, so the same questions apply.
void MainWindow::pushAgain()
{
    const QList<int> failed = m_model->failedRows();
    if (isPushing() || failed.isEmpty())
        return;
    for (int row = 0; row < m_model->rowCount(); ++row)
        m_model->setChecked(row, failed.contains(row));
    push();
}

void MainWindow::saveReport()
{
    if (isPushing() || !m_runner->hasReport())
        return;
    // A modal save dialog in the home directory. It suggests a name stamped with the local date
    // and time; a name typed without a suffix gets .txt.
    QFileDialog dialog(this, tr("Save a report for support"));
    dialog.setObjectName(QStringLiteral("saveReportDialog"));
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setNameFilter(tr("Text report (*.txt)"));
    dialog.setDefaultSuffix(QStringLiteral("txt"));
    dialog.setDirectory(QDir::homePath());
    dialog.selectFile(QDateTime::currentDateTime().toString(
            QStringLiteral("'push-report-'yyyy-MM-dd-HHmmss'.txt'")));
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return;
    const QString path = dialog.selectedFiles().constFirst();
    Tav::Push::PushReport report = m_runner->report();
    // The report takes the time it is saved, in UTC. writeReport also writes the JSON Lines file
    // at jsonLinesPathOf(path), and the note names both files.
    report.time = QDateTime::currentDateTimeUtc();
    QString error;
    if (!Tav::Push::writeReport(report, path, &error)) {
        QMessageBox box(QMessageBox::Warning, tr("The report was not saved"), error,
                        QMessageBox::Ok, this);
        box.setObjectName(QStringLiteral("reportNotSaved"));
        box.exec();
        return;
    }
    m_reportSaved = tr("Report saved as %1 and %2.")
                            .arg(QDir::toNativeSeparators(path),
                                 QDir::toNativeSeparators(Tav::Push::jsonLinesPathOf(path)));
    updateActions();
}

// updateActions runs first, so the focus is chosen from fresh button states. A close asked for
// during the push happens now: no push runs, so closeEvent accepts it.
void MainWindow::on_pushFinished()
{
    updateActions();
    if (m_closeWhenDone) {
        close();
        return;
    }
    (m_pushAgain->isEnabled() ? m_pushAgain : m_push)->setFocus();
}

// Only the rows the model remembers are kept; a row that is only found is not.
void MainWindow::saveInstruments()
{
    m_settings.setInstruments(m_model->rememberedRows());
}

// A close while pushing is refused and a question is asked instead. Accepting it cancels the push,
// and on_pushFinished then closes the window.
void MainWindow::closeEvent(QCloseEvent *event)
{
    if (!isPushing()) {
        saveInstruments();
        saveWindow();
        event->accept();
        return;
    }
    event->ignore();
    askBeforeClosing();
}

// m_asking keeps repeated close attempts from opening a second question. If the push ended while
// the question was open, choosing to stop closes the window at once.
void MainWindow::askBeforeClosing()
{
    if (m_asking)
        return;
    m_asking = true;
    auto *question = new QMessageBox(QMessageBox::Question, tr("A push is running"),
                                     tr("A push is running. Cancel it and close the window?"),
                                     QMessageBox::NoButton, this);
    question->setInformativeText(tr("An instrument that has not taken the whole package keeps "
                                    "what it had staged before."));
    QPushButton *stop
            = question->addButton(tr("Cancel the push and close"), QMessageBox::DestructiveRole);
    QPushButton *keep = question->addButton(tr("Keep pushing"), QMessageBox::RejectRole);
    question->setDefaultButton(keep);
    question->setEscapeButton(keep);
    question->setAttribute(Qt::WA_DeleteOnClose);
    connect(question, &QMessageBox::finished, this, [this, question, stop] {
        m_asking = false;
        if (question->clickedButton() != stop)
            return;
        m_closeWhenDone = true;
        if (isPushing())
            m_runner->cancel();
        else
            close();
    });
    question->open();
}

// Enter without modifiers pushes when a focused widget passes the key up to the window; push does
// nothing when a push cannot begin. Escape cancels only while pushing; otherwise it goes to the
// base class.
void MainWindow::keyPressEvent(QKeyEvent *event)
{
    const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    if (enter && event->modifiers() == Qt::NoModifier) {
        push();
        event->accept();
        return;
    }
    if (event->key() == Qt::Key_Escape && isPushing()) {
        m_runner->cancel();
        event->accept();
        return;
    }
    QMainWindow::keyPressEvent(event);
}

// Returning true keeps the key from the line edit and from the window, so adding a host does not
// also push.
bool MainWindow::eventFilter(QObject *watched, QEvent *event)
{
    // Enter in the host field adds the host typed; in an empty one it pushes, as anywhere else.
    if (watched == m_host && event->type() == QEvent::KeyPress) {
        const auto *key = static_cast<QKeyEvent *>(event);
        if ((key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter)
            && !m_host->text().trimmed().isEmpty()) {
            addHost();
            return true;
        }
    }
    return QMainWindow::eventFilter(watched, event);
}

// A drag is offered only while no push runs and its first URL is a local file.
void MainWindow::dragEnterEvent(QDragEnterEvent *event)
{
    if (!isPushing() && !localFileOf(event->mimeData()).isEmpty())
        event->acceptProposedAction();
}

// Checked again: a push may have begun during the drag. The path is given to the chooser as
// dropped.
void MainWindow::dropEvent(QDropEvent *event)
{
    const QString file = localFileOf(event->mimeData());
    if (isPushing() || file.isEmpty())
        return;
    m_chooser->setPath(file);
    event->acceptProposedAction();
}

} // namespace TavPush
