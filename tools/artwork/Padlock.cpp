#include "Padlock.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPainterPathStroker>

namespace artwork {

namespace {

// Laid out on a 40 x 40 grid, the size the setup window shows.
constexpr double kGrid = 40.0;
// Edges sit on half pixels so the one-pixel outlines land on whole pixels.
const QRectF kBody(7.5, 19.5, 25.0, 17.0);
constexpr double kBodyRadius = 3.5;
constexpr double kShackleHalfSpan = 7.5;
constexpr double kShackleWidth = 4.0;
constexpr double kShackleTop = 5.5; // centre line at the top of the bow
constexpr double kOpenLift = 2.5;

const QColor kOutline(0x6B, 0x42, 0x00);
const QColor kKeyhole(0x4E, 0x31, 0x00);

QLinearGradient goldGradient(const QPointF &from, const QPointF &to) {
    QLinearGradient gold(from, to);
    gold.setColorAt(0.0, QColor(0xFF, 0xF4, 0xC2));
    gold.setColorAt(0.30, QColor(0xFF, 0xD5, 0x4F));
    gold.setColorAt(0.70, QColor(0xE6, 0xA5, 0x17));
    gold.setColorAt(1.0, QColor(0xB3, 0x76, 0x05));
    return gold;
}

// Centre line of the bow. An open lock lifts it and frees the left leg.
QPainterPath shacklePath(bool open) {
    const double lift = open ? kOpenLift : 0.0;
    const double cx = 20.0;
    const double top = kShackleTop - lift;
    const double arcBottom = top + kShackleHalfSpan;
    const double rightEnd = kBody.top() + 2.0;
    // The free leg stops short well above the body: that gap is what reads as "open" at 40 px.
    const double leftEnd = open ? arcBottom : rightEnd;
    QPainterPath path;
    path.moveTo(cx - kShackleHalfSpan, leftEnd);
    if (leftEnd > arcBottom) {
        path.lineTo(cx - kShackleHalfSpan, arcBottom);
    }
    path.arcTo(QRectF(cx - kShackleHalfSpan, top, 2 * kShackleHalfSpan, 2 * kShackleHalfSpan), 180, -180);
    path.lineTo(cx + kShackleHalfSpan, rightEnd);
    return path;
}

void paintShackle(QPainter &p, bool open) {
    QPainterPathStroker stroker;
    stroker.setWidth(kShackleWidth);
    stroker.setCapStyle(Qt::RoundCap);
    stroker.setJoinStyle(Qt::RoundJoin);
    const QPainterPath bow = stroker.createStroke(shacklePath(open)).simplified();
    p.setBrush(goldGradient(QPointF(12, 0), QPointF(30, 20)));
    p.setPen(QPen(kOutline, 1.0));
    p.drawPath(bow);
}

void paintBody(QPainter &p) {
    p.setBrush(goldGradient(kBody.topLeft(), kBody.bottomRight()));
    p.setPen(QPen(kOutline, 1.0));
    p.drawRoundedRect(kBody, kBodyRadius, kBodyRadius);

    // A soft sheen along the top edge sells the metal.
    p.setPen(QPen(QColor(255, 255, 255, 150), 1.0, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(kBody.left() + 3.5, kBody.top() + 1.5), QPointF(kBody.right() - 3.5, kBody.top() + 1.5));

    QPainterPath keyhole;
    const QPointF hole(20.0, 26.0);
    keyhole.addEllipse(hole, 2.6, 2.6);
    QPainterPath slot;
    slot.moveTo(hole + QPointF(-1.2, 1.0));
    slot.lineTo(hole + QPointF(-1.8, 7.0));
    slot.lineTo(hole + QPointF(1.8, 7.0));
    slot.lineTo(hole + QPointF(1.2, 1.0));
    slot.closeSubpath();
    p.setPen(Qt::NoPen);
    p.setBrush(kKeyhole);
    p.drawPath(keyhole.united(slot));
}

} // namespace

QImage renderPadlock(int size, bool open) {
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.scale(size / kGrid, size / kGrid);
    paintShackle(p, open);
    paintBody(p);
    return image;
}

} // namespace artwork
