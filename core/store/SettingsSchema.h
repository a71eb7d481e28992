#pragma once

#include <QString>

// The one section of Settings.cfg, its keys and the flag of a saved setup.
namespace brimora::settings {

inline const QString Section = QStringLiteral("Brimora");

inline const QString UserKey = QStringLiteral("Benutzername");
inline const QString PasswordKey = QStringLiteral("Passwort"); // scrambled; empty: in the keyring
inline const QString HostKey = QStringLiteral("Hostname");
inline const QString SavedKey = QStringLiteral("Einstellungen");
inline const QString IntervalKey = QStringLiteral("UpdateIntervall"); // minutes
inline const QString ServiceKey = QStringLiteral("Dienstadresse");

// The value of SavedKey, and of each window's SettingsFlag, once a setup has been saved.
inline const QString SavedFlag = QStringLiteral("Ja");

} // namespace brimora::settings
