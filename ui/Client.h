#pragma once

#include "Notifier.h"
#include "UpdateCycle.h"

#include <QEvent>
#include <QTimer>
#include <QWidget>

#include <memory>

class QTemporaryFile;

namespace brimora {
class NetworkWake;
}

namespace Ui {
class TProgramm;
}

namespace brimora::ui {

// The main window: the address, the update result, the menu and the two timers. The logic behind them is
// the update cycle; the window runs it from its handlers. The other windows are reached through signals.
class TProgramm : public QWidget, public brimora::UpdateWindow {
    Q_OBJECT
public:
    explicit TProgramm(QWidget *parent = nullptr);
    ~TProgramm() override;

    brimora::UpdateCycle &cycle() { return m_cycle; }

    void setAddressText(const QString &text) override;
    void setResultText(const QString &text) override;
    void setUpdateTimerPeriod(quint32 ms) override;
    void stopMinimiseTimer() override;
    void startMinimiseTimer() override;
    void showSetupModal() override;
    void hideSetup() override;
    void showWindow() override;
    void closeWindow() override;

    // Showing a hidden window runs the start-up decision; showing a visible one brings it to the front.
    void setVisible(bool visible) override;

    // From now on a network change or a wake-up brings the next tick forward; a second call changes nothing.
    void watchNetwork();

Q_SIGNALS:
    // The setup window, modally (returns once it has closed), without blocking, or hidden; the about window.
    void setupModalRequested();
    void setupRequested();
    void setupHideRequested();
    void aboutRequested();

protected:
    bool event(QEvent *event) override;
    void closeEvent(QCloseEvent *event) override;

private:
    void FormShow();
    void MinimierungstimerTimer();
    void UpdateTimerTimer();
    void earlyTick();
    void UpdateErzwingenMenueClick();
    void BeendenMenueClick();
    void EinstellungenMenueClick();
    void InfoMenueClick();
    void restoreFromNotification();
    void whenIdle(void (TProgramm::*handler)());

    std::unique_ptr<Ui::TProgramm> m_ui;
    QTimer Minimierungstimer;
    QTimer UpdateTimer;
    // The system's name for its notification component, kept like every other control name.
    brimora::Notifier Win10Info;

    brimora::UpdateCycle m_cycle{*this, &Win10Info};
    // The notification service reads the icon from a file, not from the compiled-in resources.
    std::unique_ptr<QTemporaryFile> m_iconFile;
    bool m_placed = false;
    brimora::NetworkWake *m_wake = nullptr; // a child, made once the loop runs
};

} // namespace brimora::ui
