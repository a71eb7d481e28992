/*
 * Drives the setup window: it loads the saved setup, logs in to fetch the host names, then saves
 * the choice and starts the main window's update. SettingsFlag decides both the layout on show and
 * whether closing the window ends the program.
 */
#include "SetupFlow.h"

#include "ServiceRequests.h"
#include "SettingsLocation.h"
#include "UpdateCycle.h"

namespace brimora {

namespace {
const QString NoHostsFound = QStringLiteral("Es wurden keine Hostnamen gefunden");
const QString LoginFailed = QStringLiteral("Es ist ein Fehler aufgetreten");
const QString ChooseHost = QStringLiteral("Bitte wählen Sie einen Hostnamen aus.");
} // namespace

SetupFlow::SetupFlow(SetupView &view, UpdateCycle &mainWindow) : m_view(view), m_main(mainWindow) {}

void SetupFlow::ReadEinstellungen() {
    const SetupWindowSettings read = readSetupWindowSettings(settingsFilePath());
    m_view.showSettings(read);
    // When the reader stopped before the flag, the earlier value stays.
    if (read.settingsFlag)
        SettingsFlag = *read.settingsFlag;
}

void SetupFlow::FormShow() {
    ReadEinstellungen();
    if (SettingsFlag == settings::SavedFlag)
        m_view.showLockedLayout();
}

void SetupFlow::FormClose() {
    if (SettingsFlag != settings::SavedFlag)
        m_main.window().closeWindow();
}

void SetupFlow::LoginBClick() {
    // The box is shown after the try block, so a failure in showError() is not reported as a
    // failed login.
    QString message;
    try {
        // Taken as typed: the service decides what an empty or padded name means.
        const std::optional<QStringList> hosts =
            service::hostNamesOf(service::loginRequest(m_view.enteredUser(), m_view.enteredPassword()));
        if (hosts)
            m_view.showHostNames(*hosts);
        else
            message = NoHostsFound;
    } catch (const service::Cancelled &) {
        throw; // the program is ending: no box
    } catch (...) {
        message = LoginFailed;
    }
    if (!message.isEmpty())
        m_view.showError(message);
}

void SetupFlow::SpeichernClick() {
    const std::optional<SetupToSave> setup = m_view.enteredSetup();
    if (!setup) {
        m_view.showError(ChooseHost);
        return;
    }
    // Each failure stops the steps after it; the file is written whole or not at all.
    writeSetup(settingsFilePath(), *setup);
    // Set right after the write: if a later step throws, closing the window no longer ends the
    // program.
    SettingsFlag = settings::SavedFlag;
    ReadEinstellungen();
    // UpdateIP() sends the main window's own copies, so they are reread first.
    m_main.ReadEinstellungen();
    m_main.UpdateIP();
    m_main.window().startMinimiseTimer();
    m_main.window().showWindow();
    m_main.GetIP();
    m_main.UpdateIP();
    m_view.closeWindow();
}

} // namespace brimora
