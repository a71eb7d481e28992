#pragma once

#include "Clock.h"
#include "FileStamp.h"
#include "SettingsSchema.h"

#include <QString>

#include <chrono>
#include <optional>

namespace brimora {

// The update interval the setup window offers, in minutes; the readers hold a file's to it as well.
constexpr qint32 MinIntervalMinutes = 1;
constexpr qint32 MaxIntervalMinutes = 60;

// What the update cycle's reader took from the file, once for each of its steps. A field is empty (nullopt) when the
// reader stopped before it (no file, or a failure): the caller keeps its previous value for that field.
struct MainWindowSettings {
    std::optional<QString> user;
    std::optional<QString> password; // unscrambled
    std::optional<QString> host;
    std::optional<quint32> timerPeriodMs; // UpdateIntervall × 60000, 0 or 1 to 60 minutes
    std::optional<QString> settingsFlag;
    // The Dienstadresse, or the build's default when there is no file or it names none. Empty when the file
    // exists but was refused: it may name another service, so no service is to be asked.
    QString serviceAddress;
    // Why the file was not read, where the user has to hear of it: it exists but is too large, cannot be
    // read or is not valid text. The other fields are then empty.
    std::optional<QString> refusal;
};
// Never throws.
MainWindowSettings readMainWindowSettings(const QString &path);

// readMainWindowSettings() for the update cycle's steps, which read the file once a minute: it is read again
// only when its FileStamp differs from the last read's, or that read found no file, did not get to the end or
// met a file that had not settled. A refused file keeps the service address of the last read that was not
// refused, the one the file named then, so that a setup already running goes on asking that service alone.
class MainWindowSettingsReader {
public:
    explicit MainWindowSettingsReader(std::chrono::milliseconds settleTime = std::chrono::seconds(3),
                                      const Clock &clock = Clock::system())
        : m_settleTime(settleTime), m_clock(clock) {}
    // Never throws.
    MainWindowSettings read(const QString &path);

private:
    std::chrono::milliseconds m_settleTime;
    const Clock &m_clock;
    QString m_path;
    std::optional<FileStamp> m_stamp; // of the last read, while it may be trusted
    MainWindowSettings m_last;
    // The service address of the last read that was not refused.
    std::optional<QString> m_lastServiceAddress;
};

// What the setup window's reader took from the file, in the same manner.
struct SetupWindowSettings {
    std::optional<QString> user;
    std::optional<QString> password;     // unscrambled
    std::optional<QString> host;         // empty text: no entry
    std::optional<QString> interval;     // minutes, decimal text
    std::optional<QString> settingsFlag; // empty default, like the main window's
    // As the main window's: why an existing file was refused; the fields are then empty.
    std::optional<QString> refusal;
};
// Never throws.
SetupWindowSettings readSetupWindowSettings(const QString &path);

// The values the setup window saves, as its controls hold them.
struct SetupToSave {
    QString user;
    QString password; // clear text; scrambled on the way to the file
    QString host;
    QString interval; // text of the interval field
};
// Where the saved password is kept: scrambled in the file, or in the desktop's keyring, which leaves the
// file's Passwort empty.
enum class PasswordPlace { File, Keyring };
// The user name as the file gives it back once saved: the reader drops blanks and control characters at
// both ends. The keyring's item is named with it, so that the next start finds it.
QString userAsSaved(const QString &typed);
// The writing half of the save. Throws Failure with a German message; nothing reaches the disk
// unless every step succeeded.
void writeSetup(const QString &path, const SetupToSave &setup, PasswordPlace place = PasswordPlace::File);

} // namespace brimora
