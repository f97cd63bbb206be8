// SPDX-FileCopyrightText: 2026 The tavServer developers
// SPDX-License-Identifier: Apache-2.0

#pragma once

#include "push/packageinspection.h"

#include <QWidget>

class QComboBox;
class QLabel;
class QLineEdit;
class QTimer;
class QToolButton;

namespace TavPush {

class PackageInspector;

// What is pushed: a payload, which the package is built from while it is pushed, or a package
// file made before, sent as it is; which of the two a file is, the window tells by reading it as
// inspect does, and shows what inspect shows. An optional signing key signs a package that is
// built; an optional trusted-keys file tells whether an instrument holding it would take a
// package file.
class PackageChooser : public QWidget
{
    Q_OBJECT

public:
    enum class Kind { None, Reading, Payload, PackageFile, Unusable };

    explicit PackageChooser(QWidget *parent = nullptr);

    // Shows the file and reads it at once.
    void setPath(const QString &path);
    QString path() const;
    void setRecentPackages(const QStringList &paths);
    void setSigningKeyPath(const QString &path);
    QString signingKeyPath() const;
    // The signing key is encrypted: its passphrase is needed to sign.
    bool signingKeyIsEncrypted() const { return m_keyEncrypted; }
    void setTrustedKeysPath(const QString &path);
    QString trustedKeysPath() const;
    // Nothing can be changed while a push runs.
    void setLocked(bool locked);

    Kind kind() const { return m_kind; }
    const Tav::Push::PackageInspection &inspection() const;
    // Why nothing can be pushed with what is chosen; empty when it can.
    QString problem() const;

    QComboBox *pathBox() const { return m_path; }
    QToolButton *browseButton() const { return m_browse; }
    QLineEdit *keyEdit() const { return m_key; }
    QToolButton *keyButton() const { return m_keyBrowse; }
    QLineEdit *trustedEdit() const { return m_trusted; }
    QToolButton *trustedButton() const { return m_trustedBrowse; }
    QLabel *info() const { return m_info; }

signals:
    // The file, what it is, or a key changed.
    void changed();

private:
    void on_pathEdited();
    void on_inspected();
    void on_browse();
    void on_browseKey();
    void on_browseTrusted();
    void readKey();
    void reinspect();
    void setKind(Kind kind);
    void updateInfo();

    QComboBox *m_path = nullptr;
    QToolButton *m_browse = nullptr;
    QLabel *m_info = nullptr;
    QLineEdit *m_key = nullptr;
    QToolButton *m_keyBrowse = nullptr;
    QLineEdit *m_trusted = nullptr;
    QToolButton *m_trustedBrowse = nullptr;
    // Typing a path reads it once the typing pauses.
    QTimer *m_settle = nullptr;
    PackageInspector *m_inspector = nullptr;
    Kind m_kind = Kind::None;
    bool m_locked = false;
    // The signing key's id, or why it cannot be read.
    QString m_keyId;
    QString m_keyProblem;
    bool m_keyEncrypted = false;
};

} // namespace TavPush
