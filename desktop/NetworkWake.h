#pragma once

#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusObjectPath>
#include <QObject>
#include <QTimer>
#include <QVariantMap>

#include <chrono>
#include <optional>

namespace brimora {

class Clock;
class DesktopBuses;
class NameOwner;

// Notices the moments the public address is likely to have changed: the network coming online or
// moving to another connection (NetworkManager's State and PrimaryConnection) and the machine waking up
// (logind's PrepareForSleep), both on the system bus. A burst of such events gives one
// tickDue() once things have been quiet for the settle time, and two of them lie at least the spacing
// apart; an event inside the spacing is held until its end. The spacing is measured on a clock that
// goes on while the machine sleeps, so a wake-up long after the last tick is held for nothing but the
// settle time. The system bus is watched once it has answered (DesktopBuses); without it, NetworkManager or
// logind the respective source stays silent: no output, no retries.
class NetworkWake : public QObject, protected QDBusContext {
    Q_OBJECT
public:
    struct Intervals {
        std::chrono::milliseconds settle{2000};
        std::chrono::milliseconds spacing{10000};
    };
    // The default intervals on the machine's clock. The spacing is measured in the clock's time since boot.
    explicit NetworkWake(DesktopBuses &buses, QObject *parent = nullptr);
    NetworkWake(DesktopBuses &buses, Intervals intervals, const Clock &clock, QObject *parent = nullptr);

    // True once NetworkManager's state has been read: its announcements from then on are heard.
    bool isWatchingNetwork() const { return m_watching; }

    // Another source's word that the address may have changed (the kernel's address events): settled and
    // spaced with the bus's events, so one change heard from both gives one tick.
    void addressMayHaveChanged();

Q_SIGNALS:
    // Time for an early tick of the update cycle.
    void tickDue();

private Q_SLOTS:
    // Targets of the D-Bus signal subscriptions, hence slots.
    void onPrepareForSleep(bool sleeping);
    void onNetworkManagerChanged(const QString &interface, const QVariantMap &changed, const QStringList &);

private:
    void watch(QDBusConnection bus);
    void takeNetworkState(const QVariantMap &properties);
    void settleOrTick();
    // The signal being delivered comes from the name's owner, not from anyone else on the bus.
    bool sentBy(const NameOwner *owner) const;

    QTimer m_settle;
    QTimer m_spacingEnd;
    const Clock &m_clock;
    std::optional<std::chrono::milliseconds> m_lastTick; // on m_clock
    std::chrono::milliseconds m_spacing;
    NameOwner *m_login = nullptr;
    NameOwner *m_networkManager = nullptr;
    QDBusObjectPath m_primaryConnection;
    bool m_online = false;
    bool m_watching = false;
    bool m_pending = false;
};

} // namespace brimora
