// SPDX-FileCopyrightText: 2026 The tavServer developers
// SPDX-License-Identifier: Apache-2.0

#include "tools/tavPush/rolloutchoice.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QSpinBox>

namespace TavPush {

// The three controls are created with this widget as their parent, which owns them.
RolloutChoice::RolloutChoice(QWidget *parent)
    : QWidget(parent)
    , m_tryOneFirst(new QCheckBox(tr("&Try one first"), this))
    , m_stopAfter(new QCheckBox(tr("Stop a&fter"), this))
    , m_failures(new QSpinBox(this))
{
    m_tryOneFirst->setObjectName(QStringLiteral("tryOneFirst"));
    m_tryOneFirst->setAccessibleName(tr("Try one first"));
    m_tryOneFirst->setToolTip(tr("Push to the first checked instrument alone; the others only "
                                 "once it took the update"));
    m_stopAfter->setObjectName(QStringLiteral("stopAfterFailures"));
    m_stopAfter->setAccessibleName(tr("Stop after a number of failures"));
    m_stopAfter->setToolTip(tr("Start no more instruments once this many did not take the "
                               "update; those under way finish"));
    m_failures->setObjectName(QStringLiteral("failureCount"));
    // The failure count runs from 1 to 9999, starts at 3 and stays disabled until "Stop after" is
    // checked.
    m_failures->setRange(1, 9999);
    m_failures->setValue(3);
    m_failures->setSuffix(tr(" failures"));
    m_failures->setAccessibleName(tr("Failures before the push stops"));
    m_failures->setEnabled(false);
    // The count is enabled exactly while "Stop after" is checked.
    connect(m_stopAfter, &QCheckBox::toggled, m_failures, &QSpinBox::setEnabled);

    auto *layout = new QHBoxLayout(this);
    // No margins, so the row lines up with the layout it is placed in.
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_tryOneFirst);
    layout->addWidget(m_stopAfter);
    layout->addWidget(m_failures);
}

Tav::Push::RolloutOptions RolloutChoice::options() const
{
    Tav::Push::RolloutOptions options;
    // A canary of one when checked, none otherwise.
    options.canary = m_tryOneFirst->isChecked() ? 1 : 0;
    // The count is used only while its box is checked: 3 with the box checked gives 3, and any
    // count with the box unchecked gives 0, no limit.
    options.maxFailures = m_stopAfter->isChecked() ? m_failures->value() : 0;
    return options;
}

} // namespace TavPush
