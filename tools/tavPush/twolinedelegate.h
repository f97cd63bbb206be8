// SPDX-FileCopyrightText: 2026 The tavServer developers
// SPDX-License-Identifier: Apache-2.0

#pragma once

#include <QStyledItemDelegate>

namespace TavPush {

// A cell of two lines, its first one drawn by the delegate that derives from this (a bar, an
// icon and a text), its second a quieter line of detail from the model's DetailRole; both sized
// from the font, so that a row fits its text at any size and scale.
class TwoLineDelegate : public QStyledItemDelegate
{
    Q_OBJECT

public:
    using QStyledItemDelegate::QStyledItemDelegate;

    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;

protected:
    struct Lines
    {
        QRect first;
        QRect second;
    };

    // Draws the cell's background and selection as the view would, and says where its lines go:
    // a first line alone, without detail, in the middle.
    Lines paintBackground(QPainter *painter, const QStyleOptionViewItem &option,
                          const QModelIndex &index) const;
    // Draws the detail line, elided to fit.
    void paintDetail(QPainter *painter, const QStyleOptionViewItem &option, const QRect &line,
                     const QModelIndex &index) const;
    // The first line's width the text of the cell wants; the derived delegate adds its own.
    virtual int contentWidth(const QStyleOptionViewItem &option, const QModelIndex &index) const;
};

} // namespace TavPush
