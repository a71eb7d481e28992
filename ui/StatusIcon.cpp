#include "StatusIcon.h"

#include "WindowLook.h"

#include <QPainter>
#include <QPainterPath>

#include <cmath>

namespace brimora::ui {

using State = brimora::UpdateStatus::State;

namespace {

const int TraySizes[] = {16, 22, 24, 32, 48, 64};

QColor badgeColour(State state) {
    switch (state) {
    case State::UpToDate:
        return QColor(0x2E, 0x7D, 0x32);
    case State::Failed:
        return QColor(0xC6, 0x28, 0x28);
    case State::Waiting:
        return QColor(0x15, 0x65, 0xC0);
    case State::NoSetup:
        break;
    }
    return QColor(0x61, 0x61, 0x61);
}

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

void paintGlyph(QPainter &painter, State state, const QRectF &badge) {
    const auto at = [&badge](qreal x, qreal y) {
        return QPointF(badge.left() + x * badge.width(), badge.top() + y * badge.height());
    };
    QPen pen(Qt::white, qMax(1.2, badge.width() * 0.16), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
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
        for (qreal x : {0.26, 0.5, 0.74})
            painter.drawEllipse(at(x, 0.5), badge.width() * 0.09, badge.width() * 0.09);
        break;
    case State::NoSetup:
        painter.drawLine(at(0.3, 0.5), at(0.7, 0.5));
        break;
    }
}

} // namespace

QImage statusPicture(State state, int size) {
    const QImage emblem = windowlook::appIconPicture(size);
    QImage picture =
        (state == State::NoSetup ? greyed(emblem) : emblem).convertToFormat(QImage::Format_ARGB32_Premultiplied);
    QPainter painter(&picture);
    painter.setRenderHint(QPainter::Antialiasing);
    const qreal diameter = std::round(size * 0.56);
    const qreal rim = qMax(1.0, size / 16.0);
    const QRectF badge(size - diameter, size - diameter, diameter, diameter);
    painter.setPen(Qt::NoPen);
    painter.setBrush(Qt::white);
    painter.drawEllipse(badge);
    painter.setBrush(badgeColour(state));
    painter.drawEllipse(badge.adjusted(rim, rim, -rim, -rim));
    paintGlyph(painter, state, badge.adjusted(rim, rim, -rim, -rim));
    return picture;
}

QIcon statusIcon(State state) {
    QIcon icon;
    for (int size : TraySizes)
        icon.addPixmap(QPixmap::fromImage(statusPicture(state, size)));
    return icon;
}

} // namespace brimora::ui
