#include "SilentSecretService.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QList>

#include <atomic>

namespace brimora {

namespace {

const QString SecretsName = QStringLiteral("org.freedesktop.secrets");
std::atomic<int> s_instances{0};

} // namespace

// Takes every message to any path of the connection, every interface included, and keeps it unanswered: a
// method reply is never sent (the same as a delayed reply that never comes).
class SilentSecretService::Holder : public QDBusVirtualObject {
public:
    QString introspect(const QString &) const override { return {}; }
    bool handleMessage(const QDBusMessage &message, const QDBusConnection &) override {
        m_held.append(message);
        return true;
    }
    int held() const { return int(m_held.size()); }

private:
    QList<QDBusMessage> m_held;
};

SilentSecretService::SilentSecretService()
    : m_connectionName(QStringLiteral("brimora_silent_secrets_%1").arg(++s_instances)),
      m_holder(std::make_unique<Holder>()) {
    QDBusConnection bus = QDBusConnection::connectToBus(QDBusConnection::SessionBus, m_connectionName);
    if (!bus.isConnected())
        return;
    m_registered = bus.registerVirtualObject(QStringLiteral("/"), m_holder.get(), QDBusConnection::SubPath) &&
                   bus.registerService(SecretsName);
}

SilentSecretService::~SilentSecretService() {
    {
        QDBusConnection bus(m_connectionName);
        if (bus.isConnected()) {
            bus.unregisterService(SecretsName);
            bus.unregisterObject(QStringLiteral("/"), QDBusConnection::UnregisterTree);
        }
    }
    QDBusConnection::disconnectFromBus(m_connectionName);
}

int SilentSecretService::held() const {
    return m_holder->held();
}

} // namespace brimora
