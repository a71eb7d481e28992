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

// Qt converts and smooth-scales a picture of 2^17 pixels or more on pool threads, which start for this
// one picture and then linger idle for half a minute. Below that size it works on the calling thread.
static constexpr qsizetype threadedPixels = qsizetype(1) << 17;

// In place: the smooth scaler would otherwise make a premultiplied copy of the whole picture.
static void premultiply(QImage &image) {
    if (image.format() != QImage::Format_ARGB32)
        return;
    for (int y = 0; y < image.height(); ++y) {
        auto *line = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x)
            line[x] = qPremultiply(line[x]);
    }
    image.reinterpretAsFormat(QImage::Format_ARGB32_Premultiplied);
}

// Each 2 x 2 block averaged into one pixel: the same area average the smooth scaler takes.
static QImage halved(const QImage &image) {
    QImage half(image.width() / 2, image.height() / 2, image.format());
    for (int y = 0; y < half.height(); ++y) {
        const auto *top = reinterpret_cast<const QRgb *>(image.constScanLine(2 * y));
        const auto *bottom = reinterpret_cast<const QRgb *>(image.constScanLine(2 * y + 1));
        auto *out = reinterpret_cast<QRgb *>(half.scanLine(y));
        for (int x = 0; x < half.width(); ++x) {
            const QRgb a = top[2 * x], b = top[2 * x + 1], c = bottom[2 * x], d = bottom[2 * x + 1];
            auto mean = [](int p, int q, int r, int s) {
                return (p + q + r + s + 2) / 4;
            };
            out[x] =
                qRgba(mean(qRed(a), qRed(b), qRed(c), qRed(d)), mean(qGreen(a), qGreen(b), qGreen(c), qGreen(d)),
                      mean(qBlue(a), qBlue(b), qBlue(c), qBlue(d)), mean(qAlpha(a), qAlpha(b), qAlpha(c), qAlpha(d)));
        }
    }
    return half;
}

void showPicture(QLabel *label, const QString &resource) {
    loadArtwork();
    const qreal ratio = label->devicePixelRatioF();
    // Scaled as an image: a pixmap loaded from a file would stay in the pixmap cache at full size.
    QImage image(resource);
    premultiply(image);
    const QSize box = label->size() * ratio;
    while (qsizetype(image.width()) * image.height() >= threadedPixels && image.width() / 2 >= box.width() &&
           image.height() / 2 >= box.height() && image.format() == QImage::Format_ARGB32_Premultiplied)
        image = halved(image);
    QPixmap picture = QPixmap::fromImage(image.scaled(box, Qt::KeepAspectRatio, Qt::SmoothTransformation));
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
