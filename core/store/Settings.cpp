#include "Settings.h"

#include "Failure.h"
#include "IniStore.h"
#include "Scrambler.h"
#include "SettingsLocation.h"

#include <QFile>

#include <algorithm>
#include <optional>

namespace brimora {

namespace {
// 0 stops the timer. Any other number is held to the setup window's 1 to 60 minutes, so that no file makes
// the client ask the service more often than once a minute: a large one would otherwise overflow the
// milliseconds into a tick of a few.
quint32 timerPeriodFor(qint32 minutes) {
    if (minutes == 0)
        return 0;
    return quint32(std::clamp(minutes, MinIntervalMinutes, MaxIntervalMinutes)) * 60000;
}
} // namespace

MainWindowSettings readMainWindowSettings(const QString &path) {
    MainWindowSettings result;
    result.serviceAddress = QStringLiteral(BRIMORA_SERVICE_BASE);
    // A reader that meets a failure past the loading keeps what it has and says nothing.
    try {
        if (!settingsFileExists(path))
            return result;
        std::optional<IniStore> loaded;
        try {
            loaded.emplace(path);
        } catch (const Failure &refusal) {
            // Never the default instead: the file may name another service.
            result.serviceAddress.clear();
            result.refusal = refusal.message();
            return result;
        }
        const IniStore &store = *loaded;
        const QString serviceAddress = store.readString(settings::Section, settings::ServiceKey, QString());
        if (!serviceAddress.isEmpty())
            result.serviceAddress = serviceAddress;
        result.user = store.readString(settings::Section, settings::UserKey, QString());
        result.password = unscramble(store.readString(settings::Section, settings::PasswordKey, QString()));
        result.host = store.readString(settings::Section, settings::HostKey, QString());
        result.timerPeriodMs = timerPeriodFor(store.readInteger(settings::Section, settings::IntervalKey, 1));
        result.settingsFlag = store.readString(settings::Section, settings::SavedKey, QString());
    } catch (...) {
    }
    return result;
}

MainWindowSettings MainWindowSettingsReader::read(const QString &path) {
    // Followed through links, as the reader does; anything but a regular file is read as before.
    const std::optional<FileStamp> stamp = FileStamp::of(QFile::encodeName(path));
    if (stamp && m_stamp == stamp && path == m_path)
        return m_last;
    if (path != m_path)
        m_lastServiceAddress.reset();
    m_last = readMainWindowSettings(path);
    m_path = path;
    if (!m_last.refusal)
        m_lastServiceAddress = m_last.serviceAddress;
    else if (m_lastServiceAddress)
        m_last.serviceAddress = *m_lastServiceAddress;
    // Only a whole read of a file that has settled is kept.
    const bool keep = stamp && m_last.settingsFlag && stamp->settled(m_settleTime, m_clock.wall());
    m_stamp = keep ? stamp : std::nullopt;
    return m_last;
}

SetupWindowSettings readSetupWindowSettings(const QString &path) {
    SetupWindowSettings result;
    try {
        if (!settingsFileExists(path))
            return result;
        std::optional<IniStore> loaded;
        try {
            loaded.emplace(path);
        } catch (const Failure &refusal) {
            result.refusal = refusal.message();
            return result;
        }
        const IniStore &store = *loaded;
        result.user = store.readString(settings::Section, settings::UserKey, QString());
        result.password = unscramble(store.readString(settings::Section, settings::PasswordKey, QString()));
        result.host = store.readString(settings::Section, settings::HostKey, QString());
        result.interval = QString::number(store.readInteger(settings::Section, settings::IntervalKey, 1));
        // Empty, like the main window's: a file without a saved setup must not lock the setup window.
        result.settingsFlag = store.readString(settings::Section, settings::SavedKey, QString());
    } catch (...) {
    }
    return result;
}

QString userAsSaved(const QString &typed) {
    qsizetype begin = 0;
    qsizetype end = typed.size();
    while (begin < end && typed[begin].unicode() <= 32)
        ++begin;
    while (end > begin && typed[end - 1].unicode() <= 32)
        --end;
    return typed.sliced(begin, end - begin);
}

void writeSetup(const QString &path, const SetupToSave &setup, PasswordPlace place) {
    IniStore store(path);
    store.writeString(settings::Section, settings::UserKey, setup.user);
    // Written empty rather than left out: an older scrambled password must not outlive the move.
    store.writeString(settings::Section, settings::PasswordKey,
                      place == PasswordPlace::Keyring ? QString() : scramble(setup.password));
    store.writeString(settings::Section, settings::HostKey, setup.host);
    store.writeString(settings::Section, settings::SavedKey, settings::SavedFlag);
    const std::optional<qint32> interval = IniStore::parseInteger(setup.interval);
    if (!interval)
        throw Failure(QStringLiteral("„%1“ ist keine gültige ganze Zahl.").arg(setup.interval));
    store.writeInteger(settings::Section, settings::IntervalKey, *interval);
    store.commit();
}

} // namespace brimora
