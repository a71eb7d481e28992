#pragma once

#include <QString>
#include <Qt>

#include <initializer_list>

class QIcon;
class QImage;
class QPixmap;
class QSize;
class QLabel;
class QWidget;

namespace brimora::ui {

namespace windowlook {

// Makes the compiled-in pictures available; they sit in a static library that nothing else refers to.
void loadArtwork();

// Fixed-size windows offer close and minimise, never maximise.
Qt::WindowFlags closeAndMinimiseOnly(Qt::WindowType type);

// The layouts were drawn at 72 logical dpi, where a point is one logical pixel. Taking the designed point
// size as pixels keeps every text inside its box whatever the screen's dpi.
void useDesignedSizeAsPixels(std::initializer_list<QWidget *> widgets);

// A picture of the artwork as an icon; the padlocks come ready-drawn at their buttons' size.
QIcon icon(const QString &resource);
// The application's icon: the one the application object already holds, if any; otherwise made of the
// icon sizes drawn ready, with no full-size copy.
QIcon appIcon();
// The application's icon as drawn ready at that size (16, 22, 24, 32, 48, 64, 128); null at any other.
QImage appIconPicture(int size);

// The picture fitted into a box with its proportions kept, for a screen of the pixel ratio: drawn ready at
// that size where the artwork has it, otherwise scaled down from the PNG (on dense screens from its
// "-dense" version, drawn at over twice the largest box).
QPixmap picture(const QString &resource, QSize box, qreal ratio);
// The picture for the label's box on the label's screen.
void showPicture(QLabel *label, const QString &resource);

void centreOnScreen(QWidget &window);

} // namespace windowlook

} // namespace brimora::ui
