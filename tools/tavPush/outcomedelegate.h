// SPDX-FileCopyrightText: 2026 The tavServer developers
// SPDX-License-Identifier: Apache-2.0

#pragma once

#include "tools/tavPush/twolinedelegate.h"

namespace TavPush {

// How a row's push stands: its icon (a shape for each outcome), the latest status or the outcome
// in words, and below it what caused it, in the engine's words.
class OutcomeDelegate : public TwoLineDelegate
{
    Q_OBJECT

public:
    using TwoLineDelegate::TwoLineDelegate;

    void paint(QPainter *painter, const QStyleOptionViewItem &option,
               const QModelIndex &index) const override;

protected:
    int contentWidth(const QStyleOptionViewItem &option, const QModelIndex &index) const override;

private:
    static int iconSide(const QStyleOptionViewItem &option);
};

} // namespace TavPush
