#include "DesktopBuses.h"

#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>

#include <dbus/dbus.h>
#include <sys/stat.h>
#include <unistd.h>

namespace brimora {

namespace {

// What Qt's bus code reads while a session bus is hidden: an address of no known kind, which libdbus
// refuses at once, where an unset variable would send it looking for a bus of its own.
constexpr const char *HiddenAddress = "hidden:";
const QString SessionName = QStringLiteral("brimora_session");
const QString SystemName = QStringLiteral("brimora_system");

QByteArray unixSocketAddress(const QByteArray &path) {
    char *escaped = dbus_address_escape_value(path.constData());
    if (!escaped)
        return {};
    const QByteArray address = "unix:path=" + QByteArray(escaped);
    dbus_free(escaped);
    return address;
}

// Connects, authenticates and says Hello, as a program's first use of a bus does, then hangs up. Blocks for
// as long as the bus takes. Not through dbus_bus_register(), which holds a lock of the whole library while
// it waits, so that one bus that never answers would stall every other bus of the program, Qt's included.
bool busAnswers(const QByteArray &address) {
    DBusError error;
    dbus_error_init(&error);
    bool answered = false;
    if (DBusConnection *connection = dbus_connection_open_private(address.constData(), &error)) {
        dbus_connection_set_exit_on_disconnect(connection, false);
        if (DBusMessage *hello =
                dbus_message_new_method_call(DBUS_SERVICE_DBUS, DBUS_PATH_DBUS, DBUS_INTERFACE_DBUS, "Hello")) {
            DBusMessage *reply =
                dbus_connection_send_with_reply_and_block(connection, hello, DBUS_TIMEOUT_USE_DEFAULT, &error);
            answered = reply != nullptr;
            if (reply)
                dbus_message_unref(reply);
            dbus_message_unref(hello);
        }
        dbus_connection_close(connection);
        dbus_connection_unref(connection);
    }
    dbus_error_free(&error);
    return answered;
}

} // namespace

// Shared between the owner and the thread that tries the bus, which may outlive it.
struct DesktopBuses::Trial {
    QByteArray address;
    std::mutex mutex;
    std::condition_variable changed;
    State state = State::Trying;
    DesktopBuses *owner = nullptr; // null once the owner is gone
};

DesktopBuses::Addresses DesktopBuses::addressesFromEnvironment() {
    Addresses addresses;
    addresses.session = qgetenv("DBUS_SESSION_BUS_ADDRESS");
    if (addresses.session.isEmpty()) {
        // As libdbus looks for it: a socket of this user's.
        const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
        struct stat socket {};
        if (!runtime.isEmpty() && ::stat((runtime + "/bus").constData(), &socket) == 0 && S_ISSOCK(socket.st_mode) &&
            socket.st_uid == ::getuid())
            addresses.session = unixSocketAddress(runtime + "/bus");
    }
    addresses.system = qgetenv("DBUS_SYSTEM_BUS_ADDRESS");
    if (addresses.system.isEmpty())
        addresses.system = "unix:path=/var/run/dbus/system_bus_socket";
    return addresses;
}

namespace {
// A try may never end; it holds nothing of its owner's but the shared Trial.
void letRun(std::thread thread) {
    if (thread.joinable())
        thread.detach();
}
} // namespace

DesktopBuses::DesktopBuses(const Addresses &addresses, QObject *parent) : QObject(parent) {
    letRun(start(Bus::Session, addresses.session));
    letRun(start(Bus::System, addresses.system));
}

DesktopBuses::DesktopBuses(const Addresses &addresses, std::chrono::milliseconds sessionBound, QObject *parent)
    : QObject(parent) {
    // libdbus reads the environment with getenv(), which setenv() may pull from under it on another thread.
    const char *const variable = "DBUS_SESSION_BUS_ADDRESS";
    const char *const set = std::getenv(variable);
    const std::optional<QByteArray> given = set ? std::optional(QByteArray(set)) : std::nullopt;
    std::thread session = start(Bus::Session, addresses.session);
    if (session.joinable()) {
        ::setenv(variable, HiddenAddress, 1);
        m_sessionHidden = true;
        const std::shared_ptr<Trial> &trial = m_session.trial;
        std::unique_lock lock(trial->mutex);
        const bool ended = trial->changed.wait_for(lock, sessionBound, [&] { return trial->state != State::Trying; });
        lock.unlock();
        if (ended) {
            session.join();
            if (given)
                ::setenv(variable, given->constData(), 1);
            else
                ::unsetenv(variable);
            m_sessionHidden = false;
        } else {
            letRun(std::move(session));
        }
    }
    letRun(start(Bus::System, addresses.system));
}

DesktopBuses::~DesktopBuses() {
    for (Line *each : {&m_session, &m_system}) {
        if (!each->trial)
            continue;
        const std::lock_guard lock(each->trial->mutex);
        each->trial->owner = nullptr;
    }
}

std::thread DesktopBuses::start(Bus bus, const QByteArray &address) {
    if (address.isEmpty())
        return {};
    auto trial = std::make_shared<Trial>();
    trial->address = address;
    trial->owner = this;
    line(bus).trial = trial;
    return std::thread([trial, bus] {
        const bool answered = busAnswers(trial->address);
        const std::lock_guard lock(trial->mutex);
        trial->state = answered ? State::Answered : State::Failed;
        trial->changed.notify_all();
        // Under the lock, so the owner cannot go meanwhile; a call still queued when it goes is dropped with it.
        if (DesktopBuses *owner = trial->owner)
            QMetaObject::invokeMethod(
                owner, [owner, bus] { owner->answered(bus); }, Qt::QueuedConnection);
    });
}

DesktopBuses::State DesktopBuses::state(Bus bus) const {
    const std::shared_ptr<Trial> &trial = line(bus).trial;
    if (!trial)
        return State::Absent;
    const std::lock_guard lock(trial->mutex);
    return trial->state;
}

void DesktopBuses::use(Bus bus, QObject *receiver, Use use) {
    Line &chosen = line(bus);
    if (!chosen.connection && state(bus) == State::Answered)
        answered(bus);
    if (chosen.connection)
        use(*chosen.connection);
    else if (state(bus) == State::Trying)
        chosen.waiting.append({receiver, std::move(use)});
}

void DesktopBuses::answered(Bus bus) {
    Line &chosen = line(bus);
    if (!chosen.connection && state(bus) == State::Answered) {
        const QString address = QString::fromUtf8(chosen.trial->address);
        QDBusConnection connection = bus == Bus::System ? QDBusConnection::connectToBus(address, SystemName)
                                     : m_sessionHidden  ? QDBusConnection::connectToBus(address, SessionName)
                                                        : QDBusConnection::sessionBus();
        // It answered a moment ago; should it be gone now, it is treated as one that failed.
        if (connection.isConnected())
            chosen.connection = connection;
    }
    const QList<Waiting> waiting = std::exchange(chosen.waiting, {});
    if (!chosen.connection)
        return;
    for (const Waiting &each : waiting) {
        if (each.receiver)
            each.use(*chosen.connection);
    }
}

} // namespace brimora
