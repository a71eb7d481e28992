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
// private bus): the manager object with the properties Qt's networkmanager backend reads, an active
// connection and a device for each medium, and PropertiesChanged whenever something changes. It starts
// online over Ethernet. The objects answer from a thread of their own: the backend reads them with
// blocking calls, which from this process would otherwise wait for the very thread that has to answer.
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

    // How often the manager's state was read over the bus: a client that loads the backend reads it.
    int stateReads() const;

    // Waits until this process's QNetworkInformation hears the fake's announcements. Loading the backend
    // subscribes to them last, and the bus may take the subscription only after a change announced right
    // away, which would then be lost. Flips the metered flag, which the client does not act on, until a
    // flip is heard; false when none is within the time.
    [[nodiscard]] bool heardByThisProcess(std::chrono::milliseconds timeout = std::chrono::seconds(10));

private:
    QString m_connectionName;
    QDBusConnection m_bus;
    QThread m_thread;
    std::unique_ptr<FakeNetworkManagerObjects> m_objects;
    bool m_registered = false;
    bool m_metered = false;
};

} // namespace brimora
