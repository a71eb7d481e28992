#pragma once

#include "Notifier.h"
#include "UpdateCycle.h"

#include <QEvent>
#include <QTimer>
#include <QWidget>

#include <memory>

class QAction;
class QLabel;
class QMenu;
class QMenuBar;
class QTemporaryFile;
class TAbout;
class TSetupForm;

// The main window: the address, the update result, the menu and the two timers. The logic behind them is
// the update cycle; the window runs it from its handlers.
class TProgramm : public QWidget, public brimora::UpdateWindow {
    Q_OBJECT
public:
    explicit TProgramm(QWidget *parent = nullptr);
    ~TProgramm() override;

    // The windows created after this one, which the start-up and the menu open.
    void setOtherWindows(TSetupForm *setup, TAbout *about);

    // The setup window drives these after a save; their failures are left to the caller.
    void ReadEinstellungen();
    void UpdateIP();
    void GetIP();
    void startMinimiseTimer();

    brimora::UpdateCycle &cycle() { return m_cycle; }

    void setAddressText(const QString &text) override;
    void setResultText(const QString &text) override;
    void setUpdateTimerPeriod(quint32 ms) override;
    void stopMinimiseTimer() override;
    void showSetupModal() override;
    void hideSetup() override;

    // Showing a hidden window runs the start-up decision; showing a visible one brings it to the front.
    void setVisible(bool visible) override;

protected:
    bool event(QEvent *event) override;
    void closeEvent(QCloseEvent *event) override;

private:
    void FormShow();
    void MinimierungstimerTimer();
    void UpdateTimerTimer();
    void UpdateErzwingenMenueClick();
    void BeendenMenueClick();
    void EinstellungenMenueClick();
    void InfoMenueClick();
    void restoreFromNotification();
    void whenIdle(void (TProgramm::*handler)());

    QMenuBar *Menue = nullptr;
    QMenu *DateiMenue = nullptr;
    QAction *BeendenMenue = nullptr;
    QAction *UpdateErzwingenMenue = nullptr;
    QAction *EinstellungenMenue = nullptr;
    QAction *InfoMenue = nullptr;
    QLabel *IPL = nullptr;
    QLabel *IPAdresseL = nullptr;
    QTimer Minimierungstimer;
    QTimer UpdateTimer;
    brimora::Notifier Win10Info;
    QLabel *Logo = nullptr;
    QLabel *InfoL = nullptr;

    brimora::UpdateCycle m_cycle{*this, &Win10Info};
    // The notification service reads the icon from a file, not from the compiled-in resources.
    std::unique_ptr<QTemporaryFile> m_iconFile;
    TSetupForm *m_setup = nullptr;
    TAbout *m_about = nullptr;
    bool m_placed = false;
};
