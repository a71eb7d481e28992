#pragma once

#include "UpdateStatus.h"

#include <QIcon>
#include <QMenu>
#include <QObject>
#include <QTimer>

#include <map>
#include <memory>
#include <optional>

class QSystemTrayIcon;

namespace brimora::ui {

class MainWindow;

// The status's plain tooltip as the tray shows it: HTML over XEmbed, and over D-Bus with <, > and & as
// entities, since many hosts read the item's tooltip as markup.
QString trayToolTip(const QString &plain, bool statusNotifier);

// The status icon in the desktop's tray: the state as icon and tooltip, a click brings the main window to the
// front, and its menu holds the main window's own actions. A tray is wanted once the main window has first been
// painted, so start-up never waits for it; the icon shows once a tray is found, and where the desktop has none
// there is no icon and nothing is said.
class TrayIcon : public QObject {
    Q_OBJECT
public:
    TrayIcon(const brimora::UpdateStatus &status, MainWindow &main, QObject *parent = nullptr);
    ~TrayIcon() override;

    bool isShown() const { return m_icon != nullptr; }

    // Shows the icon in the tray that was found; a second call changes nothing.
    void showInTray(bool statusNotifier);

Q_SIGNALS:
    // Time to look for a tray: the main window has been painted a moment ago.
    void trayWanted();
    void shown();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void followStatus();
    void showStatus();

    const brimora::UpdateStatus &m_status;
    MainWindow &m_main;
    QMenu m_menu;
    std::unique_ptr<QSystemTrayIcon> m_icon;
    // The tray shows tooltips as rich text over XEmbed and, with many hosts, as markup over D-Bus.
    bool m_statusNotifier = false;
    std::optional<brimora::UpdateStatus::State> m_shownState;
    QTimer m_showWaiting;
    QString m_shownToolTip;
    std::map<brimora::UpdateStatus::State, QIcon> m_icons;
};

} // namespace brimora::ui
