#include "Application.h"
#include "Startup.h"

#include "DesktopBuses.h"
#include "SettingsLocation.h"

using namespace std::chrono_literals;

int main(int argc, char *argv[]) {
    // The buses are tried while the toolkit starts, and settled before the first window, whose menu bar may
    // look on the session bus for a global menu.
    brimora::DesktopBuses &buses = brimora::DesktopBuses::process();
    brimora::ui::Application app(argc, argv);
    brimora::setStartPath(QString::fromLocal8Bit(argv[0]));
    buses.settleSession(500ms);
    return brimora::ui::runClient(buses);
}
