#include "UpdateCycle.h"

#include "Notifier.h"
#include "ServiceRequests.h"
#include "Settings.h"
#include "SettingsLocation.h"

namespace brimora {

namespace {
const QString UpdateOk = QStringLiteral("OK");
const QString NoConnection = QStringLiteral("Keine Verbindung möglich!");
const QString UpdateSucceeded = QStringLiteral("IP-Update erfolgreich");
const QString UpdateFailed = QStringLiteral("IP-Update fehlgeschlagen");
} // namespace

UpdateCycle::UpdateCycle(UpdateWindow &window, Notifier *notifier) : m_window(window), m_notifier(notifier) {}

void UpdateCycle::ReadEinstellungen() {
    // The reader stops at its first failure; whatever it did not reach keeps its previous value.
    const MainWindowSettings read = readMainWindowSettings(settingsFilePath());
    if (read.user)
        AccountUser = *read.user;
    if (read.password)
        AccountPassword = *read.password;
    if (read.host)
        UpdateHost = *read.host;
    if (read.timerPeriodMs)
        m_window.setUpdateTimerPeriod(*read.timerPeriodMs);
    if (read.settingsFlag)
        SettingsFlag = *read.settingsFlag;
}

bool UpdateCycle::queryAddress() {
    CurrentIP.clear();
    try {
        const QString address = service::addressQuery();
        CurrentIP = address;
        m_window.setAddressText(address);
        return true;
    } catch (const service::Cancelled &) {
        throw; // the program is ending: nothing may change any more
    } catch (...) {
        // An unreachable service is not worth a box, but a stale address would mislead.
        m_window.setAddressText(NoConnection);
        return false;
    }
}

void UpdateCycle::GetIP() {
    queryAddress();
}

void UpdateCycle::UpdateIP() {
    // A failed request leaves here before anything is shown; the caller's report takes it.
    UpdateResult = service::updateRequest(AccountUser, AccountPassword, UpdateHost);
    GetIP();
    const QString resultText = UpdateResult == UpdateOk ? UpdateSucceeded : UpdateFailed;
    m_window.setResultText(resultText);
    if (m_notifier)
        m_notifier->presentTwice(resultText);
}

bool UpdateCycle::setupSaved() const {
    return SettingsFlag == settings::SavedFlag;
}

void UpdateCycle::recordAddressIfUpdated() {
    // Only a confirmed update settles the address; otherwise the next tick tries again.
    if (UpdateResult == UpdateOk)
        LastIP = CurrentIP;
}

void UpdateCycle::FormShow() {
    ReadEinstellungen();
    if (!setupSaved()) {
        m_window.stopMinimiseTimer();
        m_window.showSetupModal();
        return;
    }
    UpdateIP();
    recordAddressIfUpdated();
    m_window.hideSetup();
}

void UpdateCycle::UpdateTimerTimer() {
    tick();
}

void UpdateCycle::earlyTick() {
    tick();
}

void UpdateCycle::tick() {
    // No credentials yet, or a request of ours still waiting: nothing to do on this tick.
    if (!setupSaved() || service::requestUnderway())
        return;
    if (!queryAddress() || CurrentIP == LastIP)
        return;
    ReadEinstellungen();
    UpdateIP();
    recordAddressIfUpdated();
}

void UpdateCycle::UpdateErzwingenMenueClick() {
    ReadEinstellungen();
    GetIP();
    UpdateIP();
}

} // namespace brimora
