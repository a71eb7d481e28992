#pragma once

#include "Notifier.h"

#include <QTimer>
#include <QWidget>

#include <memory>

class QTemporaryFile;

namespace brimora {
class NetworkWake;
class UpdateCycle;
} // namespace brimora

namespace Ui {
class TProgramm;
}

namespace brimora::ui {

// The main window: the address, the update result, the menu and the minimise timer. It shows what the
// update cycle tells and hands the user's choices to it; the other windows are reached through signals.
class MainWindow : public QWidget {
    Q_OBJECT
public:
    explicit MainWindow(brimora::UpdateCycle &cycle, QWidget *parent = nullptr);
    ~MainWindow() override;

    // Showing a visible window brings it to the front.
    void setVisible(bool visible) override;

    // The menu's actions in the order a status icon's menu lists them: "Update erzwingen", "Einstellungen",
    // "Info", "Verlauf", "Beenden".
    QList<QAction *> statusMenuActions() const;

    // Shows the window, restored if minimised, in front of the others.
    void bringToFront();

    // From now on a network change or a wake-up brings the next tick forward; a second call changes nothing.
    void watchNetwork();

Q_SIGNALS:
    // The setup window, modally (first run), without blocking ("Einstellungen"), or hidden; the about window.
    void setupModalRequested();
    void setupRequested();
    void setupHideRequested();
    void aboutRequested();
    void historyRequested();

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    void followCycle();
    void minimiseAfterStart();

    brimora::UpdateCycle &m_cycle;
    std::unique_ptr<Ui::TProgramm> m_ui;
    QTimer m_minimiseTimer;
    brimora::Notifier m_notifier;
    // The notification service reads the icon from a file, not from the compiled-in resources.
    std::unique_ptr<QTemporaryFile> m_iconFile;
    bool m_placed = false;
    brimora::NetworkWake *m_wake = nullptr; // a child, made once the loop runs
};

} // namespace brimora::ui
