#include "Application.h"
#include "Startup.h"

#include "SettingsLocation.h"

int main(int argc, char *argv[]) {
    brimora::ui::Application app(argc, argv);
    brimora::setStartPath(QString::fromLocal8Bit(argv[0]));
    std::optional<brimora::ui::BrimoraWindows> windows = brimora::ui::makeWindows();
    if (!windows)
        return 1;
    brimora::ui::startWindows(*windows);
    return app.exec();
}
