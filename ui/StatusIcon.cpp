/*
 * Draws the program's emblem with a round state badge in its lower right corner and bundles the
 * drawings into a tray icon. For each tray size statusIcon() calls statusPicture(), which fetches
 * the emblem, greys it when there is no setup, lays a white disc and a smaller coloured one over
 * it and has paintGlyph() put the white sign on top. The glyph is placed in fractions of the
 * coloured disc, so one description serves the larger sizes, while three signs have a pixel
 * pattern for the smallest. Nothing is cached here.
 */
#include "StatusIcon.h"

#include "WindowLook.h"

#include <QPainter>
#include <QPainterPath>

#include <cmath>

namespace brimora::ui {

using State = brimora::UpdateStatus::State;

namespace {

// Each size must be one windowlook::appIconPicture() has a drawing for: it gives a null image
// otherwise, and a null image cannot be painted on.
const int TraySizes[] = {16, 22, 24, 32, 48, 64};

// The conversion yields 32-bit pixels that can be read as QRgb, in a buffer of its own, so the
// emblem stays as it was. Grey is taken from the premultiplied channels directly: as a weighted
// mean of them it never exceeds alpha, so the pixel stays valid. Half-transparent red (128, 0, 0,
// alpha 128) becomes 128 * 11 / 32 = 44 in each channel, alpha still 128.
QImage greyed(const QImage &picture) {
    QImage grey = picture.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < grey.height(); ++y) {
        auto *line = reinterpret_cast<QRgb *>(grey.scanLine(y));
        for (int x = 0; x < grey.width(); ++x) {
            const int level = qGray(line[x]);
            line[x] = qRgba(level, level, level, qAlpha(line[x]));
        }
    }
    return grey;
}

// The newer glyphs, pixel by pixel, for a badge of 7 pixels (the 16-pixel icon): drawn as lines they would
// blur into blots.
const char *const *smallGlyph(State state) {
    // clang-format off
    static const char *const hourglass[] = {
        ".......",
        ".XXXXX.",
        "..X.X..",
        "...X...",
        "..X.X..",
        ".XXXXX.",
        ".......",
    };
    static const char *const exclamation[] = {
        ".......",
        "...X...",
        "...X...",
        "...X...",
        ".......",
        "...X...",
        ".......",
    };
    static const char *const question[] = {
        ".......",
        "..XXX..",
        "....X..",
        "...X...",
        ".......",
        "...X...",
        ".......",
    };
    // clang-format on
    switch (state) {
    case State::NotYetVisible:
        return hourglass;
    case State::PointsElsewhere:
        return exclamation;
    case State::Unchecked:
        return question;
    // Tick, cross, dots and bar have no pattern; null sends paintGlyph() on to its line drawing at
    // every size.
    default:
        return nullptr;
    }
}
constexpr int SmallGlyphSize = 7;

// Expects the coloured disc's rectangle without the white rim, and leaves its own pen and brush
// set on the painter.
void paintGlyph(QPainter &painter, State state, const QRectF &badge) {
    if (const char *const *rows = smallGlyph(state); rows && std::lround(badge.width()) == SmallGlyphSize) {
        const QPoint origin(int(std::lround(badge.left())), int(std::lround(badge.top())));
        for (int y = 0; y < SmallGlyphSize; ++y) {
            for (int x = 0; x < SmallGlyphSize; ++x) {
                if (rows[y][x] == 'X')
                    painter.fillRect(QRect(origin + QPoint(x, y), QSize(1, 1)), Qt::white);
            }
        }
        return;
    }
    const auto at = [&badge](qreal x, qreal y) {
        return QPointF(badge.left() + x * badge.width(), badge.top() + y * badge.height());
    };
    // The lower bound matters at 16 pixels, where 7 * 0.16 = 1.12 is raised to 1.2.
    const qreal stroke = qMax(1.2, badge.width() * 0.16);
    // Upright strokes of whole pixels, an odd width on the middle of a pixel column and an even one between
    // two: sharp at the small sizes rather than grey halves at either side.
    const qreal uprightStroke = qMax(1.0, std::round(stroke));
    // At 48 pixels the stroke is 3 wide and the centre 34.5 stays, covering columns 33 to 35; at
    // 24 pixels it is 2 wide and the centre 17.5 moves to 18, covering 17 and 18.
    const qreal middle =
        int(uprightStroke) % 2 == 1 ? std::floor(badge.center().x()) + 0.5 : std::round(badge.center().x());
    const auto upright = [&badge, middle](qreal y) {
        return QPointF(middle, badge.top() + y * badge.height());
    };
    QPen pen(Qt::white, stroke, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    switch (state) {
    case State::UpToDate: {
        QPainterPath tick(at(0.28, 0.52));
        tick.lineTo(at(0.44, 0.68));
        tick.lineTo(at(0.73, 0.35));
        painter.drawPath(tick);
        break;
    }
    case State::Failed:
        painter.drawLine(at(0.33, 0.33), at(0.67, 0.67));
        painter.drawLine(at(0.67, 0.33), at(0.33, 0.67));
        break;
    case State::Waiting:
        painter.setPen(Qt::NoPen);
        painter.setBrush(Qt::white);
        // Centres 0.24 apart and dots 0.18 wide leave a gap of 0.06 of the badge between
        // neighbours.
        for (qreal x : {0.26, 0.5, 0.74})
            painter.drawEllipse(at(x, 0.5), badge.width() * 0.09, badge.width() * 0.09);
        break;
    case State::NoSetup:
        painter.drawLine(at(0.3, 0.5), at(0.7, 0.5));
        break;
    case State::NotYetVisible: {
        // An hourglass: two filled halves meeting in the middle, a bar over and under them.
        const qreal half = badge.width() * 0.23;
        const qreal top = badge.top() + badge.height() * 0.22;
        const qreal bottom = badge.top() + badge.height() * 0.78;
        const QPointF waist = upright(0.5);
        painter.setPen(Qt::NoPen);
        painter.setBrush(Qt::white);
        painter.drawPolygon(QPolygonF{{middle - half, top}, {middle + half, top}, waist});
        painter.drawPolygon(QPolygonF{{middle - half, bottom}, {middle + half, bottom}, waist});
        QPen bar(Qt::white, qMax(1.0, stroke * 0.7), Qt::SolidLine, Qt::FlatCap);
        painter.setPen(bar);
        // The flat caps add no length, so the bars are made to overhang the halves here.
        const qreal barHalf = half + bar.widthF() * 0.6;
        painter.drawLine(QPointF(middle - barHalf, top), QPointF(middle + barHalf, top));
        painter.drawLine(QPointF(middle - barHalf, bottom), QPointF(middle + barHalf, bottom));
        break;
    }
    case State::PointsElsewhere:
        pen.setWidthF(uprightStroke);
        // The painter holds a copy of the pen, so the new width counts only once it is set again.
        painter.setPen(pen);
        painter.drawLine(upright(0.24), upright(0.54));
        painter.setPen(Qt::NoPen);
        painter.setBrush(Qt::white);
        painter.drawEllipse(upright(0.77), uprightStroke * 0.6, uprightStroke * 0.6);
        break;
    case State::Unchecked: {
        // A question mark: a hook from the left over the top down to the middle, and its dot.
        const qreal radius = badge.width() * 0.15;
        const QPointF centre(middle, badge.top() + badge.height() * 0.37);
        QPainterPath hook;
        // Without this move arcTo() would first draw a line from the path's origin to the arc.
        hook.arcMoveTo(QRectF(centre.x() - radius, centre.y() - radius, 2 * radius, 2 * radius), 180);
        // Angles run counter-clockwise from three o'clock, so the negative sweep goes clockwise:
        // from 180 over the top to -70, just short of the bottom.
        hook.arcTo(QRectF(centre.x() - radius, centre.y() - radius, 2 * radius, 2 * radius), 180, -250);
        hook.lineTo(upright(0.57));
        pen.setWidthF(uprightStroke);
        painter.setPen(pen);
        // The brush must still be empty here, or the open hook would be filled white.
        painter.drawPath(hook);
        painter.setPen(Qt::NoPen);
        painter.setBrush(Qt::white);
        painter.drawEllipse(upright(0.77), uprightStroke * 0.6, uprightStroke * 0.6);
        break;
    }
    }
}

} // namespace

QColor statusBadgeColour(State state) {
    switch (state) {
    case State::UpToDate:
        return QColor(0x2E, 0x7D, 0x32);
    case State::Failed:
        return QColor(0xC6, 0x28, 0x28);
    case State::Waiting:
        return QColor(0x15, 0x65, 0xC0);
    case State::NoSetup:
        break;
    case State::NotYetVisible:
        return QColor(0x00, 0x79, 0x6B);
    case State::PointsElsewhere:
        return QColor(0xD3, 0x54, 0x00);
    case State::Unchecked:
        return QColor(0x4F, 0x5D, 0x8A);
    }
    // The grey for no setup, and for any value without a case above.
    return QColor(0x61, 0x61, 0x61);
}

QImage statusPicture(State state, int size) {
    const QImage emblem = windowlook::appIconPicture(size);
    QImage picture =
        (state == State::NoSetup ? greyed(emblem) : emblem).convertToFormat(QImage::Format_ARGB32_Premultiplied);
    QPainter painter(&picture);
    painter.setRenderHint(QPainter::Antialiasing);
    // At 16 pixels: diameter round(8.96) = 9, rim 1, badge from (7, 7) to the corner. The coloured
    // disc is then 7 pixels wide, the width SmallGlyphSize waits for; at 22 pixels it is already
    // 9.25.
    const qreal diameter = std::round(size * 0.56);
    const qreal rim = qMax(1.0, size / 16.0);
    const QRectF badge(size - diameter, size - diameter, diameter, diameter);
    painter.setPen(Qt::NoPen);
    painter.setBrush(Qt::white);
    painter.drawEllipse(badge);
    painter.setBrush(statusBadgeColour(state));
    // Painted over the white disc and smaller by the rim on each side, which is what leaves the
    // white ring visible.
    painter.drawEllipse(badge.adjusted(rim, rim, -rim, -rim));
    paintGlyph(painter, state, badge.adjusted(rim, rim, -rim, -rim));
    return picture;
}

// Paints all six sizes on every call; TrayIcon keeps the result per state.
QIcon statusIcon(State state) {
    QIcon icon;
    for (int size : TraySizes)
        icon.addPixmap(QPixmap::fromImage(statusPicture(state, size)));
    return icon;
}

} // namespace brimora::ui
