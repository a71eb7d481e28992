#pragma once

#include "Settings.h"

#include <QString>
#include <QStringList>

#include <optional>

namespace brimora {

class UpdateCycle;

// What the setup flow needs of the setup window.
class SetupView {
public:
    virtual ~SetupView() = default;
    // Fills the fields with what the reader found; a field it did not reach keeps its text.
    virtual void showSettings(const SetupWindowSettings &read) = 0;
    virtual QString enteredUser() const = 0;
    virtual QString enteredPassword() const = 0;
    // The setup as the controls hold it; nothing when no host name is selected.
    virtual std::optional<SetupToSave> enteredSetup() const = 0;
    // After a login: the account's host names, none selected, with the rows for saving.
    virtual void showHostNames(const QStringList &hosts) = 0;
    virtual void showLockedLayout() = 0;
    virtual void showError(const QString &message) = 0; // returns once the user has dismissed it
    virtual void closeWindow() = 0;
};

// The setup window's logic: its flag, the login and the save that hands over to the main window.
class SetupFlow {
public:
    SetupFlow(SetupView &view, UpdateCycle &mainWindow);

    void ReadEinstellungen();
    void FormShow();
    void FormClose();
    void LoginBClick();
    void SpeichernClick(); // lets failures of the write and of the main window's update out

    // "Ja" once a setup has been saved; this window's own copy.
    QString SettingsFlag;

private:
    SetupView &m_view;
    UpdateCycle &m_main;
};

} // namespace brimora
