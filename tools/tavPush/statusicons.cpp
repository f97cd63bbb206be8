// SPDX-FileCopyrightText: 2026 The tavServer developers
// SPDX-License-Identifier: Apache-2.0

#include "tools/tavPush/statusicons.h"

#include <QIconEngine>
#include <QPainter>
#include <QPainterPath>

namespace TavPush {

namespace {

// Grey is shared by two kinds: the stroke of the Waiting clock and the disc behind the Cancelled
// bar.
const QColor Green(0x2e, 0x7d, 0x32);
const QColor Red(0xc6, 0x28, 0x28);
const QColor Grey(0x61, 0x61, 0x61);
const QColor Blue(0x15, 0x65, 0xc0);
const QColor Teal(0x00, 0x69, 0x5c);

// An icon engine that draws its kind with the painter at whatever size is asked, rather than
// scaling one stored image.
class PaintedIcon : public QIconEngine
{
public:
    explicit PaintedIcon(StatusIcon kind)
        : m_kind(kind)
    {
    }

    // The kind is the engine's only state, so a copy is simply a new engine of the same kind.
    QIconEngine *clone() const override { return new PaintedIcon(m_kind); }

    // Maps the 16-unit grid onto the rectangle's shorter side. For example, a 32 by 24 rectangle
    // gets a side of 24, is shifted 4 to the right, and is scaled by 1.5. The state argument is
    // ignored, so on and off look alike.
    void paint(QPainter *painter, const QRect &rect, QIcon::Mode mode, QIcon::State) override
    {
        // Saving first lets restore undo the opacity, transform and antialiasing set below, so the
        // caller's painter is left as it was.
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        // A disabled icon keeps its shape and is drawn at 40% opacity.
        if (mode == QIcon::Disabled)
            painter->setOpacity(0.4);
        // Drawn on a 16 by 16 grid, centred in the rectangle.
        const qreal side = qMin(rect.width(), rect.height());
        painter->translate(rect.x() + (rect.width() - side) / 2.0,
                           rect.y() + (rect.height() - side) / 2.0);
        painter->scale(side / 16.0, side / 16.0);
        draw(*painter);
        painter->restore();
    }

    // Each pixmap is painted fresh at the requested size over a transparent fill, so everything
    // outside the shape stays see-through.
    QPixmap pixmap(const QSize &size, QIcon::Mode mode, QIcon::State state) override
    {
        QPixmap pixmap(size);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        paint(&painter, QRect(QPoint(0, 0), size), mode, state);
        return pixmap;
    }

private:
    // Round caps and joins soften the ends of the marks' short strokes.
    static QPen stroke(const QColor &colour, qreal width)
    {
        return QPen(colour, width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    }

    // A filled circle covering the grid less a one-unit margin. The brush is cleared afterwards so
    // that later outlines are drawn unfilled.
    static void disc(QPainter &painter, const QColor &colour)
    {
        painter.setPen(Qt::NoPen);
        painter.setBrush(colour);
        painter.drawEllipse(QRectF(1, 1, 14, 14));
        painter.setBrush(Qt::NoBrush);
    }

    // Coordinates are in the 16 by 16 grid set up by paint. Each case sets its own pen, and its
    // own brush where it needs one.
    void draw(QPainter &painter) const
    {
        switch (m_kind) {
        case StatusIcon::Waiting:
            painter.setPen(stroke(Grey, 1.6));
            painter.drawEllipse(QRectF(1.8, 1.8, 12.4, 12.4));
            // The clock's two hands: one from above the centre down to it, the other out to the
            // lower right.
            painter.drawPolyline(QPolygonF({ QPointF(8, 4.5), QPointF(8, 8), QPointF(10.8, 9.8) }));
            break;
        case StatusIcon::Running:
            disc(painter, Blue);
            painter.setPen(stroke(Qt::white, 1.8));
            painter.drawLine(QPointF(8, 4), QPointF(8, 11));
            // A downward arrowhead whose tip sits just below the foot of the shaft.
            painter.drawPolyline(
                    QPolygonF({ QPointF(5, 8.2), QPointF(8, 11.2), QPointF(11, 8.2) }));
            break;
        case StatusIcon::Ok:
            disc(painter, Green);
            painter.setPen(stroke(Qt::white, 1.9));
            painter.drawPolyline(
                    QPolygonF({ QPointF(4.6, 8.3), QPointF(7, 10.7), QPointF(11.4, 5.6) }));
            break;
        case StatusIcon::Failed:
            disc(painter, Red);
            painter.setPen(stroke(Qt::white, 1.9));
            painter.drawLine(QPointF(5.3, 5.3), QPointF(10.7, 10.7));
            painter.drawLine(QPointF(10.7, 5.3), QPointF(5.3, 10.7));
            break;
        case StatusIcon::Cancelled:
            disc(painter, Grey);
            painter.setPen(stroke(Qt::white, 2.0));
            painter.drawLine(QPointF(4.8, 8), QPointF(11.2, 8));
            break;
        // A filled dot low in the grid, with two arcs above it at radii 4 and 7.
        case StatusIcon::Found: {
            painter.setPen(stroke(Blue, 1.5));
            painter.setBrush(Blue);
            painter.drawEllipse(QPointF(8, 11.5), 1.4, 1.4);
            painter.setBrush(Qt::NoBrush);
            for (const qreal radius : { 4.0, 7.0 }) {
                const QRectF arc(8 - radius, 11.5 - radius, 2 * radius, 2 * radius);
                // Qt measures arc angles in sixteenths of a degree. This arc starts at 45 degrees
                // and sweeps 90, giving the top quarter around the dot.
                painter.drawArc(arc, 45 * 16, 90 * 16);
            }
            break;
        }
        case StatusIcon::Application: {
            // An instrument, and a package on its way into it.
            painter.setPen(Qt::NoPen);
            painter.setBrush(Teal);
            // The instrument's body fills the lower part of the grid. The package drawn next sits
            // above its right side, and the closing line joins the package down into the body.
            painter.drawRoundedRect(QRectF(0.5, 6.5, 15, 9), 2, 2);
            painter.setBrush(QColor(0xb2, 0xdf, 0xdb));
            painter.drawRoundedRect(QRectF(2.5, 9, 7, 4.5), 1, 1);
            painter.setBrush(QColor(0xff, 0xb3, 0x00));
            painter.drawRoundedRect(QRectF(9, 0.5, 6, 5), 1, 1);
            painter.setPen(stroke(Teal, 1.4));
            painter.drawLine(QPointF(12, 5.5), QPointF(12, 9.5));
            break;
        }
        }
    }

    StatusIcon m_kind;
};

} // namespace

QIcon statusIcon(StatusIcon kind)
{
    return QIcon(new PaintedIcon(kind));
}

} // namespace TavPush
