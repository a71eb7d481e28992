#pragma once

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>
#include <QThread>

#include <atomic>
#include <chrono>

namespace brimora {

// A bus that accepts connections and never answers, as a session or system bus may when its daemon hangs.
// relayTo() lets it come to life late, or only in part: from then on connections, those held so far
// included, are passed through to a real bus as the Relay says. It runs on a thread of its own, as a bus
// daemon would in a process of its own, so that a caller blocked on it cannot hold it up.
class SilentBus {
public:
    // How connections are passed on; by default all of them, whole and at once.
    struct Relay {
        // Messages passed on per connection, the authentication aside; later ones go nowhere (< 0: all). One
        // lets Hello through and nothing after it.
        int messages = -1;
        // Connections passed on, in the order they came; later ones stay held (< 0: all). One lets a trial
        // through and holds what comes after it.
        int connections = -1;
        // What the bus sends back reaches the client that much later, authentication included.
        std::chrono::milliseconds replyDelay{0};
    };

    SilentBus();
    ~SilentBus();

    bool listen();
    // The D-Bus address to put into DBUS_SESSION_BUS_ADDRESS or DBUS_SYSTEM_BUS_ADDRESS.
    QByteArray address() const;
    int connectionsTaken() const { return m_taken; }

    // Passes connections on to the bus listening at the socket path.
    void relayTo(const QString &socketPath, Relay relay);
    void relayTo(const QString &socketPath) { relayTo(socketPath, Relay()); }
    // The socket path of a unix:path= address, such as the private bus's.
    static QString socketPathOf(const QByteArray &address);

private:
    class Server;
    QTemporaryDir m_dir;
    QThread m_thread;
    Server *m_server = nullptr; // lives on m_thread
    std::atomic<int> m_taken{0};
};

} // namespace brimora
