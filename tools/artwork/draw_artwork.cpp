// Draws the product's pictures into the folder given on the command line and, when a second folder is given,
// the application icon in the sizes of the desktop's icon theme into that one, for the Debian package.
// With --pixels <folder>, it draws the pictures at the sizes the windows show them instead, as bare
// premultiplied RGBA bytes that the client compiles in and shows without decoding anything.
#include "Emblem.h"
#include "Logo.h"
#include "Padlock.h"

#include <QDir>
#include <QFile>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QImage>

#include <cstdio>
#include <cstring>

namespace {

bool save(const QImage &image, const QDir &dir, const QString &name) {
    const QString path = dir.filePath(name);
    if (!image.save(path, "PNG")) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
        return false;
    }
    std::printf("%s %dx%d\n", qPrintable(path), image.width(), image.height());
    return true;
}

// Bare bytes, row after row, byte order R G B A whatever the machine's.
bool savePixels(const QImage &image, const QDir &dir, const QString &stem) {
    const QImage pixels = image.convertToFormat(QImage::Format_RGBA8888_Premultiplied);
    const QString path =
        dir.filePath(QStringLiteral("%1-%2x%3.rgba").arg(stem).arg(pixels.width()).arg(pixels.height()));
    QFile file(path);
    bool ok = file.open(QIODevice::WriteOnly);
    for (int y = 0; ok && y < pixels.height(); ++y)
        ok = file.write(reinterpret_cast<const char *>(pixels.constScanLine(y)), qint64(pixels.width()) * 4) ==
             qint64(pixels.width()) * 4;
    if (!ok) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
        return false;
    }
    std::printf("%s\n", qPrintable(path));
    return true;
}

// The sizes the windows show: the logo fitted into the main window's and the setup window's label, the
// emblem in the about window, the padlocks on their buttons, the window icon at the usual icon sizes.
bool drawPixels(const QDir &out) {
    bool ok = savePixels(artwork::renderLogo(230, 81), out, "logo");
    ok = savePixels(artwork::renderLogo(275, 97), out, "logo") && ok;
    ok = savePixels(artwork::renderEmblem(64), out, "logo-512") && ok;
    ok = savePixels(artwork::renderPadlock(40, false), out, "padlock-closed") && ok;
    ok = savePixels(artwork::renderPadlock(40, true), out, "padlock-open") && ok;
    for (int size : {16, 22, 24, 32, 48, 64, 128})
        ok = savePixels(artwork::renderAppIcon(size), out, "app-icon") && ok;
    return ok;
}

} // namespace

int main(int argc, char **argv) {
    QGuiApplication app(argc, argv);
    const bool pixels = argc == 3 && std::strcmp(argv[1], "--pixels") == 0;
    if (argc != 2 && argc != 3) {
        std::fprintf(stderr, "usage: draw_artwork <output folder> [<icon folder>] | --pixels <folder>\n");
        return 2;
    }
    // Loaded by file so the wordmark does not depend on what fontconfig picks.
    for (const char *file : {"DejaVuSans.ttf", "DejaVuSans-Bold.ttf"}) {
        const QString path = QStringLiteral("/usr/share/fonts/truetype/dejavu/") + QLatin1String(file);
        if (QFontDatabase::addApplicationFont(path) < 0) {
            std::fprintf(stderr, "cannot load %s\n", qPrintable(path));
            return 1;
        }
    }
    if (pixels)
        return drawPixels(QDir(QString::fromLocal8Bit(argv[2]))) ? 0 : 1;
    const QDir out(QString::fromLocal8Bit(argv[1]));
    bool ok = save(artwork::renderLogo(250, 88), out, "logo.png");
    ok = save(artwork::renderEmblem(512), out, "logo-512.png") && ok;
    ok = save(artwork::renderAppIcon(256), out, "app-icon.png") && ok;
    ok = save(artwork::renderPadlock(40, false), out, "padlock-closed.png") && ok;
    ok = save(artwork::renderPadlock(40, true), out, "padlock-open.png") && ok;
    // For dense screens, larger than twice the largest box a window shows them in, so that 125 to 200 %
    // scale down, never up; the logo below the size Qt scales on threads.
    ok = save(artwork::renderLogo(600, 211), out, "logo-dense.png") && ok;
    ok = save(artwork::renderPadlock(80, false), out, "padlock-closed-dense.png") && ok;
    ok = save(artwork::renderPadlock(80, true), out, "padlock-open-dense.png") && ok;
    if (argc == 3) {
        // Drawn at each size rather than scaled, so the small ones stay crisp. The 256-pixel one is app-icon.png.
        const QDir icons(QString::fromLocal8Bit(argv[2]));
        for (int size : {16, 32, 48, 64, 128})
            ok = save(artwork::renderAppIcon(size), icons, QStringLiteral("brimora-client-%1.png").arg(size)) && ok;
    }
    return ok ? 0 : 1;
}
