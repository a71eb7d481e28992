#include "Application.h"
#include "Startup.h"

#include "SettingsLocation.h"

int main(int argc, char *argv[]) {
    Application app(argc, argv);
    brimora::setStartPath(QString::fromLocal8Bit(argv[0]));
    return runBrimora(app);
}
