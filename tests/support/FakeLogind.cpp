/*
 * Stands in for logind on the system bus: construction claims its well-known name over a separate
 * connection, sleep signals go out on that connection, and destruction gives both up.
 */
#include "FakeLogind.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>

namespace brimora {

namespace {

const QString Service = QStringLiteral("org.freedesktop.login1");

QString nextConnectionName() {
    // Qt hands back the existing connection when a name is reused, so each instance needs its own
    // number.
    static int counter = 0;
    return QStringLiteral("brimora-fake-logind-%1").arg(++counter);
}

} // namespace

FakeLogind::FakeLogind(QObject *parent)
    : QObject(parent), m_connectionName(nextConnectionName()),
      m_bus(QDBusConnection::connectToBus(QDBusConnection::SystemBus, m_connectionName)) {
    if (!m_bus.isConnected())
        return;
    // Without queueing, a name already owned elsewhere is refused at once, leaving m_registered
    // false.
    const auto reply = m_bus.interface()->registerService(Service, QDBusConnectionInterface::DontQueueService,
                                                          QDBusConnectionInterface::DontAllowReplacement);
    m_registered = reply.isValid() && reply.value() == QDBusConnectionInterface::ServiceRegistered;
}

FakeLogind::~FakeLogind() {
    if (m_bus.isConnected() && m_registered)
        m_bus.unregisterService(Service);
    // Drops this object's handle first, since Qt closes a connection only once no QDBusConnection
    // refers to it.
    m_bus = QDBusConnection(QString());
    QDBusConnection::disconnectFromBus(m_connectionName);
}

void FakeLogind::emitPrepareForSleep(bool sleeping) {
    QDBusMessage signal =
        QDBusMessage::createSignal(QStringLiteral("/org/freedesktop/login1"),
                                   QStringLiteral("org.freedesktop.login1.Manager"), QStringLiteral("PrepareForSleep"));
    signal.setArguments({sleeping});
    m_bus.send(signal);
}

} // namespace brimora
