/*
 * Puts a manager object, two active connections and two devices on the system bus under
 * NetworkManager's service name. FakeNetworkManager is used from the test's thread and owns the
 * bus connection and a worker thread, in which the exported objects live. The setters cross over
 * with a blocking call, so when one returns the change is made and its signal, if there is one,
 * has been handed to the connection. The objects are moved to the running worker before they are
 * exported, and taken off the bus before it stops.
 */
#include "FakeNetworkManager.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QList>
#include <QVariantMap>

#include <atomic>

namespace brimora {

namespace {

const QString Service = QStringLiteral("org.freedesktop.NetworkManager");
const QString ManagerPath = QStringLiteral("/org/freedesktop/NetworkManager");

// NetworkManager's numbers for what the fake reports.
constexpr uint StateConnectedGlobal = 70;
constexpr uint StateConnectedSite = 60;
constexpr uint StateDisconnected = 20;
constexpr uint ConnectivityFull = 4;
constexpr uint ConnectivityLimited = 3;
constexpr uint ConnectivityNone = 1;
constexpr uint MeteredYes = 1;
constexpr uint MeteredGuessNo = 4;
constexpr uint DeviceTypeEthernet = 1;
constexpr uint DeviceTypeWifi = 2;

// The path numbers are fixed by medium and match those of devicePath(): Ethernet has connection 1
// and device 1, WiFi has 2 and 2.
QString connectionPath(FakeNetworkManager::Medium medium) {
    return ManagerPath + (medium == FakeNetworkManager::Medium::Ethernet ? QStringLiteral("/ActiveConnection/1")
                                                                         : QStringLiteral("/ActiveConnection/2"));
}

QString devicePath(FakeNetworkManager::Medium medium) {
    return ManagerPath + (medium == FakeNetworkManager::Medium::Ethernet ? QStringLiteral("/Devices/1")
                                                                         : QStringLiteral("/Devices/2"));
}

// QtDBus looks connections up by name, so a repeated name would hand a second fake the first one's
// connection. The atomic counter keeps names distinct across threads too.
QString nextConnectionName() {
    static std::atomic<int> counter = 0;
    return QStringLiteral("brimora-fake-networkmanager-%1").arg(++counter);
}

} // namespace

// The link between the manager and a device: a client can follow PrimaryConnection to this object,
// and its Devices to the FakeDevice that tells Ethernet from WiFi.
class FakeActiveConnection : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.NetworkManager.Connection.Active")
    Q_PROPERTY(QList<QDBusObjectPath> Devices READ devices)
public:
    explicit FakeActiveConnection(FakeNetworkManager::Medium medium) : m_medium(medium) {}
    QList<QDBusObjectPath> devices() const { return {QDBusObjectPath(devicePath(m_medium))}; }
    FakeNetworkManager::Medium medium() const { return m_medium; }

private:
    FakeNetworkManager::Medium m_medium;
};

class FakeDevice : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.NetworkManager.Device")
    Q_PROPERTY(uint DeviceType READ deviceType)
    Q_PROPERTY(uint Metered READ metered)
public:
    explicit FakeDevice(FakeNetworkManager::Medium medium) : m_medium(medium) {}
    uint deviceType() const {
        return m_medium == FakeNetworkManager::Medium::Ethernet ? DeviceTypeEthernet : DeviceTypeWifi;
    }
    // Does not follow the manager's flag: setMetered() leaves the devices as they are.
    uint metered() const { return MeteredGuessNo; }
    FakeNetworkManager::Medium medium() const { return m_medium; }

private:
    FakeNetworkManager::Medium m_medium;
};

// The manager object; its children are the connections and devices. Lives in the fake's thread, where
// the bus reads its properties and where every change is made.
class FakeNetworkManagerObjects : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.NetworkManager")
    Q_PROPERTY(uint State READ state)
    Q_PROPERTY(uint Connectivity READ connectivity)
    Q_PROPERTY(QDBusObjectPath PrimaryConnection READ primaryConnection)
    Q_PROPERTY(uint Metered READ metered)
public:
    using Medium = FakeNetworkManager::Medium;
    using Link = FakeNetworkManager::Link;

    // The connections and devices are children so that moveToThread() on the manager takes them
    // along. Both lists are filled in the same order, and registerOn() relies on equal indexes.
    explicit FakeNetworkManagerObjects(const QDBusConnection &bus) : m_bus(bus) {
        for (Medium medium : {Medium::Ethernet, Medium::WiFi}) {
            auto *connection = new FakeActiveConnection(medium);
            connection->setParent(this);
            m_connections.append(connection);
            auto *device = new FakeDevice(medium);
            device->setParent(this);
            m_devices.append(device);
        }
    }

    bool registerOn(QDBusConnection &bus) {
        // After the first failure the && skips the remaining registrations. What was exported by
        // then stays until the fake's destructor unregisters the tree.
        bool registered = bus.registerObject(ManagerPath, this, QDBusConnection::ExportAllProperties);
        for (qsizetype i = 0; i < m_connections.size(); ++i) {
            registered = registered &&
                         bus.registerObject(connectionPath(m_connections.at(i)->medium()), m_connections.at(i),
                                            QDBusConnection::ExportAllProperties) &&
                         bus.registerObject(devicePath(m_devices.at(i)->medium()), m_devices.at(i),
                                            QDBusConnection::ExportAllProperties);
        }
        return registered;
    }

    uint state() const {
        // Counts reads through the exported property. The fake's own code calls stateNumber()
        // instead, so its announcements do not add to the count.
        ++stateReads;
        return stateNumber();
    }
    uint connectivity() const {
        return m_link == Link::Online    ? ConnectivityFull
               : m_link == Link::Limited ? ConnectivityLimited
                                         : ConnectivityNone;
    }
    QDBusObjectPath primaryConnection() const {
        // An object path may not be empty, so "/" stands for no connection, as NetworkManager
        // itself has it.
        return QDBusObjectPath(m_link == Link::Offline ? QStringLiteral("/") : connectionPath(m_medium));
    }
    uint metered() const { return m_metered ? MeteredYes : MeteredGuessNo; }

    // Announces on each call, even when the value stays the same, unlike setLink() and
    // setMedium().
    void setMetered(bool metered) {
        m_metered = metered;
        announce({{QStringLiteral("Metered"), this->metered()}});
    }

    void setLink(Link link) {
        if (link == m_link)
            return;
        // Taken before m_link changes, so that the two paths can be compared. From Offline to
        // Online the path goes from "/" to the medium's connection and is announced; from Online
        // to Limited it stays and is left out.
        const QDBusObjectPath primaryBefore = primaryConnection();
        m_link = link;
        QVariantMap changed{{QStringLiteral("State"), stateNumber()}, {QStringLiteral("Connectivity"), connectivity()}};
        if (primaryConnection() != primaryBefore)
            changed.insert(QStringLiteral("PrimaryConnection"), QVariant::fromValue(primaryConnection()));
        announce(changed);
    }

    void setMedium(Medium medium) {
        if (medium == m_medium)
            return;
        m_medium = medium;
        // While offline the primary connection is "/" whatever the medium, so nothing visible has
        // changed. The new medium shows when the link comes back.
        if (m_link != Link::Offline)
            announce({{QStringLiteral("PrimaryConnection"), QVariant::fromValue(primaryConnection())}});
    }

    // Raised in the worker thread and read from the test's, hence atomic; mutable because a const
    // getter counts.
    mutable std::atomic<int> stateReads = 0;

private:
    // QtDBus does not send PropertiesChanged for exported properties by itself, so each setter has
    // to announce what it changed.
    void announce(const QVariantMap &changed) {
        QDBusMessage signal = QDBusMessage::createSignal(ManagerPath, QStringLiteral("org.freedesktop.DBus.Properties"),
                                                         QStringLiteral("PropertiesChanged"));
        // The arguments are interface, changed values and invalidated names. Service can serve as
        // the interface because the manager's interface has the same name as the service.
        signal.setArguments({Service, changed, QStringList()});
        m_bus.send(signal);
    }

    QDBusConnection m_bus;
    QList<FakeActiveConnection *> m_connections;
    QList<FakeDevice *> m_devices;
    uint stateNumber() const {
        return m_link == Link::Online    ? StateConnectedGlobal
               : m_link == Link::Limited ? StateConnectedSite
                                         : StateDisconnected;
    }

    Link m_link = Link::Online;
    bool m_metered = false;
    Medium m_medium = Medium::Ethernet;
};

FakeNetworkManager::FakeNetworkManager(QObject *parent)
    : QObject(parent), m_connectionName(nextConnectionName()),
      m_bus(QDBusConnection::connectToBus(QDBusConnection::SystemBus, m_connectionName)),
      m_objects(std::make_unique<FakeNetworkManagerObjects>(m_bus)) {
    // QtDBus delivers calls in the thread an object lives in, so the move has to come before
    // registerOn(). Otherwise a blocking read from the test's thread would wait for itself.
    m_objects->moveToThread(&m_thread);
    m_thread.start();
    // On this way out m_registered stays false but the worker keeps running, so the setters still
    // return instead of blocking for good.
    if (!m_bus.isConnected() || !m_objects->registerOn(m_bus))
        return;
    // Queueing would leave us waiting behind a real NetworkManager; the test must know at once.
    const auto reply = m_bus.interface()->registerService(Service, QDBusConnectionInterface::DontQueueService,
                                                          QDBusConnectionInterface::DontAllowReplacement);
    // The call can succeed and still report that another owner has the name, so both the reply and
    // its value are checked.
    m_registered = reply.isValid() && reply.value() == QDBusConnectionInterface::ServiceRegistered;
}

FakeNetworkManager::~FakeNetworkManager() {
    if (m_bus.isConnected()) {
        if (m_registered)
            m_bus.unregisterService(Service);
        // UnregisterTree also removes the paths below the manager's, and with them the connections
        // and devices.
        m_bus.unregisterObject(ManagerPath, QDBusConnection::UnregisterTree);
    }
    m_bus = QDBusConnection(QString());
    QDBusConnection::disconnectFromBus(m_connectionName);
    // A QThread must not be destroyed while it runs. Once wait() returns, no event loop is left
    // that could use the objects when the members are destroyed.
    m_thread.quit();
    m_thread.wait();
}

void FakeNetworkManager::setLink(Link link) {
    // Blocks until the worker has run the change, so it must not be called from the worker itself,
    // where it would deadlock. setMedium() and setMetered() work the same way.
    QMetaObject::invokeMethod(
        m_objects.get(), [this, link] { m_objects->setLink(link); }, Qt::BlockingQueuedConnection);
}

void FakeNetworkManager::setMedium(Medium medium) {
    QMetaObject::invokeMethod(
        m_objects.get(), [this, medium] { m_objects->setMedium(medium); }, Qt::BlockingQueuedConnection);
}

void FakeNetworkManager::setMetered(bool metered) {
    QMetaObject::invokeMethod(
        m_objects.get(), [this, metered] { m_objects->setMetered(metered); }, Qt::BlockingQueuedConnection);
}

int FakeNetworkManager::stateReads() const {
    return m_objects->stateReads;
}

} // namespace brimora

#include "FakeNetworkManager.moc"
