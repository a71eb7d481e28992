#pragma once

#include <QTimer>
#include <QWidget>

#include <memory>

namespace brimora {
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
    // "Info", "Verlauf", "Beim Anmelden starten", "Beenden".
    QList<QAction *> statusMenuActions() const;

    // Shows the window, restored if minimised, in front of the others; broughtToFront() follows.
    void bringToFront();

    // Whether "Beim Anmelden starten" is checked: the autostart entry as it is.
    void showAutostart(bool on);

Q_SIGNALS:
    // The setup window, modally (first run), without blocking ("Einstellungen"), or hidden; the about window.
    void setupModalRequested();
    void setupRequested();
    void setupHideRequested();
    void aboutRequested();
    void historyRequested();
    // bringToFront() has shown the window: an open setup window comes in front of it.
    void broughtToFront();
    // The user switched "Beim Anmelden starten".
    void autostartRequested(bool on);

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    void followCycle();
    void minimiseAfterStart();

    brimora::UpdateCycle &m_cycle;
    std::unique_ptr<Ui::TProgramm> m_ui;
    QTimer m_minimiseTimer;
    bool m_placed = false;
};

} // namespace brimora::ui
