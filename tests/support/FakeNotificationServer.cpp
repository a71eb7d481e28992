/*
 * Takes the desktop notification service's name on the session bus and answers calls at once,
 * late, with an error or not at all, as m_answer says. Notify logs each call and emits
 * notifyReceived; the emit methods send the signals by which a real server reports clicks and
 * closing. The list of open ids ties them together: Notify adds to it and emitNotificationClosed
 * takes away. Calls arrive through the event loop of the object's thread.
 */
#include "FakeNotificationServer.h"

#include <QTimer>

#include <QDBusConnectionInterface>

namespace brimora {

namespace {

const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");
const QString kInterface = QStringLiteral("org.freedesktop.Notifications");

// A connection name per instance, so servers made one after another never share a connection.
QString nextConnectionName() {
    static int counter = 0;
    return QStringLiteral("brimora-fake-notifications-%1").arg(++counter);
}

} // namespace

FakeNotificationServer::FakeNotificationServer(QObject *parent)
    : QObject(parent), m_connectionName(nextConnectionName()),
      m_bus(QDBusConnection::connectToBus(QDBusConnection::SessionBus, m_connectionName)) {
    if (!m_bus.isConnected()) {
        return;
    }
    if (!m_bus.registerObject(kPath, this, QDBusConnection::ExportScriptableSlots)) {
        return;
    }
    // Queueing would leave us waiting behind a real daemon; the test must know at once.
    const auto reply = m_bus.interface()->registerService(kService, QDBusConnectionInterface::DontQueueService,
                                                          QDBusConnectionInterface::DontAllowReplacement);
    m_registered = reply.isValid() && reply.value() == QDBusConnectionInterface::ServiceRegistered;
}

FakeNotificationServer::~FakeNotificationServer() {
    if (m_bus.isConnected()) {
        if (m_registered) {
            m_bus.unregisterService(kService);
        }
        m_bus.unregisterObject(kPath);
    }
    // Held calls get a NoReply error from the bus once the connection is gone.
    m_held.clear();
    m_bus = QDBusConnection(QString());
    QDBusConnection::disconnectFromBus(m_connectionName);
}

void FakeNotificationServer::emitActionInvoked(uint id, const QString &actionKey) {
    // The id is wrapped as a uint so that the signal goes out with the signature "us".
    sendSignal(QStringLiteral("ActionInvoked"), {QVariant::fromValue(id), actionKey});
}

void FakeNotificationServer::emitNotificationClosed(uint id, uint reason) {
    // Removed before the signal is sent, so a later CloseNotification for the same id stays
    // silent.
    m_open.removeAll(id);
    sendSignal(QStringLiteral("NotificationClosed"), {QVariant::fromValue(id), QVariant::fromValue(reason)});
}

uint FakeNotificationServer::Notify(const QString &appName, uint replacesId, const QString &appIcon,
                                    const QString &summary, const QString &body, const QStringList &actions,
                                    const QVariantMap &hints, int expireTimeout) {
    NotifyCall call{appName, replacesId, appIcon, summary, body, actions, hints, expireTimeout};
    uint id = 0;
    switch (m_answer) {
    case Answer::WithError:
        // Sending the error also tells QtDBus to drop the return value, so the 0 returned below
        // does not reach the caller.
        sendErrorReply(QDBusError::Failed, QStringLiteral("refused by the test"));
        break;
    case Answer::Never:
        // Without this the returned 0 would go out as an ordinary reply.
        setDelayedReply(true);
        m_held.append(message());
        break;
    case Answer::Normally:
    case Answer::Late:
        // A replaced notification keeps its id. With m_lastId at 4, a call with replacesId 0 gets
        // 5; one that then replaces 5 gets 5 again and the counter stays.
        id = replacesId != 0 ? replacesId : ++m_lastId;
        if (!m_open.contains(id)) {
            m_open.append(id);
        }
        call.answeredId = id;
        if (m_answer == Answer::Late) {
            setDelayedReply(true);
            // The reply is made now because message() is valid only during the call. With this as
            // the context, a late reply is dropped if the server goes first.
            QTimer::singleShot(LateByMs, this, [bus = m_bus, reply = message().createReply(QVariant::fromValue(id))] {
                bus.send(reply);
            });
        }
        break;
    }
    // Logged in each mode and before the signal, so a slot finds the call in the list. answeredId
    // is set only where an id was given out.
    m_calls.append(call);
    Q_EMIT notifyReceived();
    return id;
}

QStringList FakeNotificationServer::GetCapabilities() {
    return {QStringLiteral("actions"), QStringLiteral("body")};
}

QString FakeNotificationServer::GetServerInformation(QString &vendor, QString &version, QString &specVersion) {
    // QtDBus sends the reference parameters as further reply values after the returned name, in
    // the order declared.
    vendor = QStringLiteral("Brimora tests");
    version = QStringLiteral("1.0");
    specVersion = QStringLiteral("1.2");
    return QStringLiteral("fake-notification-server");
}

// An id that is not open is ignored, with neither an error nor a signal.
void FakeNotificationServer::CloseNotification(uint id) {
    // Reason 3: closed by a call to CloseNotification.
    if (m_open.contains(id)) {
        emitNotificationClosed(id, 3);
    }
}

void FakeNotificationServer::sendSignal(const QString &name, const QVariantList &arguments) {
    QDBusMessage signal = QDBusMessage::createSignal(kPath, kInterface, name);
    signal.setArguments(arguments);
    m_bus.send(signal);
}

} // namespace brimora
