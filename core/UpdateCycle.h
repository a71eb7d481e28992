#pragma once

#include <QString>

namespace brimora {

class Notifier;

// What the update cycle needs of the main window.
class UpdateWindow {
public:
    virtual ~UpdateWindow() = default;
    virtual void setAddressText(const QString &text) = 0; // IPAdresseL
    virtual void setResultText(const QString &text) = 0;  // InfoL
    virtual void setUpdateTimerPeriod(quint32 ms) = 0;
    virtual void stopMinimiseTimer() = 0;
    virtual void startMinimiseTimer() = 0;
    virtual void showSetupModal() = 0; // returns when the setup window has closed
    virtual void hideSetup() = 0;
    virtual void showWindow() = 0;
    virtual void closeWindow() = 0; // ends the program
};

// The main window's logic: the module state and the operations of the update cycle.
class UpdateCycle {
public:
    UpdateCycle(UpdateWindow &window, Notifier *notifier);

    void ReadEinstellungen();
    void GetIP();
    void UpdateIP(); // lets the update request's failure out
    void FormShow();
    void UpdateTimerTimer();
    // A tick outside the update timer's rhythm, after a network change or a wake-up; the timer runs on.
    void earlyTick();
    void UpdateErzwingenMenueClick();

    UpdateWindow &window() { return m_window; }

    QString CurrentIP;
    QString LastIP;
    QString UpdateResult;
    QString AccountUser;
    QString AccountPassword;
    QString UpdateHost;
    QString SettingsFlag;

private:
    bool setupSaved() const;
    void tick();
    bool queryAddress(); // GetIP, telling whether the query succeeded
    void recordAddressIfUpdated();

    UpdateWindow &m_window;
    Notifier *m_notifier;
};

} // namespace brimora
