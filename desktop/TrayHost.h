#pragma once

#include <QDBusConnection>
#include <QObject>

#include <optional>

namespace brimora {

class DesktopBuses;

// Whether the desktop shows a tray: a StatusNotifier host behind the watcher on the session bus, or an
// XEmbed tray owning its selection on X11. Asked without blocking: the toolkit's own check is a blocking call
// that would also settle on XEmbed for the run. Where there is none yet, a host that comes later (a panel
// starting after the client at login) is waited for.
class TrayHost : public QObject {
    Q_OBJECT
public:
    explicit TrayHost(DesktopBuses &buses, QObject *parent = nullptr);

    // Starts looking; only a window system has a tray, the offscreen and minimal platforms never do.
    void look();
    // The tray is in use: signs of a host that comes later are no longer followed.
    void stopWaiting();

Q_SIGNALS:
    // A tray is there, over D-Bus (StatusNotifier) or XEmbed; told again should a host come while waiting.
    void found(bool statusNotifier);

private Q_SLOTS:
    // Target of the D-Bus signal subscriptions, hence a slot.
    void statusNotifierHostMayHaveCome();

private:
    void askWatcher(const QDBusConnection &bus);
    void noStatusNotifierHost();
    void waitForStatusNotifierHost();

    DesktopBuses &m_buses;
    std::optional<QDBusConnection> m_bus;
    bool m_waiting = false;
    bool m_done = false;
};

} // namespace brimora
