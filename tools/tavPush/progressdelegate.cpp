// SPDX-FileCopyrightText: 2026 The tavServer developers
// SPDX-License-Identifier: Apache-2.0

#include "tools/tavPush/progressdelegate.h"

#include "tools/tavPush/instrumentmodel.h"

#include <QApplication>
#include <QPainter>
#include <QStyleOptionProgressBar>

namespace TavPush {

namespace {

// Progress is counted in thousandths because the style option takes whole numbers: a fraction of
// 0.4567 becomes 456 of 1000.
constexpr int BarSteps = 1000;

} // namespace

// The wider of the detail text and fourteen average characters, so a short or empty detail still
// leaves room for a bar.
int ProgressDelegate::contentWidth(const QStyleOptionViewItem &option,
                                   const QModelIndex &index) const
{
    // Room for the detail, and a bar worth reading.
    return qMax(option.fontMetrics.horizontalAdvance(
                        index.data(InstrumentModel::DetailRole).toString()),
                14 * option.fontMetrics.averageCharWidth());
}

void ProgressDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option,
                             const QModelIndex &index) const
{
    const Lines lines = paintBackground(painter, option, index);
    const double fraction = index.data(InstrumentModel::FractionRole).toDouble();
    // With a negative fraction, only the background is drawn: no bar and no detail line.
    if (fraction < 0)
        return;
    QStyleOptionProgressBar bar;
    bar.initFrom(option.widget);
    // The bar fills the first line and reaches one pixel past it above and below.
    bar.rect = lines.first.adjusted(0, -1, 0, 1);
    bar.minimum = 0;
    bar.maximum = BarSteps;
    // The bar's step is clamped to 0…1, but the text is not: 0.4567 gives step 456 and "45%",
    // because int() truncates rather than rounds.
    bar.progress = int(qBound(0.0, fraction, 1.0) * BarSteps);
    bar.text = QStringLiteral("%1%").arg(int(fraction * 100.0));
    bar.textVisible = true;
    bar.textAlignment = Qt::AlignCenter;
    bar.state |= QStyle::State_Horizontal;
    const QWidget *widget = option.widget;
    // Draws in the widget's own style when there is a widget, and in the application's style
    // otherwise.
    QStyle *style = widget ? widget->style() : QApplication::style();
    style->drawControl(QStyle::CE_ProgressBar, &bar, painter, widget);
    paintDetail(painter, option, lines.second, index);
}

} // namespace TavPush
