#pragma once

#include "UpdateStatus.h"

#include <QDBusConnection>
#include <QIcon>
#include <QMenu>
#include <QObject>
#include <QTimer>

#include <map>
#include <memory>
#include <optional>

class QSystemTrayIcon;

namespace brimora {
class DesktopBuses;
} // namespace brimora

namespace brimora::ui {

class MainWindow;

// The status icon in the desktop's tray: the state as icon and tooltip, a click brings the main window to the
// front, and its menu holds the main window's own actions. Made once the main window has first been painted,
// so start-up never waits for it; where the desktop has no tray there is no icon and nothing is said.
class TrayIcon : public QObject {
    Q_OBJECT
public:
    TrayIcon(const brimora::UpdateStatus &status, MainWindow &main, brimora::DesktopBuses &buses,
             QObject *parent = nullptr);
    ~TrayIcon() override;

    bool isShown() const { return m_icon != nullptr; }

Q_SIGNALS:
    void shown();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private Q_SLOTS:
    // The panel may start after the client at login: its tray host comes later.
    void statusNotifierHostMayHaveCome();

private:
    void lookForTray();
    void askWatcher(const QDBusConnection &bus);
    void noStatusNotifierHost();
    void waitForStatusNotifierHost();
    void showIcon(bool statusNotifier);
    void followStatus();
    void showStatus();

    const brimora::UpdateStatus &m_status;
    MainWindow &m_main;
    brimora::DesktopBuses &m_buses;
    QMenu m_menu;
    std::unique_ptr<QSystemTrayIcon> m_icon;
    std::optional<QDBusConnection> m_bus;
    bool m_waiting = false;
    // The tray shows tooltips as rich text over XEmbed and as plain text over D-Bus.
    bool m_statusNotifier = false;
    std::optional<brimora::UpdateStatus::State> m_shownState;
    QTimer m_showWaiting;
    QString m_shownToolTip;
    std::map<brimora::UpdateStatus::State, QIcon> m_icons;
};

} // namespace brimora::ui
