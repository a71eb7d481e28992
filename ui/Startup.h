#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <utility>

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

// A window made when it is first needed: a start with a saved setup shows neither the setup nor the about
// window, and their controls and pictures would otherwise take time before the first paint and memory for
// the whole run. Both are dialogs of the main window, which must outlive them.
template <typename Window> class LazyWindow {
public:
    explicit LazyWindow(std::function<std::unique_ptr<Window>()> make) : m_make(std::move(make)) {}

    // Made on the first call.
    Window &window() {
        if (!m_window)
            m_window = m_make();
        return *m_window;
    }
    // Null until window() has made it.
    Window *made() const { return m_window.get(); }

private:
    std::function<std::unique_ptr<Window>()> m_make;
    std::unique_ptr<Window> m_window;
};

// The update cycle and the program's three windows, created in this order; they live until the program
// ends. The windows follow the cycle; the gate holds input back while it asks the service.
struct BrimoraWindows {
    std::unique_ptr<brimora::UpdateCycle> cycle;
    std::unique_ptr<InputGate> gate;
    std::unique_ptr<MainWindow> main;
    std::unique_ptr<LazyWindow<SetupWindow>> setup;
    std::unique_ptr<LazyWindow<AboutWindow>> about;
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
