// SPDX-FileCopyrightText: 2026 The tavServer developers
// SPDX-License-Identifier: Apache-2.0

#pragma once

#include "push/identitychoice.h"
#include "tools/tavPush/pushrunner.h"
#include "tools/tavPush/windowsettings.h"

#include <QMainWindow>
#include <QTimer>

class QLabel;
class QLayout;
class QLineEdit;
class QPushButton;
class QTableView;

namespace TavPush {

class IdentityEditor;
class InstrumentModel;
class NetworkInstruments;
class PackageChooser;
class RolloutChoice;

// The window: what to push, where to push it, one button, a bar for each instrument and its
// outcome in words. It remembers the instruments and the last packages, takes a file dropped on
// it, and is driven by the keyboard alone as well as by the mouse: every control has a mnemonic
// or its place in the tab order, and Enter pushes.
class MainWindow : public QMainWindow
{
    Q_OBJECT

public:
    explicit MainWindow(QWidget *parent = nullptr);
    ~MainWindow() override;

    // What `tavPush FILE HOST...` opens with: the file chosen, the hosts checked and no other.
    void open(const QString &file, const QStringList &hosts);
    // Begins listing the instruments found on the local link.
    void startLookingOnTheNetwork();
    bool isPushing() const;

    // The most hosts one paste adds: a longer list is refused, so that the window never stops
    // answering while it adds them.
    static constexpr int MaxPastedHosts = 2000;

    // The parts a user works with, by what they are.
    PackageChooser *packageChooser() const { return m_chooser; }
    InstrumentModel *instruments() const { return m_model; }
    QTableView *instrumentView() const { return m_view; }
    QLineEdit *hostEdit() const { return m_host; }
    QPushButton *addButton() const { return m_add; }
    QPushButton *pasteButton() const { return m_paste; }
    QPushButton *removeButton() const { return m_remove; }
    IdentityEditor *identityEditor() const { return m_identity; }
    QPushButton *pushButton() const { return m_push; }
    QPushButton *cancelButton() const { return m_cancel; }
    RolloutChoice *rolloutChoice() const { return m_rollout; }
    QPushButton *pushAgainButton() const { return m_pushAgain; }
    QPushButton *saveReportButton() const { return m_saveReport; }
    QLabel *summary() const { return m_summary; }
    QLabel *networkState() const { return m_networkState; }

protected:
    void closeEvent(QCloseEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dropEvent(QDropEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    // The window's parts, built in the order they are shown.
    QLabel *buildInstrumentList(QWidget *central);
    QLayout *buildHostAndIdentity(QWidget *central);
    QLabel *buildNetworkState(QWidget *central);
    QLayout *buildActions(QWidget *central);
    void setKeyboardWay();
    void connectParts();
    void restoreSettings();
    // The size and place last left, or the first size, within the screen the window opens on.
    void fitToScreen();
    void keepOnScreen();
    void saveWindow();

    void push();
    // Once asked what needs asking: the passphrase, if any, then the push.
    void pushChecked();
    void askBeforeAnEmptyPayload();
    // Names the rows that may not take the push, once, before a byte is sent.
    void askAboutVerdicts();
    // What each checked row is told before the next push, shown on it.
    void judgeRows();
    // Begins the push, with the signing key's passphrase where it is encrypted.
    void pushWith(const QByteArray &passphrase);
    void askForPassphrase();
    void pushAgain();
    // Asks where, then writes the report of the last push for support.
    void saveReport();
    void on_hostEdited();
    void addHost();
    void pasteHosts();
    void removeSelected();
    void on_identityEdited(const Tav::Push::IdentityChoice &identity);
    void on_currentRowChanged();
    void on_packageChanged();
    void on_pushFinished();
    void askBeforeClosing();
    void selectRows(const QList<int> &rows);
    QList<int> selectedRows() const;
    // Why a push cannot begin now; empty when it can.
    // What the user has still to choose before a push (a package, the rows, an identity being
    // typed), in the window's words; then why the engine refuses the push (PushJob::check()).
    QString missingChoice() const;
    QString whyNoPush() const;
    PushRunner::Request pushRequest(const QByteArray &passphrase) const;
    void updateActions();
    void saveInstruments();
    void fitColumns();

    WindowSettings m_settings;
    InstrumentModel *m_model = nullptr;
    PushRunner *m_runner = nullptr;
    NetworkInstruments *m_network = nullptr;
    PackageChooser *m_chooser = nullptr;
    QTableView *m_view = nullptr;
    QLineEdit *m_host = nullptr;
    QPushButton *m_add = nullptr;
    QPushButton *m_paste = nullptr;
    QPushButton *m_remove = nullptr;
    IdentityEditor *m_identity = nullptr;
    QLabel *m_networkState = nullptr;
    QLabel *m_summary = nullptr;
    QPushButton *m_pushAgain = nullptr;
    QPushButton *m_saveReport = nullptr;
    QPushButton *m_cancel = nullptr;
    QPushButton *m_push = nullptr;
    RolloutChoice *m_rollout = nullptr;
    // What could not begin, shown until the next try.
    QString m_error;
    // Where the last report went, said until the next push.
    QString m_reportSaved;
    // Why what the host field holds is no host, said as it is typed.
    QString m_hostProblem;
    // The package file and key the outcomes shown are of.
    QString m_shownPackage;
    QTimer m_fitColumns;
    // The window closes once the cancelled push has ended.
    bool m_closeWhenDone = false;
    bool m_asking = false;
    bool m_keptOnScreen = false;
    // Asked and answered for the push about to begin.
    bool m_emptyPayloadAccepted = false;
    bool m_verdictsAccepted = false;
    // Opened with a file and hosts: the focus goes to Push once it can push.
    bool m_focusPushWhenReady = false;
};

} // namespace TavPush
