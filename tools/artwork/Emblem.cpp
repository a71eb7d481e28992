#include "Emblem.h"

#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>

#include <cmath>

namespace artwork {

namespace {

// Everything below is laid out on a 100 x 100 grid and scaled to the target.
constexpr double kGrid = 100.0;
const QPointF kCentre(50.0, 50.0);
constexpr double kGlobeRadius = 33.0;
constexpr double kOrbitRx = 47.0;
constexpr double kOrbitRy = 14.0;
constexpr double kOrbitTilt = -22.0;
constexpr double kOrbitWidth = 5.0;
constexpr double kNodeAngle = 28.0;

const QColor kOrbitLight(0xFF, 0xB3, 0x3B);
const QColor kOrbitDark(0xEF, 0x6C, 0x00);

void paintGlobe(QPainter &p) {
    QRadialGradient sea(kCentre, kGlobeRadius, kCentre + QPointF(-12, -14));
    sea.setColorAt(0.0, QColor(0x6F, 0xD3, 0xFF));
    sea.setColorAt(0.55, QColor(0x1E, 0x7F, 0xD8));
    sea.setColorAt(1.0, QColor(0x0B, 0x3C, 0x91));
    p.setPen(Qt::NoPen);
    p.setBrush(sea);
    p.drawEllipse(kCentre, kGlobeRadius, kGlobeRadius);

    QPainterPath disc;
    disc.addEllipse(kCentre, kGlobeRadius, kGlobeRadius);
    p.save();
    p.setClipPath(disc);
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(QColor(255, 255, 255, 120), 2.2));
    // Meridians as ellipses narrowing towards the rim give the sphere its depth.
    for (double k : {0.42, 0.80}) {
        p.drawEllipse(kCentre, kGlobeRadius * k, kGlobeRadius);
    }
    p.drawLine(QPointF(50, 50 - kGlobeRadius), QPointF(50, 50 + kGlobeRadius));
    for (double y : {-0.52, 0.0, 0.52}) {
        const double yy = 50 + y * kGlobeRadius;
        p.drawLine(QPointF(0, yy), QPointF(kGrid, yy));
    }
    p.restore();

    // Thin darker rim keeps the globe crisp on white.
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(QColor(0x0A, 0x2F, 0x73), 1.4));
    p.drawEllipse(kCentre, kGlobeRadius - 0.7, kGlobeRadius - 0.7);
}

QPointF orbitPoint(double degrees) {
    const double t = degrees * M_PI / 180.0;
    return {kOrbitRx * std::cos(t), kOrbitRy * std::sin(t)};
}

// Half of the orbit: `front` is the half that passes in front of the globe.
QPainterPath orbitHalf(bool front) {
    QPainterPath path;
    const QRectF box(-kOrbitRx, -kOrbitRy, 2 * kOrbitRx, 2 * kOrbitRy);
    path.arcMoveTo(box, front ? 180 : 0);
    path.arcTo(box, front ? 180 : 0, 180);
    return path;
}

// The globe's outline in the orbit's rotated frame.
QPainterPath globeInOrbitFrame() {
    QPainterPath disc;
    disc.addEllipse(QPointF(0, 0), kGlobeRadius, kGlobeRadius);
    return disc;
}

void paintOrbit(QPainter &p, bool front) {
    p.save();
    p.translate(kCentre);
    p.rotate(kOrbitTilt);
    QLinearGradient ring(QPointF(-kOrbitRx, 0), QPointF(kOrbitRx, 0));
    ring.setColorAt(0.0, kOrbitDark);
    ring.setColorAt(1.0, kOrbitLight);
    const QPainterPath half = orbitHalf(front);
    p.setBrush(Qt::NoBrush);
    if (front) {
        // Cut a gap into the globe so the ring reads as passing in front of it;
        // clipped to the globe so the ring's own back half stays whole.
        p.save();
        p.setClipPath(globeInOrbitFrame());
        p.setCompositionMode(QPainter::CompositionMode_Clear);
        p.setPen(QPen(Qt::black, kOrbitWidth + 4.0, Qt::SolidLine, Qt::RoundCap));
        p.drawPath(half);
        p.setPen(Qt::NoPen);
        p.setBrush(Qt::black);
        p.drawEllipse(orbitPoint(kNodeAngle), 9.0, 9.0);
        p.restore();
    }
    p.setPen(QPen(QBrush(ring), kOrbitWidth, Qt::SolidLine, Qt::RoundCap));
    p.drawPath(half);
    if (front) {
        const QPointF node = orbitPoint(kNodeAngle);
        p.setPen(Qt::NoPen);
        QRadialGradient glow(node, 7.0, node + QPointF(-2, -2));
        glow.setColorAt(0.0, QColor(0xFF, 0xD5, 0x80));
        glow.setColorAt(1.0, kOrbitDark);
        p.setBrush(glow);
        p.drawEllipse(node, 7.0, 7.0);
        p.setBrush(Qt::white);
        p.drawEllipse(node, 2.6, 2.6);
    }
    p.restore();
}

} // namespace

QImage renderEmblem(int size) {
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.scale(size / kGrid, size / kGrid);
    paintOrbit(p, false);
    paintGlobe(p);
    paintOrbit(p, true);
    return image;
}

} // namespace artwork
