// SPDX-FileCopyrightText: 2026 The tavServer developers
// SPDX-License-Identifier: Apache-2.0

#include "tools/tavPush/identityeditor.h"

#include "lib/tavconstants.h"
#include "push/visibletext.h"
#include "tools/tavPush/instrumentrow.h"

#include <QComboBox>
#include <QFileDialog>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QToolButton>

namespace TavPush {

using Tav::Push::IdentityChoice;
using Form = IdentityChoice::Form;

namespace {

// The form box's entries, in this order.
constexpr Form Forms[] = { Form::Line, Form::Exact, Form::File };

// Gives the position of `form` in Forms, which is also its combo box index. A form not listed
// there, such as None, maps to 0, the Line entry.
int indexOf(Form form)
{
    for (int i = 0; i < int(std::size(Forms)); ++i) {
        if (Forms[i] == form)
            return i;
    }
    return 0;
}

} // namespace

IdentityEditor::IdentityEditor(QWidget *parent)
    : QWidget(parent)
    , m_form(new QComboBox(this))
    , m_text(new QLineEdit(this))
    , m_file(new QToolButton(this))
    , m_preview(new QLabel(this))
    , m_target(new QLabel(this))
{
    m_form->setObjectName(QStringLiteral("identityForm"));
    m_text->setObjectName(QStringLiteral("identityText"));
    m_file->setObjectName(QStringLiteral("identityFile"));
    m_preview->setObjectName(QStringLiteral("identityPreview"));
    m_target->setObjectName(QStringLiteral("identityTarget"));
    m_target->setWordWrap(true);
    m_target->setTextFormat(Qt::PlainText);
    m_target->setAccessibleName(tr("The rows the identity is for"));
    // These entries must stay in the order of Forms, since indices are mapped through that array
    // both ways.
    m_form->addItem(tr("Line: a line feed is added"));
    m_form->addItem(tr("Exact text, with escapes"));
    m_form->addItem(tr("Read from a copy of the identity file"));
    m_form->setAccessibleName(tr("Form of the identity"));
    m_form->setToolTip(tr("How the identity is given: a line, to which a line feed is added; the "
                          "exact text, with escapes; or a copy of the instrument's identity file"));
    m_text->setAccessibleName(tr("Identity"));
    m_text->setClearButtonEnabled(true);
    m_file->setText(tr("\u2026"));
    m_file->setAccessibleName(tr("Choose the identity file"));
    m_file->setToolTip(tr("Choose a copy of the instrument's identity file"));
    m_preview->setWordWrap(true);
    m_preview->setTextFormat(Qt::PlainText);
    m_preview->setAccessibleName(tr("What is sent as the identity"));
    m_preview->setTextInteractionFlags(Qt::TextSelectableByMouse);

    auto *layout = new QGridLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_target, 0, 0, 1, 3);
    layout->addWidget(m_text, 1, 0);
    layout->addWidget(m_file, 1, 1);
    layout->addWidget(m_form, 1, 2);
    layout->addWidget(m_preview, 2, 0, 1, 3);
    layout->setColumnStretch(0, 1);
    // Focus given to the editor goes to the text field, and Tab then moves to the file button and
    // on to the form box.
    setFocusProxy(m_text);
    setTabOrder(m_text, m_file);
    setTabOrder(m_file, m_form);

    // activated, not currentIndexChanged: it fires only on the user's pick. show()'s
    // setCurrentIndex therefore never calls on_formChanged back.
    connect(m_form, QOverload<int>::of(&QComboBox::activated), this,
            &IdentityEditor::on_formChanged);
    // textEdited likewise fires only on typing, not on show()'s setText, so redisplaying a choice
    // never emits choiceEdited.
    connect(m_text, &QLineEdit::textEdited, this, &IdentityEditor::on_textEdited);
    connect(m_file, &QToolButton::clicked, this, &IdentityEditor::on_chooseFile);
    // Starts with no identity, in the Line form.
    show(IdentityChoice(), Form::Line);
}

void IdentityEditor::setChoice(const IdentityChoice &choice)
{
    // A choice whose form is None is shown in the Line form (see show).
    show(choice, choice.form);
}

void IdentityEditor::offerForm(Form form)
{
    // Not an empty exact text: that is an identity too, the one of no identity file.
    show(IdentityChoice(), form);
}

void IdentityEditor::setTarget(const QString &text)
{
    m_target->setText(text);
}

Form IdentityEditor::shownForm() const
{
    // Clamped, so a current index of -1 (no item selected) reads as Line.
    return Forms[qBound(0, m_form->currentIndex(), int(std::size(Forms)) - 1)];
}

void IdentityEditor::show(const IdentityChoice &choice, Form form)
{
    // Replaces the stored choice and drops any escape problem. problemChanged is emitted only if
    // there was a problem; choiceEdited is never emitted here.
    m_choice = choice;
    const bool hadProblem = !m_problem.isEmpty();
    m_problem.clear();
    // For Exact, the field shows the text with escapes, so a text ending in a carriage return and
    // a line feed is shown as \r\n. Line and File show the text as it is.
    m_form->setCurrentIndex(indexOf(form == Form::None ? Form::Line : form));
    // Exact text is typed with escapes, so that every character of it can be seen and typed.
    m_text->setText(shownForm() == Form::Exact ? Tav::Push::escapedText(choice.text) : choice.text);
    updatePreview();
    if (hadProblem)
        emit problemChanged();
}

void IdentityEditor::on_formChanged(int index)
{
    // The index is clamped as in shownForm.
    const Form form = Forms[qBound(0, index, int(std::size(Forms)) - 1)];
    // The same identity in the other form, where it has one; a file is to be chosen.
    QString field;
    QString error;
    // resolve gives the field the choice would send. A None choice, or one that fails to resolve,
    // carries nothing into the new form.
    const bool hasField = m_choice.form != Form::None && m_choice.resolve(&field, &error);
    IdentityChoice changed;
    changed.form = form;
    // Moving to Line drops one trailing line feed, since that form adds it back. A file's field is
    // not carried into Line, and nothing is carried into File, where a path is to be chosen.
    if (form == Form::Exact && hasField)
        changed.text = field;
    else if (form == Form::Line && hasField && m_choice.form != Form::File)
        changed.text = field.endsWith(QLatin1Char('\n')) ? field.chopped(1) : field;
    // An empty Line or File text is no identity (None). Only Exact keeps an empty text, as the
    // identity of an instrument without an identity file.
    if (form != Form::Exact && changed.text.isEmpty())
        changed.form = Form::None;
    show(changed, form);
    m_text->setFocus();
    // Emitted even when the converted choice is None, so the rows follow the form switch.
    emit choiceEdited(m_choice);
}

void IdentityEditor::on_textEdited()
{
    const Form form = shownForm();
    IdentityChoice edited;
    edited.form = form;
    const QString before = m_problem;
    m_problem.clear();
    if (form == Form::Exact) {
        bool ok = false;
        // On a bad escape, m_choice keeps its previous value and choiceEdited is not emitted. Only
        // the problem is shown.
        edited.text = Tav::Push::unescapedText(m_text->text(), &ok);
        if (!ok) {
            m_problem = tr("The text has a backslash that starts no escape: write \\n, \\r, "
                           "\\t, \\0, \\\\, \\\" or \\xNN");
            updatePreview();
            // problemChanged fires only when the message changes, not on every keystroke while the
            // same bad escape remains.
            if (m_problem != before)
                emit problemChanged();
            return;
        }
    } else {
        edited.text = m_text->text();
        if (edited.text.isEmpty())
            edited.form = Form::None;
    }
    m_choice = edited;
    updatePreview();
    // A valid edit ends any earlier problem, and listeners are told so before the new choice is
    // sent.
    if (!before.isEmpty())
        emit problemChanged();
    emit choiceEdited(m_choice);
}

void IdentityEditor::on_chooseFile()
{
    // The dialog opens at the current file when the choice is already a file.
    const QString path
            = QFileDialog::getOpenFileName(this, tr("A copy of the identity file"),
                                           m_choice.form == Form::File ? m_choice.text : QString());
    // A cancelled dialog returns an empty path and leaves everything unchanged.
    if (path.isEmpty())
        return;
    IdentityChoice chosen;
    chosen.form = Form::File;
    chosen.text = path;
    show(chosen, Form::File);
    emit choiceEdited(m_choice);
}

void IdentityEditor::setNamedByPackage(const QString &field)
{
    m_packageField = field;
    // A null field, not merely an empty one, re-enables the controls. QString() asks the user
    // again, while an empty but non-null field is still named by the package and keeps them
    // disabled.
    const bool asked = field.isNull();
    m_form->setEnabled(asked);
    m_text->setEnabled(asked);
    m_file->setEnabled(asked);
    updatePreview();
}

// The preview text has a fixed priority: the package's field first, then the escape problem, then
// the prompt for a missing identity, then what a row with this choice would send.
void IdentityEditor::updatePreview()
{
    const Form form = shownForm();
    m_file->setVisible(form == Form::File);
    switch (form) {
    case Form::Line:
        m_text->setPlaceholderText(tr("the first line of the instrument's identity file"));
        break;
    case Form::Exact:
        m_text->setPlaceholderText(tr("e.g. A17\\r\\n; empty: no instrument"));
        break;
    case Form::File:
    // shownForm never gives None, since Forms has no None entry. The case keeps the switch
    // complete.
    case Form::None:
        m_text->setPlaceholderText(tr("a copy of the instrument's identity file"));
        break;
    }

    QString text;
    bool problem = false;
    if (!m_packageField.isNull()) {
        text = tr("The package file names %1: it is sent as it is.")
                       .arg(Tav::Push::visibleText(m_packageField));
    } else if (!m_problem.isEmpty()) {
        text = m_problem;
        problem = true;
    } else if (m_choice.form == Form::None) {
        text = tr("Give the identity: the first line of the instrument's %1.")
                       .arg(QLatin1String(Tav::IdentityFilePath));
    } else {
        // A scratch InstrumentRow applies the same check and builds the same field as the model's
        // rows, so the preview and the table agree.
        InstrumentRow row;
        row.setIdentity(m_choice);
        problem = !row.identityProblem.isEmpty();
        const QString sent = Tav::Push::visibleText(row.field);
        if (problem)
            text = m_choice.form == Form::Line ? tr("This line %1").arg(row.identityProblem)
                                               : row.identityProblem;
        else if (m_choice.form == Form::Line)
            text = tr("Sends %1: the line feed is added, as the first line of an identity file "
                      "ends with one.")
                           .arg(sent);
        else if (m_choice.form == Form::Exact)
            text = row.field.isEmpty()
                    ? tr("Sends an empty identity: only an instrument without an identity file, "
                         "or a tool board, takes the package.")
                    : tr("Sends %1, exactly as typed.").arg(sent);
        else
            text = tr("Sends %1, the first line of %2 as the service reads it.")
                           .arg(sent, m_choice.text);
    }
    m_preview->setText(text);
    QPalette palette = m_preview->palette();
    // A problem uses a fixed dark red. Otherwise the editor's own text colour is set back, undoing
    // any red from before.
    palette.setColor(QPalette::WindowText,
                     problem ? QColor(0xb7, 0x1c, 0x1c)
                             : this->palette().color(QPalette::WindowText));
    m_preview->setPalette(palette);
}

} // namespace TavPush
