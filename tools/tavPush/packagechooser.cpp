// SPDX-FileCopyrightText: 2026 The tavServer developers
// SPDX-License-Identifier: Apache-2.0

#include "tools/tavPush/packagechooser.h"

#include "lib/signatureformat.h"
#include "lib/signingtime.h"
#include "push/signingkey.h"
#include "push/visibletext.h"
#include "tools/tavPush/packageinspector.h"
#include "tools/tavPush/sizetext.h"

#include <QComboBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QTimer>
#include <QToolButton>

#include <chrono>

namespace TavPush {

namespace {

// The wait after the last edit before the file is inspected, so typing a path does not start one
// inspection per keystroke.
constexpr std::chrono::milliseconds SettleTime { 300 };
// At most this many recent paths go into the list; setRecentPackages drops the rest.
constexpr int MaxRecent = 8;

QLabel *buddyLabel(const QString &text, QWidget *buddy, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    // The buddy is the widget that the label's & shortcut moves focus to.
    label->setBuddy(buddy);
    return label;
}

// Who signed the package and when: the time is what an instrument's floor is held against.
QString signedBy(const Tav::Push::PackageInspection &result)
{
    const QString keyId = Tav::Push::keyIdText(result.keyId);
    // With no signing time the text says so, instead of showing a time.
    return result.hasSigningTime
            ? PackageChooser::tr("Signed, key id %1 at %2")
                      .arg(keyId, Tav::SigningTime::text(result.signingTime))
            : PackageChooser::tr("Signed, key id %1, without a signing time").arg(keyId);
}

} // namespace

PackageChooser::PackageChooser(QWidget *parent)
    : QWidget(parent)
    , m_path(new QComboBox(this))
    , m_browse(new QToolButton(this))
    , m_info(new QLabel(this))
    , m_key(new QLineEdit(this))
    , m_keyBrowse(new QToolButton(this))
    , m_trusted(new QLineEdit(this))
    , m_trustedBrowse(new QToolButton(this))
    , m_settle(new QTimer(this))
    , m_inspector(new PackageInspector(this))
{
    // Editable so a path can be typed; NoInsert keeps typed text out of the list, which only
    // setRecentPackages fills.
    m_path->setEditable(true);
    m_path->setInsertPolicy(QComboBox::NoInsert);
    m_path->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    m_path->setMinimumContentsLength(20);
    m_path->lineEdit()->setPlaceholderText(
            tr("a payload, or a package file made with tavSend pack"));
    m_path->setAccessibleName(tr("Payload or package file"));
    m_path->setToolTip(tr("The last packages pushed are in the list"));
    m_browse->setText(tr("\u2026"));
    m_browse->setAccessibleName(tr("Choose the payload or package file"));
    m_browse->setToolTip(tr("Choose the payload or package file (Ctrl+O)"));
    m_info->setWordWrap(true);
    // Plain text, so file names and engine messages are never read as rich text.
    m_info->setTextFormat(Qt::PlainText);
    m_info->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_info->setAccessibleName(tr("What the file holds"));
    m_key->setPlaceholderText(tr("optional: signs a package that is built"));
    m_key->setAccessibleName(tr("Signing key"));
    m_key->setClearButtonEnabled(true);
    m_keyBrowse->setText(tr("\u2026"));
    m_keyBrowse->setAccessibleName(tr("Choose the signing key"));
    m_trusted->setPlaceholderText(tr("optional: judges a package file"));
    m_trusted->setAccessibleName(tr("Trusted keys"));
    m_trusted->setClearButtonEnabled(true);
    m_trustedBrowse->setText(tr("\u2026"));
    m_trustedBrowse->setAccessibleName(tr("Choose the trusted-keys file"));

    auto *layout = new QGridLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(buddyLabel(tr("&Package:"), m_path, this), 0, 0);
    layout->addWidget(m_path, 0, 1, 1, 4);
    layout->addWidget(m_browse, 0, 5);
    layout->addWidget(m_info, 1, 1, 1, 5);
    layout->addWidget(buddyLabel(tr("Signing &key:"), m_key, this), 2, 0);
    layout->addWidget(m_key, 2, 1);
    layout->addWidget(m_keyBrowse, 2, 2);
    layout->addWidget(buddyLabel(tr("&Trusted keys:"), m_trusted, this), 2, 3);
    layout->addWidget(m_trusted, 2, 4);
    layout->addWidget(m_trustedBrowse, 2, 5);
    layout->setColumnStretch(1, 1);
    layout->setColumnStretch(4, 1);
    setTabOrder(m_path, m_browse);
    setTabOrder(m_browse, m_key);
    setTabOrder(m_key, m_keyBrowse);
    setTabOrder(m_keyBrowse, m_trusted);
    setTabOrder(m_trusted, m_trustedBrowse);
    setFocusProxy(m_path);

    m_settle->setSingleShot(true);
    m_settle->setInterval(SettleTime);
    // Each edit restarts this single-shot timer, and only its timeout calls reinspect.
    connect(m_settle, &QTimer::timeout, this, &PackageChooser::reinspect);
    connect(m_path, &QComboBox::editTextChanged, this, &PackageChooser::on_pathEdited);
    connect(m_inspector, &PackageInspector::finished, this, &PackageChooser::on_inspected);
    connect(m_browse, &QToolButton::clicked, this, &PackageChooser::on_browse);
    connect(m_keyBrowse, &QToolButton::clicked, this, &PackageChooser::on_browseKey);
    connect(m_trustedBrowse, &QToolButton::clicked, this, &PackageChooser::on_browseTrusted);
    // A key change is read at once on this thread; it changes only the info line, not the
    // inspection.
    connect(m_key, &QLineEdit::textChanged, this, [this] {
        readKey();
        updateInfo();
        emit changed();
    });
    // Trusted keys change how a package file is judged, so a new inspection is scheduled, but only
    // when a path is there to inspect.
    connect(m_trusted, &QLineEdit::textChanged, this, [this] {
        if (m_kind != Kind::None)
            m_settle->start();
    });
    // Starts with no file, which sets the prompt in the info line and enables the key field.
    setKind(Kind::None);
}

void PackageChooser::setPath(const QString &path)
{
    {
        // Blocking signals keeps on_pathEdited from starting the settle timer; any pending timer
        // is then stopped and the file is inspected at once.
        const QSignalBlocker blocker(m_path);
        m_path->setEditText(path);
    }
    m_settle->stop();
    reinspect();
}

QString PackageChooser::path() const
{
    return m_path->currentText().trimmed();
}

void PackageChooser::setRecentPackages(const QStringList &paths)
{
    // clear() also empties the edit text, so the text is kept and put back; signals are blocked
    // throughout so none of this counts as an edit.
    const QString current = m_path->currentText();
    const QSignalBlocker blocker(m_path);
    m_path->clear();
    // Keeps the first eight paths; a shorter list is taken whole.
    m_path->addItems(paths.mid(0, MaxRecent));
    m_path->setEditText(current);
}

void PackageChooser::setSigningKeyPath(const QString &path)
{
    m_key->setText(path);
}

QString PackageChooser::signingKeyPath() const
{
    return m_key->text().trimmed();
}

void PackageChooser::setTrustedKeysPath(const QString &path)
{
    m_trusted->setText(path);
}

QString PackageChooser::trustedKeysPath() const
{
    return m_trusted->text().trimmed();
}

void PackageChooser::setLocked(bool locked)
{
    m_locked = locked;
    for (QWidget *widget : std::initializer_list<QWidget *> { m_path, m_browse, m_key, m_keyBrowse,
                                                              m_trusted, m_trustedBrowse })
        widget->setEnabled(!locked);
    // On unlock setKind reapplies the rule that ties the key field to the kind; the loop above
    // would otherwise leave the key enabled for a package file.
    if (!locked)
        setKind(m_kind);
}

const Tav::Push::PackageInspection &PackageChooser::inspection() const
{
    return m_inspector->result();
}

void PackageChooser::on_pathEdited()
{
    // An inspection in progress is for the old text, so it is stopped before the kind changes.
    m_inspector->stop();
    setKind(path().isEmpty() ? Kind::None : Kind::Reading);
    if (!path().isEmpty())
        m_settle->start();
    emit changed();
}

void PackageChooser::reinspect()
{
    if (path().isEmpty()) {
        m_inspector->stop();
        setKind(Kind::None);
        emit changed();
        return;
    }
    setKind(Kind::Reading);
    // The trusted-keys path goes with the file so a package file's signature can be judged against
    // it.
    m_inspector->inspect(path(), trustedKeysPath());
    emit changed();
}

void PackageChooser::on_inspected()
{
    const Tav::Push::PackageInspection &result = m_inspector->result();
    Kind kind = Kind::Payload;
    // An error makes the file Unusable; a file that does not look like a package is a payload. A
    // package needs to be decompressed with outcome Took or WrongSignature to be a PackageFile;
    // anything else makes it Unusable.
    if (!result.error.isEmpty())
        kind = Kind::Unusable;
    else if (result.looksLikePackage)
        kind = result.decompressed
                        && (result.outcome == Tav::Push::Outcome::Took
                            || result.outcome == Tav::Push::Outcome::WrongSignature)
                ? Kind::PackageFile
                : Kind::Unusable;
    setKind(kind);
    emit changed();
}

void PackageChooser::on_browse()
{
    const QString chosen = QFileDialog::getOpenFileName(
            this, tr("Choose a payload or a package file"), QFileInfo(path()).path());
    // A cancelled dialog returns an empty string and leaves the path unchanged; a chosen file is
    // inspected at once through setPath.
    if (!chosen.isEmpty())
        setPath(chosen);
}

void PackageChooser::on_browseKey()
{
    const QString chosen = QFileDialog::getOpenFileName(this, tr("Choose the signing key"),
                                                        QFileInfo(signingKeyPath()).path());
    if (!chosen.isEmpty())
        m_key->setText(chosen);
}

void PackageChooser::on_browseTrusted()
{
    const QString chosen = QFileDialog::getOpenFileName(this, tr("Choose a trusted-keys file"),
                                                        QFileInfo(trustedKeysPath()).path());
    if (!chosen.isEmpty())
        m_trusted->setText(chosen);
}

void PackageChooser::readKey()
{
    // Cleared first so a removed or changed key leaves no stale id, problem or encrypted flag
    // behind.
    m_keyId.clear();
    m_keyProblem.clear();
    m_keyEncrypted = false;
    if (signingKeyPath().isEmpty())
        return;
    // A small file, read as tavSend reads it: no more than a key's size. An encrypted one is
    // opened when the push begins, with the passphrase asked for then.
    const Tav::Push::SigningKeyFile file = Tav::Push::readSigningKeyFile(signingKeyPath());
    // Exactly one is set: the key id for a readable key, the flag for an encrypted one, otherwise
    // the reading error.
    if (!file.key.isNull())
        m_keyId = Tav::Push::keyIdText(Tav::SignatureFormat::keyId(file.key.publicKey()));
    else if (file.encrypted)
        m_keyEncrypted = true;
    else
        m_keyProblem = file.error;
}

QString PackageChooser::problem() const
{
    switch (m_kind) {
    case Kind::None:
        return tr("Choose a payload or a package file.");
    case Kind::Reading:
        return tr("Reading %1\u2026").arg(QFileInfo(path()).fileName());
    case Kind::Unusable:
        // An inspection error is shown as it stands; without one the package was read but not
        // accepted, and its verdict says why.
        return inspection().error.isEmpty()
                ? tr("This package file cannot be pushed: %1.").arg(inspection().verdict())
                : inspection().error;
    case Kind::Payload:
        // A key that cannot be opened is the engine's refusal (PushJob::check()).
        return QString();
    case Kind::PackageFile:
        return QString();
    }
    // Reached only for a value outside the enum.
    return QString();
}

void PackageChooser::setKind(Kind kind)
{
    m_kind = kind;
    // A package file is sent as it is: a key would sign nothing; trusted keys judge only it.
    m_key->setEnabled(!m_locked && kind != Kind::PackageFile);
    // The browse button follows the field, so both are enabled or disabled together.
    m_keyBrowse->setEnabled(m_key->isEnabled());
    m_key->setToolTip(kind == Kind::PackageFile
                              ? tr("A package file is sent as it is: sign it with tavSend sign")
                              : tr("The private key made by tavSend keygen"));
    // Every change of kind refreshes the info line.
    updateInfo();
}

void PackageChooser::updateInfo()
{
    const Tav::Push::PackageInspection &result = inspection();
    QString text;
    bool isProblem = false;
    switch (m_kind) {
    case Kind::None:
        text = tr("Choose a payload, which the package is built from while it is pushed, or a "
                  "package file made with tavSend pack; or drop a file on the window.");
        break;
    case Kind::Reading:
        text = problem();
        break;
    case Kind::Unusable:
        text = problem();
        isProblem = true;
        break;
    case Kind::Payload:
        text = tr("A payload of %1: the package is built from it while it is pushed, for the "
                  "identity of each instrument.")
                       .arg(sizeText(result.fileSize));
        // An unreadable key takes priority and marks the line as a problem; a key id or an
        // encrypted key only adds a sentence.
        if (!m_keyProblem.isEmpty()) {
            text += QLatin1Char('\n') + m_keyProblem;
            isProblem = true;
        } else if (!m_keyId.isEmpty()) {
            text += QLatin1Char(' ') + tr("It is signed with key id %1.").arg(m_keyId);
        } else if (m_keyEncrypted) {
            text += QLatin1Char(' ')
                    + tr("It is signed with the encrypted key %1, whose passphrase is asked for "
                         "when the push begins.")
                              .arg(QFileInfo(signingKeyPath()).fileName());
        }
        break;
    case Kind::PackageFile: {
        // An empty identity gets the explanatory text; otherwise the identity is shown through
        // visibleText, with an ellipsis when it was not read whole.
        const QString instrument = result.instrument.isEmpty()
                ? tr("no instrument (only one without an identity file, or a tool board, "
                     "takes it)")
                : Tav::Push::visibleText(result.instrument)
                        + (result.instrumentWhole ? QString() : QStringLiteral("\u2026"));
        text = tr("A package file of %1 for %2, sent as it is.")
                       .arg(sizeText(result.fileSize), instrument);
        // Three cases: not signed; signed and judged by trusted keys; or signed but not checked.
        text += QLatin1Char('\n')
                + (result.keyId.isEmpty()
                           ? tr("Not signed: an instrument that holds trusted keys refuses it.")
                           : result.judgedByTrustedKeys
                           ? tr("%1.").arg(signedBy(result))
                           : tr("%1; the signature is not checked: give Trusted keys to check "
                                "it.")
                                     .arg(signedBy(result)));
        if (result.judgedByTrustedKeys) {
            const QString keys = QFileInfo(trustedKeysPath()).fileName();
            text += QLatin1Char(' ')
                    + (result.trustedKeysAccept
                               ? tr("An instrument holding %1 would take it.").arg(keys)
                               : tr("An instrument holding %1 would refuse it: %2.")
                                         .arg(keys, result.verdict()));
            // Only a refusal by the given trusted keys marks a package file as a problem.
            isProblem = !result.trustedKeysAccept;
        }
        break;
    }
    }
    m_info->setText(text);
    QPalette palette = m_info->palette();
    // A problem is shown in a fixed colour; otherwise this widget's own text colour is set again,
    // so an earlier problem colour does not stay.
    palette.setColor(QPalette::WindowText,
                     isProblem ? QColor(0xb7, 0x1c, 0x1c)
                               : this->palette().color(QPalette::WindowText));
    m_info->setPalette(palette);
}

} // namespace TavPush
