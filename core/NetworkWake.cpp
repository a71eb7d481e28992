#include "NetworkWake.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>

namespace brimora {

namespace {

struct Intervals {
    std::chrono::milliseconds settle{2000};
    std::chrono::milliseconds spacing{10000};
};

Intervals &intervals() {
    static Intervals values;
    return values;
}

const QString NetworkManagerService = QStringLiteral("org.freedesktop.NetworkManager");
const QString LoginService = QStringLiteral("org.freedesktop.login1");
const QString LoginPath = QStringLiteral("/org/freedesktop/login1");
const QString LoginManager = QStringLiteral("org.freedesktop.login1.Manager");

} // namespace

void NetworkWake::setIntervals(std::chrono::milliseconds settle, std::chrono::milliseconds spacing) {
    intervals() = {settle, spacing};
}

NetworkWake::NetworkWake(QObject *parent) : QObject(parent), m_spacing(intervals().spacing) {
    m_settle.setSingleShot(true);
    m_settle.setInterval(intervals().settle);
    m_spacingEnd.setSingleShot(true);
    connect(&m_settle, &QTimer::timeout, this, &NetworkWake::settleOrTick);
    connect(&m_spacingEnd, &QTimer::timeout, this, &NetworkWake::settleOrTick);

    // Qt tries a missing system bus once and keeps the failed connection; nothing is printed.
    QDBusConnection bus = QDBusConnection::systemBus();
    if (!bus.isConnected())
        return;
    // A match rule only: it costs nothing while logind is absent and works once it appears.
    bus.connect(LoginService, LoginPath, LoginManager, QStringLiteral("PrepareForSleep"), this,
                SLOT(onPrepareForSleep(bool)));
    // Asked first, so that without NetworkManager no backend plugin is even looked for.
    if (bus.interface()->isServiceRegistered(NetworkManagerService))
        watchNetworkManager();
}

void NetworkWake::watchNetworkManager() {
    if (!QNetworkInformation::loadBackendByName(QStringLiteral("networkmanager")))
        return;
    const QNetworkInformation *information = QNetworkInformation::instance();
    m_online = information->reachability() == QNetworkInformation::Reachability::Online;
    connect(information, &QNetworkInformation::reachabilityChanged, this, &NetworkWake::onReachabilityChanged);
    connect(information, &QNetworkInformation::transportMediumChanged, this, &NetworkWake::onTransportMediumChanged);
}

void NetworkWake::onReachabilityChanged(QNetworkInformation::Reachability reachability) {
    m_online = reachability == QNetworkInformation::Reachability::Online;
    if (m_online)
        addressMayHaveChanged();
    else
        m_pending = false; // going offline triggers nothing, and a pending tick would not reach the service
}

void NetworkWake::onTransportMediumChanged() {
    // Online, another medium may well mean another address. Short of online (no global route, a captive
    // portal) the service is out of reach. Going offline, NetworkManager reports the medium gone before
    // the state, whose change then drops the tick again.
    if (m_online)
        addressMayHaveChanged();
}

void NetworkWake::onPrepareForSleep(bool sleeping) {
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
    if (m_sinceTick.isValid()) {
        const std::chrono::milliseconds since(m_sinceTick.elapsed());
        if (since < m_spacing) {
            m_spacingEnd.start(m_spacing - since);
            return;
        }
    }
    m_pending = false;
    m_sinceTick.start();
    Q_EMIT tickDue();
}

} // namespace brimora
