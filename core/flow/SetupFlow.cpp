#include "SetupFlow.h"

#include "SettingsLocation.h"
#include "UpdateCycle.h"

namespace brimora {

namespace {
const QString ChooseHost = QStringLiteral("Bitte wählen Sie einen Hostnamen aus.");
const QString LoginFailed = QStringLiteral("Es ist ein Fehler aufgetreten");
} // namespace

SetupFlow::SetupFlow(SetupView &view, UpdateCycle &cycle, QObject *parent)
    : QObject(parent), m_view(view), m_cycle(cycle) {
    connect(&m_cycle, &UpdateCycle::hostsFound, this,
            [this](const QStringList &hosts) { m_view.showHostNames(hosts); });
    connect(&m_cycle, &UpdateCycle::loginFailed, this,
            [this](const QString &message, const QString &details) { m_view.showError(message, details); });
    connect(&m_cycle, &UpdateCycle::setupWritten, this, [this] {
        m_settingsFlag = settings::SavedFlag;
        readSettings();
    });
    connect(&m_cycle, &UpdateCycle::saveFinished, this, [this] { m_view.closeWindow(); });
}

void SetupFlow::readSettings() {
    const SetupWindowSettings read = readSetupWindowSettings(settingsFilePath());
    m_view.showSettings(read);
    if (read.settingsFlag)
        m_settingsFlag = *read.settingsFlag;
}

void SetupFlow::windowShown() {
    readSettings();
    if (m_settingsFlag == settings::SavedFlag)
        m_view.showLockedLayout();
}

void SetupFlow::windowClosed() {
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
    m_cycle.save(*setup);
}

} // namespace brimora
