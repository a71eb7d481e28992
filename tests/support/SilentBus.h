#pragma once

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>
#include <QThread>

#include <atomic>

namespace brimora {

// A bus that accepts connections and never answers, as a session or system bus may when its daemon hangs.
// relayTo() lets it come to life late: from then on every connection, those held so far included, is
// passed through to a real bus. It runs on a thread of its own, as a bus daemon would in a process of its
// own, so that a caller blocked on it cannot hold it up.
class SilentBus {
public:
    SilentBus();
    ~SilentBus();

    bool listen();
    // The D-Bus address to put into DBUS_SESSION_BUS_ADDRESS or DBUS_SYSTEM_BUS_ADDRESS.
    QByteArray address() const;
    int connectionsTaken() const { return m_taken; }

    // Passes every connection on to the bus listening at the socket path.
    void relayTo(const QString &socketPath);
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
