// SPDX-FileCopyrightText: 2026 The tavServer developers
// SPDX-License-Identifier: Apache-2.0

#include "tools/tavPush/outcomedelegate.h"

#include "tools/tavPush/instrumentmodel.h"

#include <QIcon>
#include <QPainter>

namespace TavPush {

int OutcomeDelegate::iconSide(const QStyleOptionViewItem &option)
{
    // One and a half lines of the font: a font 14 pixels high gives a square icon of 21 pixels,
    // taller than the headline alone.
    return option.fontMetrics.height() * 3 / 2;
}

int OutcomeDelegate::contentWidth(const QStyleOptionViewItem &option,
                                  const QModelIndex &index) const
{
    QFont bold = option.font;
    bold.setBold(true);
    const int headline = QFontMetrics(bold).horizontalAdvance(
            index.data(InstrumentModel::HeadlineRole).toString());
    const int detail = option.fontMetrics.horizontalAdvance(
            index.data(InstrumentModel::DetailRole).toString());
    // The wider of the bold headline and the detail line, plus the icon side and one average
    // character of gap, as paint lays them out; the icon and gap are counted even for a row
    // without an icon.
    return qMax(headline, detail) + iconSide(option) + option.fontMetrics.averageCharWidth();
}

void OutcomeDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option,
                            const QModelIndex &index) const
{
    // The base class paints the background and returns the two line rectangles, the first for the
    // headline and the second for the detail.
    Lines lines = paintBackground(painter, option, index);
    const QIcon icon = index.data(Qt::DecorationRole).value<QIcon>();
    const QString text = index.data(InstrumentModel::HeadlineRole).toString();
    const int side = iconSide(option);
    const int gap = option.fontMetrics.averageCharWidth();
    if (!icon.isNull()) {
        const bool alone = index.data(InstrumentModel::DetailRole).toString().isEmpty();
        // With no detail text the icon centres on the headline line; otherwise on the middle of
        // both lines together.
        const int middle = alone ? lines.first.center().y()
                                 : (lines.first.top() + lines.second.bottom()) / 2;
        const QRect iconRect(lines.first.left(), middle - side / 2, side, side);
        icon.paint(painter, iconRect);
        // Both lines start right of the icon after the same gap that contentWidth reserves.
        lines.first.setLeft(iconRect.right() + gap);
        lines.second.setLeft(iconRect.right() + gap);
    }
    painter->save();
    painter->setPen(option.palette.color(
            option.state & QStyle::State_Selected ? QPalette::HighlightedText : QPalette::Text));
    QFont bold = option.font;
    bold.setBold(true);
    painter->setFont(bold);
    painter->drawText(lines.first, Qt::AlignLeft | Qt::AlignVCenter,
                      QFontMetrics(bold).elidedText(text, Qt::ElideRight, lines.first.width()));
    // Restored before the detail line so that line is drawn with the caller's pen and font, not
    // bold.
    painter->restore();
    paintDetail(painter, option, lines.second, index);
}

} // namespace TavPush
