#pragma once

#include "AddressFamilies.h"
#include "NameCheck.h"
#include "SecretStore.h"

#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <utility>

class QTemporaryFile;

namespace brimora {
class AddressEvents;
class Autostart;
class DesktopBuses;
class NameWatch;
class NetworkWake;
class Notifier;
class TerminationSignals;
class TrayHost;
class UpdateCycle;
class UpdateHistory;
class UpdateNotices;
class UpdateStatus;
namespace ui {
class AboutWindow;
class InputGate;
class MainWindow;
class SetupWindow;
class TrayIcon;
} // namespace ui
} // namespace brimora

namespace brimora::app {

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

// The running client: the update cycle, what follows it (status, history, windows, notices) and the desktop's
// adapters, made and connected here and nowhere else; they live until the program ends.
struct Client {
    std::unique_ptr<brimora::UpdateCycle> cycle;
    // Holds input back while the cycle asks the service.
    std::unique_ptr<ui::InputGate> gate;
    std::unique_ptr<ui::MainWindow> main;
    std::unique_ptr<LazyWindow<ui::SetupWindow>> setup;
    std::unique_ptr<LazyWindow<ui::AboutWindow>> about;
    // What the status icon shows and the history of updates, both gathered from the cycle.
    std::unique_ptr<brimora::UpdateStatus> status;
    // The "Verlauf" window is made when it is first asked for, and goes with the main window.
    std::unique_ptr<brimora::UpdateHistory> history;
    // Which results become desktop notices, and the notices; the notification service reads its icon from a
    // file.
    std::unique_ptr<brimora::UpdateNotices> notices;
    std::unique_ptr<brimora::Notifier> notifier;
    std::unique_ptr<QTemporaryFile> noticeIcon;
    // "Beim Anmelden starten", through the package's launcher.
    std::unique_ptr<brimora::Autostart> autostart;
    // Made by startClient().
    std::unique_ptr<brimora::TerminationSignals> endSignals;
    std::unique_ptr<brimora::TrayHost> trayHost;
    std::unique_ptr<ui::TrayIcon> tray;
    // Made once the event loop runs.
    std::unique_ptr<brimora::NetworkWake> wake;
    // The kernel's address and default-route changes, handed to the wake's settling and spacing.
    std::unique_ptr<brimora::AddressEvents> addressEvents;
    // The desktop's keyring, where the account's password is kept; null: the settings file alone. Its calls
    // are cancelled first when the client goes, and it goes after the cycle.
    std::unique_ptr<brimora::SecretStore> secrets;
    // The host name asked at its zone's own servers after updates; null when name checks are off.
    std::unique_ptr<brimora::NameCheck> nameCheck;
    std::unique_ptr<brimora::NameWatch> names;
    // The same for the IPv6 line's AAAA record: a checker of its own, since a check replaces a running one.
    std::unique_ptr<brimora::NameCheck> ipv6NameCheck;
    std::unique_ptr<brimora::NameWatch> ipv6Names;
    Client();
    Client(Client &&) noexcept;
    Client &operator=(Client &&) noexcept;
    ~Client();
};

using ClientFactory = std::function<Client()>;

// Makes the cycle, the windows and the adapters on the given buses in order and ties them together;
// "Beim Anmelden starten" runs the launcher given (none: it says how the entry is made instead). The
// password is kept in the secret store given (none: in the settings file). The host name is checked at its
// zone's servers as the setup says (none: never checked).
Client createClient(brimora::DesktopBuses &buses, const QString &launcher = QString(),
                    std::unique_ptr<brimora::SecretStore> secrets = nullptr,
                    const std::optional<brimora::NameServerSetup> &nameServers = std::nullopt,
                    brimora::FamilyPlanner planner = &brimora::kernelFamilyPlan);

// The client, or nothing when making it failed; the failure is then written to standard error.
std::optional<Client> makeClient(const ClientFactory &factory);
// Shows the main window and queues the start-up after its first show, the network watch once the loop has
// dealt with the first paint, and the status icon after that paint; the application's event loop runs the rest.
// Logout, kill or Ctrl-C end the program the way closing its windows does. From now on the client stays where
// it is: what the loop runs later finds it there.
void startClient(Client &client, brimora::DesktopBuses &buses);

// Runs the program: the client once no other client of the same settings file runs, else that one is raised
// and this one ends with 0; should it not answer, a box says so and this one ends with 1 once it is closed.
// Returns the event loop's exit status. Name checks ask where the setup says (none: never).
int runClient(brimora::DesktopBuses &buses, const std::optional<brimora::NameServerSetup> &nameServers,
              brimora::FamilyPlanner planner);

// What the box of a start that stepped back without the running client's answer says.
QString steppedBackMessage();
QString steppedBackDetails();

} // namespace brimora::app
