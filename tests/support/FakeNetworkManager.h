#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QString>
#include <QThread>

#include <chrono>
#include <memory>

namespace brimora {

class FakeNetworkManagerObjects;

// Stands in for NetworkManager on the system bus (DBUS_SYSTEM_BUS_ADDRESS; the tests point it at their
// private bus): the manager object with its state, connectivity, primary connection and metered flag, an
// active connection and a device for each medium, and PropertiesChanged whenever something changes. It
// starts online over Ethernet. The objects answer from a thread of their own, so that a blocking read from
// this process cannot wait for the very thread that has to answer.
class FakeNetworkManager : public QObject {
    Q_OBJECT
public:
    enum class Medium { Ethernet, WiFi };
    enum class Link {
        Offline, // disconnected, no primary connection
        Limited, // connected to the site only (no global connectivity), over the medium's connection
        Online,  // connected globally over the medium's connection
    };

    explicit FakeNetworkManager(QObject *parent = nullptr);
    ~FakeNetworkManager() override;

    // False when the name could not be taken: no system bus, or another owner.
    bool isRegistered() const { return m_registered; }

    void setLink(Link link);
    // While connected, the primary connection moves to the medium's; offline, it is only remembered.
    void setMedium(Medium medium);
    // Announces a property the client does not act on.
    void setMetered(bool metered);

    // How often the manager's state was read over the bus: a client that watches NetworkManager reads it.
    int stateReads() const;

private:
    QString m_connectionName;
    QDBusConnection m_bus;
    QThread m_thread;
    std::unique_ptr<FakeNetworkManagerObjects> m_objects;
    bool m_registered = false;
};

} // namespace brimora
