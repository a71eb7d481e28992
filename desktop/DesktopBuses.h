#pragma once

#include <QByteArray>
#include <QDBusConnection>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <thread>

namespace brimora {

// The session and the system bus, reached without ever blocking the thread that asks for them.
//
// libdbus waits without a time-out for a bus that accepts a connection and never answers, and Qt connects
// and registers on its one bus thread while the caller waits; a single such bus would freeze the program
// for good and stall every other bus with it. So each bus is first tried on a thread of its own, with a
// plain libdbus connection that is thrown away: it must answer Hello and a call after it, each within a
// bound. Only then does Qt connect to it, still on that thread, and a connection Qt has not made within
// a bound is cut, so that Qt's bus thread comes back instead of waiting for good.
class DesktopBuses : public QObject {
    Q_OBJECT
public:
    enum class Bus { Session, System };
    // Answered: the trial passed and Qt's connection stands.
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
    // that has not passed its trial by then is hidden from them for the rest of the run; ours still get it
    // should it answer later. One that has passed gets Qt's shared connection made off this thread, so that
    // Qt's own uses find it made. Hiding writes the environment, which is safe only while no other thread
    // may read it: the address is hidden before the session bus's try starts and given back before Qt reads it.
    DesktopBuses(const Addresses &addresses, std::chrono::milliseconds sessionBound, QObject *parent = nullptr);
    ~DesktopBuses() override;

    // Hands the bus to use to the receiver once it has answered and Qt's bus thread is free (no connection
    // being made, so that a signal subscription in there returns at once): from within the call when that
    // holds already, else from the event loop; never when it fails or does not answer. Nothing is called
    // once the receiver is gone.
    void use(Bus bus, QObject *receiver, Use use);

    State state(Bus bus) const;

    // True while Qt makes a bus connection for us: its bus thread waits for that bus meanwhile, and a signal
    // subscription, or the end of the program, would wait with it.
    static bool connecting();

    // A signal of whoever owns the name, subscribed without naming the sender: with a sender, Qt asks the bus
    // for the name's owner and waits for the answer. Receivers check the sender against a NameOwner.
    static bool subscribe(const QDBusConnection &bus, const QString &path, const QString &interface,
                          const QString &name, QObject *receiver, const char *slot,
                          const QStringList &argumentMatch = {});

private:
    struct Trial;
    struct Waiting {
        QPointer<QObject> receiver;
        Use use;
    };
    struct Line {
        std::shared_ptr<Trial> trial;
        QList<Waiting> waiting;
    };

    Line &line(Bus bus) { return bus == Bus::Session ? m_session : m_system; }
    const Line &line(Bus bus) const { return bus == Bus::Session ? m_session : m_system; }
    // The thread that tries the bus, or none without an address.
    std::thread start(Bus bus, const QByteArray &address, bool settling = false);
    void answered(Bus bus);

    Line m_session;
    Line m_system;
};

// Who owns a well-known name, asked without blocking and followed as it changes. Until the first answer
// nobody does.
class NameOwner : public QObject {
    Q_OBJECT
public:
    NameOwner(const QDBusConnection &bus, const QString &name, QObject *parent = nullptr);

    // Whether the unique name is the owner's.
    bool owns(const QString &sender) const { return !m_owner.isEmpty() && sender == m_owner; }

private Q_SLOTS:
    // Target of the D-Bus signal subscription, hence a slot.
    void ownerChanged(const QString &name, const QString &oldOwner, const QString &newOwner);

private:
    QString m_name;
    QString m_owner;
    bool m_changed = false; // a change came before the first answer, which is older then
};

} // namespace brimora
