#pragma once

#include <QRect>
#include <QTimer>
#include <QWidget>

#include <memory>

namespace brimora {
class UpdateCycle;
struct FamilyPlan;
} // namespace brimora

class QLabel;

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
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    // The rows as drawn without an IPv6 line, which the window returns to when the line goes.
    struct Designed {
        QSize window;
        QRect caption, address, result;
        QString captionText, addressName, addressDescription;
    };

    void followCycle();
    void minimiseAfterStart();
    void planFamilies(const brimora::FamilyPlan &plan);
    // The layout with or without the IPv6 line under the IPv4 one.
    void arrange(bool withIpv6);
    void showAddress(QLabel *label, const QString &text);
    // The whole text shown in the label, shortened in the middle where the window is too narrow for it.
    void fitAddress(QLabel *label, const QString &whole);
    // Copies the whole address where the label shows it shortened, and offers the menu to copy it; false
    // where the label does what it does with the event itself.
    bool copyWhole(QLabel *label, QEvent *event);

    brimora::UpdateCycle &m_cycle;
    std::unique_ptr<Ui::TProgramm> m_ui;
    QTimer m_minimiseTimer;
    Designed m_designed;
    // Where the IPv6 requests come from, for the IPv6 address's tooltip.
    QString m_ipv6Source;
    bool m_placed = false;
};

} // namespace brimora::ui
