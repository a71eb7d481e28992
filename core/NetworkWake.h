#pragma once

#include <QDBusConnection>
#include <QDBusObjectPath>
#include <QElapsedTimer>
#include <QObject>
#include <QTimer>
#include <QVariantMap>

#include <chrono>

namespace brimora {

// Notices the moments the public address is likely to have changed: the network coming online or
// moving to another connection (NetworkManager's State and PrimaryConnection) and the machine waking up
// (logind's PrepareForSleep), both on the system bus. A burst of such events gives one
// tickDue() once things have been quiet for the settle time, and two of them lie at least the spacing
// apart; an event inside the spacing is held until its end. Without a system bus, NetworkManager or
// logind the respective source stays silent: no output, no retries.
class NetworkWake : public QObject {
    Q_OBJECT
public:
    explicit NetworkWake(QObject *parent = nullptr);

    // Settle time (2 s) and spacing (10 s) of the objects made afterwards; tests shorten them.
    static void setIntervals(std::chrono::milliseconds settle, std::chrono::milliseconds spacing);

    // True once NetworkManager's state has been read: its announcements from then on are heard.
    bool isWatchingNetwork() const { return m_watching; }

Q_SIGNALS:
    // Time for an early tick of the update cycle.
    void tickDue();

private Q_SLOTS:
    // Targets of the D-Bus signal subscriptions, hence slots.
    void onPrepareForSleep(bool sleeping);
    void onNetworkManagerChanged(const QString &interface, const QVariantMap &changed, const QStringList &);

private:
    void watchNetworkManager(QDBusConnection &bus);
    void takeNetworkState(const QVariantMap &properties);
    void addressMayHaveChanged();
    void settleOrTick();

    QTimer m_settle;
    QTimer m_spacingEnd;
    QElapsedTimer m_sinceTick;
    std::chrono::milliseconds m_spacing;
    QDBusObjectPath m_primaryConnection;
    bool m_online = false;
    bool m_watching = false;
    bool m_pending = false;
};

} // namespace brimora
