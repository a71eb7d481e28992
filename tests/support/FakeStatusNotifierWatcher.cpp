/*
 * Takes the watcher's name on a session bus connection of its own, keeps the registered items and
 * announces items and hosts by signal. The object is exported before the name is requested, so
 * whoever sees the name finds the object there.
 */
#include "FakeStatusNotifierWatcher.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>

namespace brimora {

namespace {
const QString Service = QStringLiteral("org.kde.StatusNotifierWatcher");
const QString Path = QStringLiteral("/StatusNotifierWatcher");

// Each instance needs a fresh name, because connectToBus hands back the existing connection for a
// name in use.
QString nextConnectionName() {
    static int counter = 0;
    return QStringLiteral("brimora-fake-watcher-%1").arg(++counter);
}
} // namespace

FakeStatusNotifierWatcher::FakeStatusNotifierWatcher(bool hostRegistered, QObject *parent)
    : QObject(parent), m_connectionName(nextConnectionName()),
      m_bus(QDBusConnection::connectToBus(QDBusConnection::SessionBus, m_connectionName)),
      m_hostRegistered(hostRegistered) {
    if (!m_bus.isConnected() ||
        !m_bus.registerObject(Path, this,
                              QDBusConnection::ExportScriptableSlots | QDBusConnection::ExportScriptableSignals |
                                  QDBusConnection::ExportAllProperties))
        return;
    const auto reply = m_bus.interface()->registerService(Service, QDBusConnectionInterface::DontQueueService,
                                                          QDBusConnectionInterface::DontAllowReplacement);
    m_registered = reply.isValid() && reply.value() == QDBusConnectionInterface::ServiceRegistered;
}

FakeStatusNotifierWatcher::~FakeStatusNotifierWatcher() {
    if (m_bus.isConnected()) {
        if (m_registered)
            m_bus.unregisterService(Service);
        m_bus.unregisterObject(Path);
    }
    // The member still refers to the connection, which closes only when the last reference is
    // gone, so it is replaced first.
    m_bus = QDBusConnection(QString());
    QDBusConnection::disconnectFromBus(m_connectionName);
}

void FakeStatusNotifierWatcher::registerHost() {
    m_hostRegistered = true;
    Q_EMIT StatusNotifierHostRegistered();
}

void FakeStatusNotifierWatcher::RegisterStatusNotifierItem(const QString &service) {
    // A leading slash means an object path, so the caller's bus name is recorded instead: "/Item"
    // sent by ":1.42" becomes ":1.42".
    const QString item = service.startsWith(u'/') ? message().service() : service;
    if (!m_items.contains(item))
        m_items << item;
    Q_EMIT StatusNotifierItemRegistered(item);
}

void FakeStatusNotifierWatcher::RegisterStatusNotifierHost(const QString &) {
    registerHost();
}

} // namespace brimora
