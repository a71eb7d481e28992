#pragma once

#include <QString>
#include <Qt>

#include <initializer_list>

class QIcon;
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

// A picture of the artwork as an icon.
QIcon icon(const QString &resource);
// The application's icon: the one the application object already holds, if any. A QIcon made from the
// file decodes it at once, so every window making its own would hold another full-size copy.
QIcon appIcon();

// The picture scaled into the label's box with its proportions kept, sharp on dense screens.
void showPicture(QLabel *label, const QString &resource);

void centreOnScreen(QWidget &window);

} // namespace windowlook

} // namespace brimora::ui
