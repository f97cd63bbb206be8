// SPDX-FileCopyrightText: 2026 The tavServer developers
// SPDX-License-Identifier: Apache-2.0

#pragma once

#include "push/identitychoice.h"

#include <QWidget>

class QComboBox;
class QLabel;
class QLineEdit;
class QToolButton;

namespace TavPush {

// Where the identity of the selected instruments, and of those added next, is given: in one of
// the three forms of tavSend's instrument options, with what will be sent shown below it, its
// line feed and every control character made visible. A line that cannot match is said to be
// one, never sent quietly.
class IdentityEditor : public QWidget
{
    Q_OBJECT

public:
    explicit IdentityEditor(QWidget *parent = nullptr);

    // Shows the identity without telling anyone; a row without one shows an empty line.
    void setChoice(const Tav::Push::IdentityChoice &choice);
    // Shows no identity, ready for one in this form.
    void offerForm(Tav::Push::IdentityChoice::Form form);
    // Which rows what is typed sets, in words above the field.
    void setTarget(const QString &text);
    // What is given now; None for an empty line.
    Tav::Push::IdentityChoice choice() const { return m_choice; }
    // The form the box offers, which an empty line does not say.
    Tav::Push::IdentityChoice::Form shownForm() const;
    // Why what is typed gives no identity (an escape that is none); empty when it gives one.
    QString problem() const { return m_problem; }

    // A package file names the instrument itself: shown, not asked. A null text: asked again.
    void setNamedByPackage(const QString &field);

    QComboBox *formBox() const { return m_form; }
    QLineEdit *textEdit() const { return m_text; }
    QToolButton *fileButton() const { return m_file; }
    QLabel *preview() const { return m_preview; }

signals:
    // The user changed the identity.
    void choiceEdited(const Tav::Push::IdentityChoice &choice);
    // What is typed became, or stopped being, no identity.
    void problemChanged();

private:
    void on_formChanged(int index);
    void on_textEdited();
    void on_chooseFile();
    void show(const Tav::Push::IdentityChoice &choice, Tav::Push::IdentityChoice::Form form);
    void updatePreview();

    QComboBox *m_form = nullptr;
    QLineEdit *m_text = nullptr;
    QToolButton *m_file = nullptr;
    QLabel *m_preview = nullptr;
    QLabel *m_target = nullptr;
    Tav::Push::IdentityChoice m_choice;
    QString m_problem;
    QString m_packageField;
};

} // namespace TavPush
