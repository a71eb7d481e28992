// Draws the product's pictures into the folder given on the command line and, when a second folder is given,
// the application icon in the sizes of the desktop's icon theme into that one, for the Debian package.
#include "Emblem.h"
#include "Logo.h"
#include "Padlock.h"

#include <QDir>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QImage>

#include <cstdio>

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

} // namespace

int main(int argc, char **argv) {
    QGuiApplication app(argc, argv);
    if (argc != 2 && argc != 3) {
        std::fprintf(stderr, "usage: draw_artwork <output folder> [<icon folder>]\n");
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
    const QDir out(QString::fromLocal8Bit(argv[1]));
    bool ok = save(artwork::renderLogo(250, 88), out, "logo.png");
    ok = save(artwork::renderEmblem(512), out, "logo-512.png") && ok;
    ok = save(artwork::renderAppIcon(256), out, "app-icon.png") && ok;
    ok = save(artwork::renderPadlock(40, false), out, "padlock-closed.png") && ok;
    ok = save(artwork::renderPadlock(40, true), out, "padlock-open.png") && ok;
    if (argc == 3) {
        // Drawn at each size rather than scaled, so the small ones stay crisp. The 256-pixel one is app-icon.png.
        const QDir icons(QString::fromLocal8Bit(argv[2]));
        for (int size : {16, 32, 48, 64, 128})
            ok = save(artwork::renderAppIcon(size), icons, QStringLiteral("brimora-client-%1.png").arg(size)) && ok;
    }
    return ok ? 0 : 1;
}
