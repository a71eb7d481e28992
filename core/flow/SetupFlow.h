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
    // A saved setup whose password is missing: the login within reach, as on a first run.
    virtual void showUnlockedLayout() = 0;
    // Where the password is kept, or will be once saved: plain text for the password field's hint.
    virtual void showPasswordHint(const QString &hint) = 0;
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
    // Refused with a box when the password field is empty; while the keyring's password is still on its
    // way into it, the save waits for it.
    void save();
    // The keyring has not yet answered for the password field.
    bool isPrefillPending() const { return m_prefillPending; }

    // "Ja" once a setup has been saved; this window's own copy.
    const QString &settingsFlag() const { return m_settingsFlag; }

Q_SIGNALS:
    // Closed without a saved setup: the program ends.
    void endRequested();

private:
    QString passwordHint(const SetupWindowSettings &read) const;
    // Fills the empty password field of a saved setup whose file holds none: from the cycle's memory, else
    // from the keyring, a moment later.
    void prefillPassword(const QString &user);

    SetupView &m_view;
    UpdateCycle &m_cycle;
    QString m_settingsFlag;
    bool m_prefillPending = false;
    // Only the latest lookup fills the field.
    quint64 m_prefillCall = 0;
    // Why the keyring gave no password, for the box of a save without one.
    QString m_prefillFailure;
    bool m_saveWhenPrefilled = false;
};

} // namespace brimora
