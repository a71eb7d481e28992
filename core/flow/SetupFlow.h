#pragma once

#include "Settings.h"

#include <QObject>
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
    // Opens a box with the message; returns at once.
    // The message, and under it the details: what happened and what to do; empty when there is nothing to add.
    virtual void showError(const QString &message, const QString &details = QString()) = 0;
    virtual void closeWindow() = 0;
};

// The setup window's logic: its flag, and the login and the save, which the update cycle runs.
class SetupFlow : public QObject {
    Q_OBJECT
public:
    SetupFlow(SetupView &view, UpdateCycle &cycle, QObject *parent = nullptr);

    void readSettings();
    void windowShown();
    void windowClosed();
    // Asks the service for the account's host names; refused with a box while the settings file is.
    void login();
    void save();

    // "Ja" once a setup has been saved; this window's own copy.
    const QString &settingsFlag() const { return m_settingsFlag; }

Q_SIGNALS:
    // Closed without a saved setup: the program ends.
    void endRequested();

private:
    SetupView &m_view;
    UpdateCycle &m_cycle;
    QString m_settingsFlag;
};

} // namespace brimora
