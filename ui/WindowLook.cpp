#include "WindowLook.h"

#include <QGuiApplication>
#include <QIcon>
#include <QImage>
#include <QLabel>
#include <QPixmap>
#include <QScreen>

static void initArtwork() {
    Q_INIT_RESOURCE(brimora_artwork);
}

namespace windowlook {

void loadArtwork() {
    static const bool loaded = (initArtwork(), true);
    Q_UNUSED(loaded);
}

Qt::WindowFlags closeAndMinimiseOnly(Qt::WindowType type) {
    return type | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
           Qt::WindowCloseButtonHint;
}

void useDesignedSizeAsPixels(std::initializer_list<QWidget *> widgets) {
    for (QWidget *widget : widgets) {
        QFont font = widget->font();
        if (font.pointSize() <= 0)
            continue;
        font.setPixelSize(font.pointSize());
        widget->setFont(font);
    }
}

QIcon icon(const QString &resource) {
    loadArtwork();
    return QIcon(resource);
}

QIcon appIcon() {
    const QIcon held = QGuiApplication::windowIcon();
    return held.isNull() ? icon(QStringLiteral(":/images/app-icon.png")) : held;
}

void showPicture(QLabel *label, const QString &resource) {
    loadArtwork();
    const qreal ratio = label->devicePixelRatioF();
    // Scaled as an image: a pixmap loaded from a file would stay in the pixmap cache at full size.
    QImage image(resource);
    // Premultiplied in place, or the smooth scaler would make a premultiplied copy of the whole picture.
    if (image.format() == QImage::Format_ARGB32)
        image.convertTo(QImage::Format_ARGB32_Premultiplied);
    QPixmap picture =
        QPixmap::fromImage(image.scaled(label->size() * ratio, Qt::KeepAspectRatio, Qt::SmoothTransformation));
    picture.setDevicePixelRatio(ratio);
    label->setPixmap(picture);
}

void centreOnScreen(QWidget &window) {
    const QScreen *screen = window.screen() ? window.screen() : QGuiApplication::primaryScreen();
    if (!screen)
        return;
    // A created window knows its frame, so the whole window, frame included, comes out centred.
    window.winId();
    QRect frame = window.frameGeometry();
    frame.moveCenter(screen->availableGeometry().center());
    window.move(frame.topLeft());
}

} // namespace windowlook
