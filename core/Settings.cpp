/*
 * Moves the saved setup between the settings file and the two windows. Both readers go through
 * IniStore in a fixed order and swallow failures, so a caller gets the fields read up to that
 * point, while the writer lets failures out. The password is stored through Verschluesseln and
 * read back through Entschluesseln, so the two must stay a matching pair.
 */
#include "Settings.h"

#include "Failure.h"
#include "IniStore.h"
#include "Scrambler.h"
#include "SettingsLocation.h"

namespace brimora {

namespace {
// 5 minutes give 300000 ms. From 71583 minutes on the product passes 32 bits and wraps: 4294980000
// becomes 12704.
quint32 timerPeriodFor(qint32 minutes) {
    // The low 32 bits of the product, without signed overflow.
    return quint32(qint64(minutes) * 60000);
}
} // namespace

MainWindowSettings readMainWindowSettings(const QString &path) {
    MainWindowSettings result;
    // A reader that meets a failure keeps what it has and says nothing.
    try {
        if (!settingsFileExists(path))
            return result;
        const IniStore store(path);
        // The order matters: a throw while reading or decoding the password leaves host, period
        // and flag unset, though the user is already filled.
        result.AccountUser = store.readString(SettingsSection, QStringLiteral("Benutzername"), QString());
        result.AccountPassword =
            Entschluesseln(store.readString(SettingsSection, QStringLiteral("Passwort"), QString()));
        result.UpdateHost = store.readString(SettingsSection, QStringLiteral("Hostname"), QString());
        result.timerPeriodMs = timerPeriodFor(store.readInteger(SettingsSection, QStringLiteral("UpdateIntervall"), 1));
        result.SettingsFlag = store.readString(SettingsSection, QStringLiteral("Einstellungen"), QString());
    } catch (...) {
    }
    return result;
}

SetupWindowSettings readSetupWindowSettings(const QString &path) {
    SetupWindowSettings result;
    try {
        if (!settingsFileExists(path))
            return result;
        const IniStore store(path);
        result.benutzername = store.readString(SettingsSection, QStringLiteral("Benutzername"), QString());
        result.passwort = Entschluesseln(store.readString(SettingsSection, QStringLiteral("Passwort"), QString()));
        result.hostname = store.readString(SettingsSection, QStringLiteral("Hostname"), QString());
        // The interval is handed over as text, the form in which writeSetup() later takes it back
        // and parses it.
        result.updateintervall =
            QString::number(store.readInteger(SettingsSection, QStringLiteral("UpdateIntervall"), 1));
        // Empty, like the main window's: a file without a saved setup must not lock the setup window.
        result.settingsFlag = store.readString(SettingsSection, QStringLiteral("Einstellungen"), QString());
    } catch (...) {
    }
    return result;
}

void writeSetup(const QString &path, const SetupToSave &setup) {
    IniStore store(path);
    store.writeString(SettingsSection, QStringLiteral("Benutzername"), setup.benutzername);
    store.writeString(SettingsSection, QStringLiteral("Passwort"), Verschluesseln(setup.passwort));
    store.writeString(SettingsSection, QStringLiteral("Hostname"), setup.hostname);
    store.writeString(SettingsSection, QStringLiteral("Einstellungen"), QStringLiteral("Ja"));
    // The interval is checked before commit(), so a text that is no integer throws with the file
    // left as it was.
    const std::optional<qint32> interval = IniStore::parseInteger(setup.updateintervall);
    if (!interval)
        throw Failure(QStringLiteral("„%1“ ist keine gültige ganze Zahl.").arg(setup.updateintervall));
    store.writeInteger(SettingsSection, QStringLiteral("UpdateIntervall"), *interval);
    store.commit();
}

} // namespace brimora
