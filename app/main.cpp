#include "Application.h"
#include "Startup.h"

#include "AddressFamilies.h"
#include "DesktopBuses.h"
#include "NameCheck.h"
#include "SettingsLocation.h"

#include <cstdio>

#include <unistd.h>

using namespace std::chrono_literals;

int main(int argc, char *argv[]) {
    // Read before any thread of ours or the toolkit's could change the environment.
    const brimora::NameServerSetup nameServers = brimora::NameServerSetup::fromEnvironment();
    brimora::FamilyPlanner planner = brimora::familyPlannerFromEnvironment();
    // Settled before the toolkit starts any thread, and before the first window, whose menu bar may look on
    // the session bus for a global menu. Never destroyed: Qt's bus connections it holds go with the process.
    static brimora::DesktopBuses *const buses =
        new brimora::DesktopBuses(brimora::DesktopBuses::addressesFromEnvironment(), 500ms);
    int status = 0;
    {
        brimora::ui::Application app(argc, argv);
        brimora::setStartPath(QString::fromLocal8Bit(argv[0]));
        status = brimora::app::runClient(
            *buses, nameServers.off ? std::nullopt : std::optional<brimora::NameServerSetup>(nameServers),
            std::move(planner));
    }
    // Qt's bus thread, still making a connection, would hold the end of the program until it is cut; there
    // is nothing left to save.
    if (brimora::DesktopBuses::connecting()) {
        std::fflush(nullptr);
        ::_exit(status);
    }
    return status;
}
