// SPDX-FileCopyrightText: 2026 The tavServer developers
// SPDX-License-Identifier: Apache-2.0

#pragma once

#include "push/rolloutpolicy.h"

#include <QWidget>

class QCheckBox;
class QSpinBox;

namespace TavPush {

// How the window stages a push: "Try one first" (a canary of one) and "Stop after N failures".
class RolloutChoice : public QWidget
{
    Q_OBJECT

public:
    explicit RolloutChoice(QWidget *parent = nullptr);

    Tav::Push::RolloutOptions options() const;

    QCheckBox *tryOneFirst() const { return m_tryOneFirst; }
    QCheckBox *stopAfterFailures() const { return m_stopAfter; }
    QSpinBox *failureCount() const { return m_failures; }

private:
    QCheckBox *m_tryOneFirst = nullptr;
    QCheckBox *m_stopAfter = nullptr;
    QSpinBox *m_failures = nullptr;
};

} // namespace TavPush
