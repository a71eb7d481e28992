#include "NetworkWake.h"

#include "Clock.h"
#include "DesktopBuses.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>

#include <utility>

namespace brimora {

namespace {

const QString NetworkManagerService = QStringLiteral("org.freedesktop.NetworkManager");
const QString NetworkManagerPath = QStringLiteral("/org/freedesktop/NetworkManager");
const QString PropertiesInterface = QStringLiteral("org.freedesktop.DBus.Properties");
const QString StateKey = QStringLiteral("State");
const QString PrimaryConnectionKey = QStringLiteral("PrimaryConnection");
// NM_STATE_CONNECTED_GLOBAL: a route to the internet, the only state in which the service can be reached.
constexpr uint StateConnectedGlobal = 70;
const QString LoginService = QStringLiteral("org.freedesktop.login1");
const QString LoginPath = QStringLiteral("/org/freedesktop/login1");
const QString LoginManager = QStringLiteral("org.freedesktop.login1.Manager");

} // namespace

NetworkWake::NetworkWake(DesktopBuses &buses, QObject *parent)
    : NetworkWake(buses, Intervals(), Clock::system(), parent) {}

NetworkWake::NetworkWake(DesktopBuses &buses, Intervals intervals, const Clock &clock, QObject *parent)
    : QObject(parent), m_clock(clock), m_spacing(intervals.spacing) {
    m_settle.setSingleShot(true);
    m_settle.setInterval(intervals.settle);
    m_spacingEnd.setSingleShot(true);
    connect(&m_settle, &QTimer::timeout, this, &NetworkWake::settleOrTick);
    connect(&m_spacingEnd, &QTimer::timeout, this, &NetworkWake::settleOrTick);

    buses.use(DesktopBuses::Bus::System, this, [this](const QDBusConnection &bus) { watch(bus); });
}

void NetworkWake::watch(QDBusConnection bus) {
    // Match rules without a sender (with one, Qt would ask the bus for its owner and wait): they cost nothing
    // while logind or NetworkManager is absent and work once it appears. The owners are asked first, so
    // they are known before anything the read below reports could change.
    m_login = new NameOwner(bus, LoginService, this);
    m_networkManager = new NameOwner(bus, NetworkManagerService, this);
    DesktopBuses::subscribe(bus, LoginPath, LoginManager, QStringLiteral("PrepareForSleep"), this,
                            SLOT(onPrepareForSleep(bool)));
    // Subscribed before the state is read: the bus takes the rule before the read, so nothing announced
    // after the read's answer can be missed.
    DesktopBuses::subscribe(bus, NetworkManagerPath, PropertiesInterface, QStringLiteral("PropertiesChanged"), this,
                            SLOT(onNetworkManagerChanged(QString, QVariantMap, QStringList)), {NetworkManagerService});
    QDBusMessage read = QDBusMessage::createMethodCall(NetworkManagerService, NetworkManagerPath, PropertiesInterface,
                                                       QStringLiteral("GetAll"));
    read << NetworkManagerService;
    // Never start NetworkManager for this; without it the read fails and the watch stays quiet.
    read.setAutoStartService(false);
    auto *watcher = new QDBusPendingCallWatcher(bus.asyncCall(read), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher *call) {
        call->deleteLater();
        const QDBusPendingReply<QVariantMap> reply = *call;
        if (reply.isError())
            return;
        // What holds at the start is no change: it only sets what later announcements are compared with.
        const QVariantMap properties = reply.value();
        if (properties.contains(StateKey))
            m_online = properties.value(StateKey).toUInt() == StateConnectedGlobal;
        if (properties.contains(PrimaryConnectionKey))
            m_primaryConnection = properties.value(PrimaryConnectionKey).value<QDBusObjectPath>();
        m_watching = true;
    });
}

void NetworkWake::onNetworkManagerChanged(const QString &, const QVariantMap &changed, const QStringList &) {
    if (!sentBy(m_networkManager))
        return;
    if (changed.contains(StateKey)) {
        const bool wasOnline = m_online;
        m_online = changed.value(StateKey).toUInt() == StateConnectedGlobal;
        if (!m_online)
            m_pending = false; // going offline triggers nothing, and a pending tick would not reach the service
        else if (!wasOnline)
            addressMayHaveChanged();
    }
    if (changed.contains(PrimaryConnectionKey)) {
        const auto primary = changed.value(PrimaryConnectionKey).value<QDBusObjectPath>();
        const bool moved = primary != m_primaryConnection;
        m_primaryConnection = primary;
        // Online, another connection (another Wi-Fi, a cable, a VPN) may well mean another address. Short of
        // online (no global route, a captive portal) the service is out of reach. Going offline,
        // NetworkManager may report the connection gone before the state, whose change then drops the tick.
        if (moved && m_online)
            addressMayHaveChanged();
    }
}

bool NetworkWake::sentBy(const NameOwner *owner) const {
    return owner && calledFromDBus() && owner->owns(message().service());
}

void NetworkWake::onPrepareForSleep(bool sleeping) {
    if (!sentBy(m_login))
        return;
    // False: the machine has woken up. Its network may still be coming up; a later event restarts
    // the settle time.
    if (!sleeping)
        addressMayHaveChanged();
}

void NetworkWake::addressMayHaveChanged() {
    // The tick always comes from a timer, never from inside the backend's signal: a request's local event
    // loop in there would let a later change of the network overtake the one being reported.
    m_pending = true;
    m_settle.start();
}

void NetworkWake::settleOrTick() {
    if (!m_pending || m_settle.isActive())
        return;
    const std::chrono::milliseconds now = m_clock.sinceBoot();
    if (m_lastTick) {
        // The timers run on the monotonic clock, which stands still in suspend; the clock does not, so a
        // wake-up after a long sleep is not held for a spacing that has long passed.
        const std::chrono::milliseconds since = now - *m_lastTick;
        if (since < m_spacing) {
            m_spacingEnd.start(m_spacing - since);
            return;
        }
    }
    m_spacingEnd.stop();
    m_pending = false;
    m_lastTick = now;
    Q_EMIT tickDue();
}

} // namespace brimora
