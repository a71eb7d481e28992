#pragma once

#include <functional>
#include <memory>
#include <optional>

namespace brimora {
class DesktopBuses;
class TerminationSignals;
class UpdateCycle;
class UpdateHistory;
class UpdateStatus;
} // namespace brimora

namespace brimora::ui {

class AboutWindow;
class InputGate;
class MainWindow;
class SetupWindow;
class TrayIcon;

// The setup window, made when it is first needed: a start with a saved setup never shows it, and its controls
// and pictures would take their memory for the whole run. A dialog of the main window, which must outlive it.
class LazySetupWindow {
public:
    LazySetupWindow(brimora::UpdateCycle &cycle, MainWindow &main);
    ~LazySetupWindow();
    LazySetupWindow(const LazySetupWindow &) = delete;
    LazySetupWindow &operator=(const LazySetupWindow &) = delete;

    // Made on the first call.
    SetupWindow &window();
    // Null until window() has made it.
    SetupWindow *made() const { return m_window.get(); }

private:
    brimora::UpdateCycle &m_cycle;
    MainWindow &m_main;
    std::unique_ptr<SetupWindow> m_window;
};

// The update cycle and the program's three windows, created in this order; they live until the program
// ends. The windows follow the cycle; the gate holds input back while it asks the service.
struct BrimoraWindows {
    std::unique_ptr<brimora::UpdateCycle> cycle;
    std::unique_ptr<InputGate> gate;
    std::unique_ptr<MainWindow> main;
    std::unique_ptr<LazySetupWindow> setup;
    std::unique_ptr<AboutWindow> about;
    // What the status icon shows and the history of updates, both gathered from the cycle.
    std::unique_ptr<brimora::UpdateStatus> status;
    // The "Verlauf" window is made when it is first asked for, and goes with the main window.
    std::unique_ptr<brimora::UpdateHistory> history;
    // Made by startWindows().
    std::unique_ptr<brimora::TerminationSignals> endSignals;
    std::unique_ptr<TrayIcon> tray;
    BrimoraWindows();
    BrimoraWindows(BrimoraWindows &&) noexcept;
    BrimoraWindows &operator=(BrimoraWindows &&) noexcept;
    ~BrimoraWindows();
};

using WindowFactory = std::function<BrimoraWindows()>;

// Creates the cycle and the windows in order and ties them together.
BrimoraWindows createBrimoraWindows();

// The windows, or nothing when creating them failed; the failure is then written to standard error.
std::optional<BrimoraWindows> makeWindows(const WindowFactory &factory = createBrimoraWindows);
// Shows the main window and queues the start-up after its first show, and the status icon after its first
// paint; the application's event loop runs the rest. Logout, kill or Ctrl-C end the program the way closing its windows
// does.
void startWindows(BrimoraWindows &windows);

// Runs the program: the windows once no other client of the same settings file runs, else that one is raised
// and this one ends with 0. Returns the event loop's exit status.
int runClient(brimora::DesktopBuses &buses);

} // namespace brimora::ui
