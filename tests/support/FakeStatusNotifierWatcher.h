#pragma once

#include <QDBusConnection>
#include <QDBusContext>
#include <QObject>
#include <QString>
#include <QStringList>

namespace brimora {

// Stands in for a desktop's tray: owns org.kde.StatusNotifierWatcher through a bus connection of its own and
// says whether a tray host is there to show the items that register with it.
class FakeStatusNotifierWatcher : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierWatcher")
    Q_PROPERTY(QStringList RegisteredStatusNotifierItems READ registeredItems)
    Q_PROPERTY(bool IsStatusNotifierHostRegistered READ isHostRegistered)
    Q_PROPERTY(int ProtocolVersion READ protocolVersion)
public:
    explicit FakeStatusNotifierWatcher(bool hostRegistered = true, QObject *parent = nullptr);
    ~FakeStatusNotifierWatcher() override;

    // False when the name could not be taken: no session bus, or another owner.
    bool isRegistered() const { return m_registered; }

    // The items as registered: the bus name an item gave, or its sender's name when it gave a path.
    QStringList registeredItems() const { return m_items; }
    bool isHostRegistered() const { return m_hostRegistered; }
    int protocolVersion() const { return 0; }

    // A host comes: the property turns true and StatusNotifierHostRegistered is sent.
    void registerHost();

public Q_SLOTS:
    Q_SCRIPTABLE void RegisterStatusNotifierItem(const QString &service);
    Q_SCRIPTABLE void RegisterStatusNotifierHost(const QString &service);

Q_SIGNALS:
    Q_SCRIPTABLE void StatusNotifierItemRegistered(const QString &service);
    Q_SCRIPTABLE void StatusNotifierHostRegistered();

private:
    QString m_connectionName;
    QDBusConnection m_bus;
    bool m_registered = false;
    bool m_hostRegistered;
    QStringList m_items;
};

} // namespace brimora
