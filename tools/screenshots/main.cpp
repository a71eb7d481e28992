#include "AboutWindow.h"
#include "DarkPalette.h"
#include "Application.h"
#include "MainWindow.h"
#include "SetupShots.h"

#include "SettingsLocation.h"
#include "UpdateCycle.h"

#include <QDir>
#include <QLabel>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdio>

using namespace brimora::ui;

namespace {

bool save(QWidget &window, const QString &path) {
    window.show();
    QCoreApplication::processEvents();
    const bool saved = window.grab().save(path);
    std::fprintf(saved ? stdout : stderr, "%s %s\n", saved ? "wrote" : "could not write", qPrintable(path));
    window.hide();
    return saved;
}

} // namespace

// brimora-screenshots [folder [variant]]: variant "dark" draws in a dark palette; any other names the
// files only (say "200" under QT_SCALE_FACTOR=2).
int main(int argc, char *argv[]) {
    Application app(argc, argv);
    const QString folder = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("docs");
    const QString variant = argc > 2 ? QString::fromLocal8Bit(argv[2]) : QString();
    const QString suffix = variant.isEmpty() ? QString() : QLatin1Char('-') + variant;
    if (variant == QLatin1String("dark"))
        QApplication::setPalette(darkPalette());
    if (!QDir().mkpath(folder))
        return 1;

    // No settings file: nothing the cycle might do reads a setup or sends a request; it is never started.
    QTemporaryDir empty;
    brimora::setStartPath(empty.filePath(QStringLiteral("Brimora")));

    brimora::UpdateCycle cycle;
    MainWindow main(cycle);
    // The texts alone, without the notice an update's result brings; the window stays as shown.
    main.findChild<QLabel *>(QStringLiteral("IPAdresseL"))->setText(QStringLiteral("203.0.113.7"));
    main.findChild<QLabel *>(QStringLiteral("InfoL"))->setText(QStringLiteral("IP-Update erfolgreich"));
    main.findChild<QTimer *>(QStringLiteral("Minimierungstimer"))->stop();
    AboutWindow about;

    bool saved = save(main, folder + QStringLiteral("/main-window%1.png").arg(suffix));
    saved = save(about, folder + QStringLiteral("/about-window%1.png").arg(suffix)) && saved;
    saved = saveSetupScreenshots(folder, suffix) && saved;
    return saved ? 0 : 1;
}
