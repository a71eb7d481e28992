#include "Application.h"
#include "Startup.h"

#include "SettingsLocation.h"

int main(int argc, char *argv[]) {
    brimora::ui::Application app(argc, argv);
    brimora::setStartPath(QString::fromLocal8Bit(argv[0]));
    return brimora::ui::runBrimora(app);
}
