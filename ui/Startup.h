#pragma once

#include <functional>
#include <memory>

namespace brimora::ui {

class Application;
class TAbout;
class TProgramm;
class TSetupForm;

// The program's three windows, created in this order; they live until the program ends.
struct BrimoraWindows {
    std::unique_ptr<TProgramm> Programm;
    std::unique_ptr<TSetupForm> SetupForm;
    std::unique_ptr<TAbout> About;
    BrimoraWindows();
    BrimoraWindows(BrimoraWindows &&) noexcept;
    BrimoraWindows &operator=(BrimoraWindows &&) noexcept;
    ~BrimoraWindows();
};

using WindowFactory = std::function<BrimoraWindows()>;

// Creates the windows in order and introduces the main window to the others.
BrimoraWindows createBrimoraWindows();

// Creates the windows, shows the main window and runs the event loop; returns the exit status. A failure
// while the windows are created is written to standard error and gives status 1.
int runBrimora(Application &app, const WindowFactory &factory = createBrimoraWindows);
// The part after the windows exist: shows the main window and runs the event loop until the program ends.
int runWindows(Application &app, BrimoraWindows &windows);

} // namespace brimora::ui
