#include "WindowLook.h"

#include "PicturesFile.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QFile>
#include <QGuiApplication>
#include <QIcon>
#include <QImage>
#include <QLabel>
#include <QPixmap>
#include <QResource>
#include <QScopeGuard>
#include <QScreen>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// Q_INIT_RESOURCE declares its function where it stands, so it must stand outside any namespace.
static void initArtwork() {
    Q_INIT_RESOURCE(brimora_artwork);
    Q_INIT_RESOURCE(brimora_pixels);
}

namespace brimora::ui {

namespace windowlook {

void loadArtwork() {
    static const bool loaded = (initArtwork(), true);
    Q_UNUSED(loaded);
}

// Why the file cannot be taken, as the words after its name; empty when it can. Read whole into memory
// and checked there against the size and SHA-256 of this build's file: Qt's reader trusts the file's index,
// so a damaged one would send it outside the file, and a file mapped instead could still be truncated or
// rewritten in place (a rebuild does that) under a running program. Only files of the expected size are
// read; opened without blocking, so that a pipe in its place is refused rather than waited on.
static QString readPictures(const QString &file, std::unique_ptr<uchar[]> &bytes) {
    const int fd = ::open(QFile::encodeName(file).constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
        if (errno == ENOENT)
            return QStringLiteral("fehlt");
        return errno == EACCES ? QStringLiteral("darf nicht gelesen werden")
                               : QStringLiteral("lässt sich nicht öffnen");
    }
    const auto closing = qScopeGuard([fd] { ::close(fd); });
    struct stat status {};
    if (::fstat(fd, &status) != 0)
        return QStringLiteral("lässt sich nicht lesen");
    if (!S_ISREG(status.st_mode))
        return QStringLiteral("ist keine gewöhnliche Datei");
    const qint64 size = picturesfile::expectedSize;
    if (status.st_size != size)
        return QStringLiteral("ist beschädigt oder stammt von einer anderen Version des Programms (%L1 statt %L2 "
                              "Bytes groß)")
            .arg(qint64(status.st_size))
            .arg(size);
    auto read = std::make_unique_for_overwrite<uchar[]>(size_t(size));
    qint64 done = 0;
    while (done < size) {
        const ssize_t got = ::read(fd, read.get() + done, size_t(size - done));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return QStringLiteral("lässt sich nicht lesen");
        done += got;
    }
    const QByteArray digest = QCryptographicHash::hash(QByteArrayView(read.get(), size), QCryptographicHash::Sha256);
    if (std::memcmp(digest.constData(), picturesfile::expectedSha256, sizeof picturesfile::expectedSha256) != 0)
        return QStringLiteral("ist beschädigt oder stammt von einer anderen Version des Programms");
    bytes = std::move(read);
    return {};
}

// The pictures that are not compiled in: those of the setup and about windows and of dense screens. Read
// when first needed; a client that never shows them never reads the file.
static void loadOtherPictures() {
    static const bool loaded = [] {
        loadArtwork();
        // Programs that show the windows themselves (tests, tools) have them compiled in.
        if (QFile::exists(QStringLiteral(":/images/logo.png")))
            return true;
        const QString file = QCoreApplication::applicationDirPath() + QStringLiteral("/Brimora.rcc");
        std::unique_ptr<uchar[]> bytes;
        QString problem = readPictures(file, bytes);
        if (problem.isEmpty() && QResource::registerResource(bytes.get())) {
            // Kept for the whole run, where a leak checker sees them: the pictures shown point into them.
            static const uchar *const kept = bytes.release();
            Q_UNUSED(kept);
            return true;
        }
        if (problem.isEmpty())
            problem = QStringLiteral("ist beschädigt");
        QString message = QStringLiteral("Die Bilder der Fenster fehlen: „%1“ %2. Die Fenster zeigen sich ohne sie. "
                                         "Bitte installieren Sie Brimora-Client erneut.")
                              .arg(file, problem);
        // A control character of the folder's name must not act on the terminal.
        for (QChar &character : message) {
            if (character.category() == QChar::Other_Control)
                character = u'?';
        }
        std::fputs(qPrintable(message + u'\n'), stderr);
        return false;
    }();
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

// A picture drawn at exactly this size by tools/artwork (--pixels), or a null image. Its bytes stay in the
// program's data: the image only points at them, and nothing is decoded.
static QImage readyPixels(const QString &resource, QSize size) {
    loadArtwork();
    QString name = resource.section(QLatin1Char('/'), -1);
    name.chop(4); // ".png"
    const QString path = QStringLiteral(":/pixels/%1-%2x%3.rgba").arg(name).arg(size.width()).arg(size.height());
    if (!QFile::exists(path))
        loadOtherPictures();
    const QResource pixels(path);
    if (!pixels.isValid() || pixels.compressionAlgorithm() != QResource::NoCompression ||
        pixels.size() != qint64(size.width()) * size.height() * 4)
        return {};
    return QImage(pixels.data(), size.width(), size.height(), size.width() * 4, QImage::Format_RGBA8888_Premultiplied);
}

// A pixmap on the drawn bytes themselves. Converted to the screen's format, each would be copied to the heap
// for the whole run; drawn as they are, they cost nothing but a little time when painted.
static QPixmap readyPixmap(const QImage &ready) {
    return QPixmap::fromImage(ready, Qt::NoFormatConversion);
}

// The larger drawing for dense screens, where there is one.
static QString denseVersion(const QString &resource) {
    QString dense = resource;
    dense.replace(QLatin1String(".png"), QLatin1String("-dense.png"));
    return QFile::exists(dense) ? dense : resource;
}

QIcon icon(const QString &resource) {
    // The padlocks: drawn at the size their buttons show, and twice that for dense screens.
    if (const QImage ready = readyPixels(resource, QSize(40, 40)); !ready.isNull()) {
        QIcon drawn(readyPixmap(ready));
        // Read only where a screen is dense: reading a picture file loads every image plugin.
        if (qApp->devicePixelRatio() > 1.0)
            drawn.addPixmap(QPixmap(denseVersion(resource)));
        return drawn;
    }
    loadOtherPictures();
    return QIcon(resource);
}

QImage appIconPicture(int size) {
    return readyPixels(QStringLiteral(":/images/app-icon.png"), QSize(size, size));
}

QIcon appIcon() {
    const QIcon held = QGuiApplication::windowIcon();
    if (!held.isNull())
        return held;
    // The sizes a desktop asks for, each drawn at its size; no full-size picture is decoded or kept.
    QIcon made;
    for (int size : {16, 32, 48, 64, 128}) {
        const QImage ready = readyPixels(QStringLiteral(":/images/app-icon.png"), QSize(size, size));
        if (!ready.isNull())
            made.addPixmap(readyPixmap(ready));
    }
    return made.isNull() ? QIcon(QStringLiteral(":/images/app-icon.png")) : made;
}

// Qt converts and smooth-scales a picture of 2^17 pixels or more on pool threads, which start for this
// one picture and then linger idle for half a minute. Below that size it works on the calling thread.
static constexpr qsizetype ThreadedPixels = qsizetype(1) << 17;

// Each 2 x 2 block averaged into one premultiplied pixel: the same area average the smooth scaler takes.
static QImage halved(const QImage &image) {
    const bool straight = image.format() == QImage::Format_ARGB32;
    QImage half(image.width() / 2, image.height() / 2, QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < half.height(); ++y) {
        const auto *top = reinterpret_cast<const QRgb *>(image.constScanLine(2 * y));
        const auto *bottom = reinterpret_cast<const QRgb *>(image.constScanLine(2 * y + 1));
        auto *out = reinterpret_cast<QRgb *>(half.scanLine(y));
        for (int x = 0; x < half.width(); ++x) {
            QRgb block[4] = {top[2 * x], top[2 * x + 1], bottom[2 * x], bottom[2 * x + 1]};
            // Two channels at a time, each in 16 bits, where four of them add up without overflow.
            quint32 redBlue = 0x00020002;
            quint32 alphaGreen = 0x00020002;
            for (QRgb &pixel : block) {
                if (straight)
                    pixel = qPremultiply(pixel);
                redBlue += pixel & 0x00ff00ff;
                alphaGreen += (pixel >> 8) & 0x00ff00ff;
            }
            out[x] = ((redBlue >> 2) & 0x00ff00ff) | (((alphaGreen >> 2) & 0x00ff00ff) << 8);
        }
    }
    return half;
}

// The sizes of the pictures in images/, known without reading them.
static QSize sourceSize(const QString &resource) {
    if (resource.endsWith(QLatin1String("/logo.png")))
        return {250, 88};
    if (resource.endsWith(QLatin1String("/logo-512.png")))
        return {512, 512};
    return {};
}

QPixmap picture(const QString &resource, QSize box, qreal ratio) {
    loadArtwork();
    // On an ordinary screen the picture drawn at the fitted size shows as it is; dense screens scale.
    if (ratio == 1.0 && sourceSize(resource).isValid()) {
        const QImage ready = readyPixels(resource, sourceSize(resource).scaled(box, Qt::KeepAspectRatio));
        if (!ready.isNull())
            return readyPixmap(ready);
    }
    // Scaled as an image: a pixmap loaded from a file would stay in the pixmap cache at full size.
    loadOtherPictures();
    QImage image(ratio == 1.0 ? resource : denseVersion(resource));
    // Without the pictures file there is nothing to scale; the window shows without it, as said once.
    if (image.isNull())
        return {};
    const QSize pixels = box * ratio;
    while (qsizetype(image.width()) * image.height() >= ThreadedPixels && image.width() / 2 >= pixels.width() &&
           image.height() / 2 >= pixels.height() &&
           (image.format() == QImage::Format_ARGB32 || image.format() == QImage::Format_ARGB32_Premultiplied))
        image = halved(image);
    QPixmap scaled = QPixmap::fromImage(image.scaled(pixels, Qt::KeepAspectRatio, Qt::SmoothTransformation));
    scaled.setDevicePixelRatio(ratio);
    return scaled;
}

void showPicture(QLabel *label, const QString &resource) {
    label->setPixmap(picture(resource, label->size(), label->devicePixelRatioF()));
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

} // namespace brimora::ui
