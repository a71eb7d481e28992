#include "Application.h"
#include "Client.h"
#include "Info.h"
#include "SetupShots.h"

#include "SettingsLocation.h"

#include <QDir>
#include <QTemporaryDir>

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

int main(int argc, char *argv[]) {
    Application app(argc, argv);
    const QString folder = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("docs");
    if (!QDir().mkpath(folder))
        return 1;

    // No settings file: showing the main window opens nothing and sends no request.
    QTemporaryDir empty;
    brimora::setStartPath(empty.filePath(QStringLiteral("Brimora")));

    TProgramm programm;
    programm.setAddressText(QStringLiteral("203.0.113.7"));
    programm.setResultText(QStringLiteral("IP-Update erfolgreich"));
    TAbout about;

    bool saved = save(programm, folder + QStringLiteral("/main-window.png"));
    saved = save(about, folder + QStringLiteral("/about-window.png")) && saved;
    saved = saveSetupScreenshots(folder) && saved;
    return saved ? 0 : 1;
}
