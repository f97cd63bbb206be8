// SPDX-FileCopyrightText: 2026 The tavServer developers
// SPDX-License-Identifier: Apache-2.0

#include "tools/tavPush/twolinedelegate.h"

#include "tools/tavPush/instrumentmodel.h"

#include <QApplication>
#include <QPainter>

namespace TavPush {

namespace {

// Around and between the lines, in parts of the font's height.
constexpr double MarginShare = 0.3;

// The padding around and between the lines, never below 2 pixels. A font 20 pixels high gives 6; a
// font 5 pixels high gives 2 rather than 1.
int margin(const QFontMetrics &metrics)
{
    return qMax(2, int(metrics.height() * MarginShare));
}

} // namespace

// The wider of the display text and the detail text. It leaves no room for an icon or bar; a
// derived delegate that draws those must add their width.
int TwoLineDelegate::contentWidth(const QStyleOptionViewItem &option,
                                  const QModelIndex &index) const
{
    const QString detail = index.data(InstrumentModel::DetailRole).toString();
    const QString text = index.data(Qt::DisplayRole).toString();
    return qMax(option.fontMetrics.horizontalAdvance(text),
                option.fontMetrics.horizontalAdvance(detail));
}

// Width is the content plus one margin on each side. Height is always two lines and three margins,
// even with no detail, so every row keeps the same height. A 16-pixel font gives a margin of 4 and
// a height of 44.
QSize TwoLineDelegate::sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    const QFontMetrics &metrics = option.fontMetrics;
    return QSize(contentWidth(option, index) + 2 * margin(metrics),
                 2 * metrics.height() + 3 * margin(metrics));
}

TwoLineDelegate::Lines TwoLineDelegate::paintBackground(QPainter *painter,
                                                        const QStyleOptionViewItem &option,
                                                        const QModelIndex &index) const
{
    // A copy with its text and icon removed, so the style paints only the background and
    // selection, leaving the lines to this class and the derived delegate.
    QStyleOptionViewItem background = option;
    initStyleOption(&background, index);
    background.text.clear();
    background.icon = QIcon();
    background.features &= ~QStyleOptionViewItem::HasDisplay;
    background.features &= ~QStyleOptionViewItem::HasDecoration;
    const QWidget *widget = option.widget;
    // Uses the view's own style so the cell matches it, and the application's style when there is
    // no widget.
    QStyle *style = widget ? widget->style() : QApplication::style();
    style->drawControl(QStyle::CE_ItemViewItem, &background, painter, widget);

    const QFontMetrics &metrics = option.fontMetrics;
    const int space = margin(metrics);
    // Margins are added only on the left and right; the vertical position comes from centring.
    const QRect inner = option.rect.adjusted(space, 0, -space, 0);
    // The lines centred in the cell however tall the row is; one line alone in the middle.
    const bool alone = index.data(InstrumentModel::DetailRole).toString().isEmpty();
    // In a 44-pixel row with a 16-pixel font and 4-pixel space, two lines (36 pixels) start 4
    // pixels down, while a single line starts 14 pixels down. The second rectangle is still
    // returned in the single-line case.
    const int height = alone ? metrics.height() : 2 * metrics.height() + space;
    const int top = inner.top() + (inner.height() - height) / 2;
    Lines lines;
    lines.first = QRect(inner.left(), top, inner.width(), metrics.height());
    lines.second
            = QRect(inner.left(), top + metrics.height() + space, inner.width(), metrics.height());
    return lines;
}

void TwoLineDelegate::paintDetail(QPainter *painter, const QStyleOptionViewItem &option,
                                  const QRect &line, const QModelIndex &index) const
{
    const QString detail = index.data(InstrumentModel::DetailRole).toString();
    // An empty detail draws nothing, matching the single centred line chosen by paintBackground.
    if (detail.isEmpty())
        return;
    // Saving and restoring keeps the pen change from leaking back to the caller.
    painter->save();
    // The colour follows the selection state and is faded to 70% alpha so the detail reads quieter
    // than the first line.
    QColor colour = option.palette.color(
            option.state & QStyle::State_Selected ? QPalette::HighlightedText : QPalette::Text);
    colour.setAlphaF(0.7);
    painter->setPen(colour);
    painter->drawText(line, Qt::AlignLeft | Qt::AlignVCenter,
                      option.fontMetrics.elidedText(detail, Qt::ElideRight, line.width()));
    painter->restore();
}

} // namespace TavPush
