/*
 * Carries the setup window's actions to the update cycle and shows the cycle's answers in the
 * window. Each read of the settings file refreshes the fields, the flag and the password hint, and
 * for a saved setup with an empty password also starts the prefill. Login and save hand over to
 * the cycle; their outcome comes back through the signals connected in the constructor. The
 * prefill and the save share state, so that a save clicked while the keyring is still being asked
 * runs once it answers.
 */
#include "SetupFlow.h"

#include "SettingsLocation.h"
#include "UpdateCycle.h"

#include <QPointer>

namespace brimora {

namespace {
const QString ChooseHost = QStringLiteral("Bitte wählen Sie einen Hostnamen aus.");
const QString LoginFailed = QStringLiteral("Es ist ein Fehler aufgetreten");
const QString NotSavedWithoutPassword =
    QStringLiteral("Die Einstellungen wurden nicht gespeichert: das Passwort fehlt");
const QString TypePassword = QStringLiteral("Bitte das Passwort des Kontos eingeben (bei geschlossenem Schloss "
                                            "dieses zuerst öffnen) und erneut speichern.");
const QString NotInKeyring =
    QStringLiteral("Der Schlüsselbund der Sitzung enthält kein Passwort für diese Einstellungen und diesen Benutzer.");
const QString KeyringRefused = QStringLiteral("Der Schlüsselbund der Sitzung hat das Passwort nicht herausgegeben.");

// Choices of passwordHint(): the first four are for a saved setup, the last two for one not saved
// yet or whose password the reader did not reach.
const QString InKeyring = QStringLiteral("Das Passwort liegt im Schlüsselbund der Sitzung.");
const QString InFile = QStringLiteral("Das Passwort liegt verschleiert (nicht verschlüsselt) in Settings.cfg.");
const QString InFileUntilSaved =
    QStringLiteral("Das Passwort liegt verschleiert (nicht verschlüsselt) in Settings.cfg. Beim nächsten Speichern "
                   "kommt es in den Schlüsselbund der Sitzung, wenn dieser antwortet.");
const QString NowhereWithoutKeyring =
    QStringLiteral("Settings.cfg enthält kein Passwort, und kein Schlüsselbund der Sitzung ist verbunden. Beim "
                   "Speichern kommt das Passwort verschleiert (nicht verschlüsselt) in Settings.cfg.");
const QString KeyringWhenSaved =
    QStringLiteral("Beim Speichern kommt das Passwort in den Schlüsselbund der Sitzung; antwortet dieser nicht, "
                   "verschleiert (nicht verschlüsselt) in Settings.cfg.");
const QString FileWhenSaved =
    QStringLiteral("Beim Speichern kommt das Passwort verschleiert (nicht verschlüsselt) in Settings.cfg.");
} // namespace

SetupFlow::SetupFlow(SetupView &view, UpdateCycle &cycle, QObject *parent)
    : QObject(parent), m_view(view), m_cycle(cycle) {
    connect(&m_cycle, &UpdateCycle::hostsFound, this,
            [this](const QStringList &hosts) { m_view.showHostNames(hosts); });
    connect(&m_cycle, &UpdateCycle::loginFailed, this,
            [this](const QString &message, const QString &details) { m_view.showError(message, details); });
    connect(&m_cycle, &UpdateCycle::setupWritten, this, [this] {
        // Set before the read, which may not reach the flag: the hint and the prefill depend on
        // it. The cycle has kept the password by now, so the prefill can take it from memory.
        m_settingsFlag = settings::SavedFlag;
        readSettings();
    });
    // Comes only after the updates that follow the write; when an IPv4 request among them fails,
    // the step ends without it and the window is not closed from here.
    connect(&m_cycle, &UpdateCycle::saveFinished, this, [this] { m_view.closeWindow(); });
}

void SetupFlow::readSettings() {
    const SetupWindowSettings read = readSetupWindowSettings(settingsFilePath());
    m_view.showSettings(read);
    // Before the hint and the prefill, which both go by the flag; a read that did not reach it
    // keeps the earlier one.
    if (read.settingsFlag)
        m_settingsFlag = *read.settingsFlag;
    m_view.showPasswordHint(passwordHint(read));
    if (m_settingsFlag == settings::SavedFlag && read.user && read.password && read.password->isEmpty())
        prefillPassword(*read.user);
}

QString SetupFlow::passwordHint(const SetupWindowSettings &read) const {
    const bool keyring = m_cycle.secretStore() != nullptr;
    if (m_settingsFlag != settings::SavedFlag || !read.password)
        return keyring ? KeyringWhenSaved : FileWhenSaved;
    if (!read.password->isEmpty())
        return keyring ? InFileUntilSaved : InFile;
    return keyring ? InKeyring : NowhereWithoutKeyring;
}

void SetupFlow::prefillPassword(const QString &user) {
    // Outdates a lookup still under way: its answer finds another number here and is dropped, so a
    // slow reply for an earlier user cannot fill the field.
    const quint64 call = ++m_prefillCall;
    m_prefillPending = false;
    m_prefillFailure.clear();
    const auto fill = [this](const QString &password) {
        // What the user typed meanwhile stands.
        if (m_view.enteredPassword().isEmpty()) {
            // Only the password is set, so the view leaves the text of the other fields alone.
            SetupWindowSettings shown;
            shown.password = password;
            m_view.showSettings(shown);
        }
    };
    const QString kept = m_cycle.keptPassword(user);
    if (!kept.isEmpty())
        return fill(kept);
    SecretStore *secrets = m_cycle.secretStore();
    if (!secrets)
        return;
    m_prefillPending = true;
    secrets->lookup(UpdateCycle::secretKey(user),
                    [self = QPointer<SetupFlow>(this), call, fill](SecretStore::Result result, const QString &password,
                                                                   const QString &reason) {
                        if (!self || call != self->m_prefillCall)
                            return;
                        // Cleared before the save below, which would otherwise see a prefill still
                        // pending and wait for an answer that has already come.
                        self->m_prefillPending = false;
                        if (result == SecretStore::Result::Done && !password.isEmpty())
                            fill(password);
                        else if (result == SecretStore::Result::Unavailable)
                            self->m_prefillFailure = reason.isEmpty() ? KeyringRefused : reason;
                        else
                            self->m_prefillFailure = NotInKeyring;
                        // After a failed lookup too: save() then finds the field still empty and
                        // shows the reason just noted, or saves what the user typed meanwhile.
                        if (self->m_saveWhenPrefilled) {
                            self->m_saveWhenPrefilled = false;
                            self->save();
                        }
                    });
}

void SetupFlow::windowShown() {
    readSettings();
    if (m_settingsFlag != settings::SavedFlag)
        return;
    // Without its password the saved setup is of no use: the login comes within reach to store it anew.
    if (m_cycle.isPasswordMissing())
        m_view.showUnlockedLayout();
    else
        m_view.showLockedLayout();
}

void SetupFlow::windowClosed() {
    // After a save the flag is already set when closeWindow() is called, since the cycle emits
    // setupWritten before saveFinished.
    if (m_settingsFlag != settings::SavedFlag)
        Q_EMIT endRequested();
}

void SetupFlow::login() {
    // A settings file that cannot be read may name another service than the default: none is asked until
    // the file is put right.
    const SetupWindowSettings read = readSetupWindowSettings(settingsFilePath());
    if (read.refusal) {
        m_view.showError(LoginFailed, *read.refusal);
        return;
    }
    // Taken as typed: the service decides what an empty or padded name means.
    m_cycle.login(m_view.enteredUser(), m_view.enteredPassword());
}

void SetupFlow::save() {
    const std::optional<SetupToSave> setup = m_view.enteredSetup();
    if (!setup) {
        m_view.showError(ChooseHost);
        return;
    }
    if (setup->password.isEmpty()) {
        // Never saved without a password: the keyring's may still be on its way into the field.
        if (m_prefillPending) {
            m_saveWhenPrefilled = true;
            return;
        }
        m_view.showError(NotSavedWithoutPassword,
                         m_prefillFailure.isEmpty() ? TypePassword : m_prefillFailure + u'\n' + TypePassword);
        return;
    }
    m_cycle.save(*setup);
}

} // namespace brimora
