#pragma once

#include <QByteArray>
#include <QDBusConnection>
#include <QList>
#include <QObject>
#include <QPointer>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <thread>

namespace brimora {

// The session and the system bus, reached without ever blocking the thread that asks for them.
//
// libdbus waits without a time-out for a bus that accepts a connection and never answers, and Qt connects
// from its one bus thread while the caller waits; a single such bus would freeze the program for good and
// stall every other bus with it. So each bus is first tried on a thread of its own, with a plain libdbus
// connection that is thrown away, and only a bus that has answered is handed to Qt.
class DesktopBuses : public QObject {
    Q_OBJECT
public:
    enum class Bus { Session, System };
    enum class State { Trying, Answered, Failed, Absent };
    struct Addresses {
        QByteArray session; // empty: there is no session bus
        QByteArray system;
    };
    using Use = std::function<void(const QDBusConnection &bus)>;

    // The addresses libdbus would connect to: $DBUS_SESSION_BUS_ADDRESS, else $XDG_RUNTIME_DIR/bus when that
    // is a socket; $DBUS_SYSTEM_BUS_ADDRESS, else the standard system socket.
    static Addresses addressesFromEnvironment();

    // Starts trying both buses at once.
    explicit DesktopBuses(const Addresses &addresses, QObject *parent = nullptr);

    // For main(), before any other thread of the program runs and before the toolkit starts: tries the
    // session bus alone for at most the bound, then starts trying the system bus. Qt's own uses of the session
    // bus (the global menu, accessibility, the tray) come with the windows and connect synchronously, so one
    // that has not answered by then is hidden from them for the rest of the run; ours still get it should it
    // answer later. Hiding writes the environment, which is safe only while no other thread may read it: the
    // address is hidden before the session bus's try starts and given back once that try has ended.
    DesktopBuses(const Addresses &addresses, std::chrono::milliseconds sessionBound, QObject *parent = nullptr);
    ~DesktopBuses() override;

    // Hands the bus to use to the receiver once it has answered: at once when it already has, from the event
    // loop when it answers later, never when it fails or does not answer. Nothing is called once the receiver
    // is gone.
    void use(Bus bus, QObject *receiver, Use use);

    State state(Bus bus) const;

private:
    struct Trial;
    struct Waiting {
        QPointer<QObject> receiver;
        Use use;
    };
    struct Line {
        std::shared_ptr<Trial> trial;
        std::optional<QDBusConnection> connection;
        QList<Waiting> waiting;
    };

    Line &line(Bus bus) { return bus == Bus::Session ? m_session : m_system; }
    const Line &line(Bus bus) const { return bus == Bus::Session ? m_session : m_system; }
    // The thread that tries the bus, or none without an address.
    std::thread start(Bus bus, const QByteArray &address);
    void answered(Bus bus);

    Line m_session;
    Line m_system;
    bool m_sessionHidden = false;
};

} // namespace brimora
