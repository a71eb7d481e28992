/*
 * Draws the wide logo and the square application icon, both around the emblem on a transparent
 * image. The emblem is rendered at its final size, never scaled. Text becomes outlines that
 * fittedText() scales to a given width, so the width and not the font size decides how tall it
 * gets.
 */
#include "Logo.h"

#include "Emblem.h"

#include <QFont>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

namespace artwork {

namespace {

const QColor kInk(0x0B, 0x2E, 0x6F);
const QColor kAccent(0xE0, 0x66, 0x00);

// Outline of `text` scaled so its ink spans exactly `width`, top-left at the origin.
QPainterPath fittedText(const QString &text, const QFont &font, double width) {
    QPainterPath path;
    path.addText(0, 0, font, text);
    const QRectF ink = path.boundingRect();
    QTransform fit;
    fit.scale(width / ink.width(), width / ink.width());
    // Points are translated first and scaled second, because QTransform puts each later call in
    // front. Ink from 8 to 408 fitted to 200 is moved to 0..400, then halved. The text needs
    // visible ink, or the scale would divide by zero.
    fit.translate(-ink.left(), -ink.top());
    return fit.map(path);
}

} // namespace

QImage renderLogo(int width, int height) {
    QImage image(width, height, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);

    const int emblemSize = height - 4;
    p.drawImage(QPoint(0, 2), renderEmblem(emblemSize));

    QFont bold("DejaVu Sans");
    bold.setBold(true);
    bold.setPixelSize(100);
    // At 250 x 88 the emblem takes 84 pixels, the text starts at 93 and the word gets 153.
    const double textLeft = emblemSize + 9.0;
    const double textWidth = width - textLeft - 4.0;
    const QPainterPath word = fittedText(QStringLiteral("Brimora"), bold, textWidth);

    QFont plain("DejaVu Sans");
    plain.setBold(true);
    plain.setPixelSize(100);
    plain.setLetterSpacing(QFont::PercentageSpacing, 135);
    const QPainterPath tagline = fittedText(QStringLiteral("CLIENT"), plain, textWidth * 0.62);

    const double gap = height * 0.09;
    const double blockHeight = word.boundingRect().height() + gap + tagline.boundingRect().height();
    const double top = (height - blockHeight) / 2.0;

    p.setPen(Qt::NoPen);
    p.setBrush(kInk);
    p.drawPath(word.translated(textLeft, top));
    p.setBrush(kAccent);
    p.drawPath(tagline.translated(textLeft + 2.0, top + word.boundingRect().height() + gap));
    return image;
}

QImage renderAppIcon(int size) {
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);

    // A small margin leaves room for the tile's edge to antialias cleanly.
    const double margin = size * 0.04;
    const QRectF tile(margin, margin, size - 2 * margin, size - 2 * margin);
    const double radius = size * 0.2;
    QLinearGradient face(tile.topLeft(), tile.bottomLeft());
    face.setColorAt(0.0, QColor(0xFF, 0xFF, 0xFF));
    face.setColorAt(1.0, QColor(0xDD, 0xE9, 0xF7));
    p.setBrush(face);
    // The floating-point divisor keeps small icons from getting width 0, which Qt draws as a
    // one-pixel line.
    p.setPen(QPen(QColor(0xA9, 0xBF, 0xDC), size / 128.0));
    p.drawRoundedRect(tile, radius, radius);

    const int emblemSize = qRound(size * 0.80);
    const int offset = (size - emblemSize) / 2;
    // Drawn from its own image, so the gap the emblem clears around its ring shows the tile
    // instead of cutting through it.
    p.drawImage(QPoint(offset, offset), renderEmblem(emblemSize));
    return image;
}

} // namespace artwork
