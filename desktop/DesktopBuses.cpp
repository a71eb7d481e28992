#include "DesktopBuses.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QTimer>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <set>
#include <thread>

#include <dbus/dbus.h>
#include <dirent.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace brimora {

using namespace std::chrono_literals;

namespace {

// What Qt's bus code reads while a session bus is hidden: an address of no known kind, which libdbus
// refuses at once, where an unset variable would send it looking for a bus of its own.
constexpr const char *HiddenAddress = "hidden:";
const QString SessionName = QStringLiteral("brimora_session");
const QString SystemName = QStringLiteral("brimora_system");
const QString BusService = QStringLiteral("org.freedesktop.DBus");
const QString BusPath = QStringLiteral("/org/freedesktop/DBus");
// Each call of the trial; a bus slower than this is of no use to a desktop program.
constexpr int TrialReplyTimeoutMs = 10000;
// Qt's connection does less than the trial (no second call), so it gets as long as the trial took, and this.
constexpr std::chrono::milliseconds ConnectMargin = 500ms;
// How often a use waits for Qt's bus thread to be free again.
constexpr std::chrono::milliseconds FreeAgainPoll = 50ms;
constexpr int OwnerTimeoutMs = 5000;

std::atomic<int> s_connecting{0};
// One Qt connection at a time, so that the new sockets to its bus are its own.
std::mutex s_qtConnect;
// The trials' own sockets, never cut; and the cut's scan.
std::mutex s_sockets;
std::set<int> s_trialSockets;

// The address at the far end of a socket, as the kernel gives it.
using Peer = QByteArray;

Peer peerOf(int fd) {
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    if (::getpeername(fd, reinterpret_cast<sockaddr *>(&address), &length) != 0)
        return {};
    return QByteArray(reinterpret_cast<const char *>(&address), qsizetype(length));
}

// This process's sockets connected to the peer.
std::set<int> socketsTo(const Peer &peer) {
    std::set<int> found;
    if (peer.isEmpty())
        return found;
    DIR *folder = ::opendir("/proc/self/fd");
    if (!folder)
        return found;
    while (const dirent *entry = ::readdir(folder)) {
        char *end = nullptr;
        const long fd = std::strtol(entry->d_name, &end, 10);
        if (end != entry->d_name && *end == '\0' && peerOf(int(fd)) == peer)
            found.insert(int(fd));
    }
    ::closedir(folder);
    return found;
}

QByteArray unixSocketAddress(const QByteArray &path) {
    char *escaped = dbus_address_escape_value(path.constData());
    if (!escaped)
        return {};
    const QByteArray address = "unix:path=" + QByteArray(escaped);
    dbus_free(escaped);
    return address;
}

bool answers(DBusConnection *connection, const char *member, const char *argument, DBusError *error) {
    DBusMessage *call = dbus_message_new_method_call(DBUS_SERVICE_DBUS, DBUS_PATH_DBUS, DBUS_INTERFACE_DBUS, member);
    if (!call)
        return false;
    if (argument && !dbus_message_append_args(call, DBUS_TYPE_STRING, &argument, DBUS_TYPE_INVALID)) {
        dbus_message_unref(call);
        return false;
    }
    DBusMessage *reply = dbus_connection_send_with_reply_and_block(connection, call, TrialReplyTimeoutMs, error);
    dbus_message_unref(call);
    if (reply)
        dbus_message_unref(reply);
    return reply != nullptr;
}

// Connects, authenticates, says Hello and asks who owns the bus's own name, as a program's first uses of a
// bus do, then hangs up; the peer is where the socket led. Blocks for as long as the bus takes: a bus that
// answers Hello and nothing after it fails here instead of in Qt. Not through dbus_bus_register(), which
// holds a lock of the whole library while it waits, so that one bus that never answers would stall every
// other bus of the program, Qt's included.
bool proves(const QByteArray &address, Peer &peer) {
    DBusError error;
    dbus_error_init(&error);
    bool answered = false;
    if (DBusConnection *connection = dbus_connection_open_private(address.constData(), &error)) {
        dbus_connection_set_exit_on_disconnect(connection, false);
        int fd = -1;
        if (dbus_connection_get_socket(connection, &fd)) {
            const std::lock_guard lock(s_sockets);
            s_trialSockets.insert(fd);
            peer = peerOf(fd);
        }
        answered = answers(connection, "Hello", nullptr, &error) &&
                   answers(connection, "GetNameOwner", DBUS_SERVICE_DBUS, &error);
        {
            const std::lock_guard lock(s_sockets);
            s_trialSockets.erase(fd);
        }
        dbus_connection_close(connection);
        dbus_connection_unref(connection);
    }
    dbus_error_free(&error);
    return answered;
}

// Qt's connection, made on this thread while Qt's bus thread registers it. Should the bus fall silent
// after its trial, libdbus would wait for it for good, holding Qt's bus thread, and with it every bus
// connection of the program and its end; so what the connection opened is shut down after the bound,
// and Qt comes back with a connection that failed.
QDBusConnection connectCutAfter(const std::function<QDBusConnection()> &connect, const Peer &peer,
                                std::chrono::milliseconds bound) {
    const std::lock_guard one(s_qtConnect);
    ++s_connecting;
    std::set<int> before;
    {
        const std::lock_guard lock(s_sockets);
        before = socketsTo(peer);
    }
    std::mutex mutex;
    std::condition_variable changed;
    bool done = false;
    std::thread watch([&] {
        std::unique_lock lock(mutex);
        if (changed.wait_for(lock, bound, [&] { return done; }))
            return;
        lock.unlock();
        const std::lock_guard sockets(s_sockets);
        for (const int fd : socketsTo(peer)) {
            if (!before.count(fd) && !s_trialSockets.count(fd))
                ::shutdown(fd, SHUT_RDWR);
        }
    });
    QDBusConnection connection = connect();
    {
        const std::lock_guard lock(mutex);
        done = true;
    }
    changed.notify_all();
    watch.join();
    --s_connecting;
    return connection;
}

// A try may never end; it holds nothing of its owner's but the shared Trial.
void letRun(std::thread thread) {
    if (thread.joinable())
        thread.detach();
}

} // namespace

// Shared between the owner and the thread that tries the bus, which may outlive it.
struct DesktopBuses::Trial {
    QByteArray address;
    std::mutex mutex;
    std::condition_variable changed;
    State state = State::Trying;
    std::optional<QDBusConnection> connection;
    // Settling in main(): the thread waits for the decision between Qt's shared connection and one of ours.
    bool settling = false;
    bool proved = false;
    bool decided = false;
    bool shared = true;            // the session bus through Qt's shared connection, which Qt's own uses take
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
    if (!addresses.session.isEmpty())
        ::setenv(variable, HiddenAddress, 1);
    std::thread session = start(Bus::Session, addresses.session, true);
    if (session.joinable()) {
        const std::shared_ptr<Trial> &trial = m_session.trial;
        std::unique_lock lock(trial->mutex);
        trial->changed.wait_for(lock, sessionBound, [&] { return trial->proved || trial->state != State::Trying; });
        // Given back before the thread goes on to Qt, which reads it; kept hidden unless the bus proved itself.
        trial->shared = trial->proved;
        if (trial->proved) {
            if (given)
                ::setenv(variable, given->constData(), 1);
            else
                ::unsetenv(variable);
        }
        trial->decided = true;
        trial->changed.notify_all();
    }
    letRun(std::move(session));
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

std::thread DesktopBuses::start(Bus bus, const QByteArray &address, bool settling) {
    if (address.isEmpty())
        return {};
    auto trial = std::make_shared<Trial>();
    trial->address = address;
    trial->owner = this;
    trial->settling = settling;
    line(bus).trial = trial;
    return std::thread([trial, bus] {
        Peer peer;
        const auto began = std::chrono::steady_clock::now();
        const bool proved = proves(trial->address, peer);
        const auto took =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - began);
        std::unique_lock lock(trial->mutex);
        trial->proved = proved;
        trial->changed.notify_all();
        if (proved && trial->settling)
            trial->changed.wait(lock, [&] { return trial->decided; });
        const bool shared = trial->shared;
        lock.unlock();

        std::optional<QDBusConnection> connection;
        if (proved) {
            const QString address = QString::fromUtf8(trial->address);
            const QString name = bus == Bus::System ? SystemName : SessionName;
            const QDBusConnection made = connectCutAfter(
                [&] {
                    return bus == Bus::Session && shared ? QDBusConnection::sessionBus()
                                                         : QDBusConnection::connectToBus(address, name);
                },
                peer, took + ConnectMargin);
            if (made.isConnected())
                connection = made;
            else if (bus == Bus::System || !shared)
                QDBusConnection::disconnectFromBus(name); // not to be handed to a later connectToBus by name
        }
        lock.lock();
        trial->connection = connection;
        trial->state = connection ? State::Answered : State::Failed;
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

bool DesktopBuses::connecting() {
    return s_connecting > 0;
}

void DesktopBuses::use(Bus bus, QObject *receiver, Use use) {
    Line &chosen = line(bus);
    const State now = state(bus);
    if (now == State::Answered && chosen.waiting.isEmpty() && !connecting()) {
        const std::lock_guard lock(chosen.trial->mutex);
        const QDBusConnection connection = *chosen.trial->connection;
        return use(connection);
    }
    if (now != State::Answered && now != State::Trying)
        return;
    chosen.waiting.append({receiver, std::move(use)});
    if (now == State::Answered)
        QTimer::singleShot(FreeAgainPoll, this, [this, bus] { answered(bus); });
}

void DesktopBuses::answered(Bus bus) {
    Line &chosen = line(bus);
    if (state(bus) != State::Answered) {
        chosen.waiting.clear();
        return;
    }
    if (chosen.waiting.isEmpty())
        return;
    // Qt's bus thread is making another connection: a subscription in there would wait for it.
    if (connecting())
        return QTimer::singleShot(FreeAgainPoll, this, [this, bus] { answered(bus); });
    std::optional<QDBusConnection> connection;
    {
        const std::lock_guard lock(chosen.trial->mutex);
        connection = chosen.trial->connection;
    }
    const QList<Waiting> waiting = std::exchange(chosen.waiting, {});
    for (const Waiting &each : waiting) {
        if (each.receiver)
            each.use(*connection);
    }
}

bool DesktopBuses::subscribe(const QDBusConnection &bus, const QString &path, const QString &interface,
                             const QString &name, QObject *receiver, const char *slot,
                             const QStringList &argumentMatch) {
    QDBusConnection connection = bus;
    return connection.connect(QString(), path, interface, name, argumentMatch, QString(), receiver, slot);
}

NameOwner::NameOwner(const QDBusConnection &bus, const QString &name, QObject *parent) : QObject(parent), m_name(name) {
    // The bus's own name is never looked up by Qt, and only the bus itself sends as it.
    QDBusConnection connection = bus;
    connection.connect(BusService, BusPath, BusService, QStringLiteral("NameOwnerChanged"), {name}, QString(), this,
                       SLOT(ownerChanged(QString, QString, QString)));
    QDBusMessage ask = QDBusMessage::createMethodCall(BusService, BusPath, BusService, QStringLiteral("GetNameOwner"));
    ask << name;
    auto *watcher = new QDBusPendingCallWatcher(connection.asyncCall(ask, OwnerTimeoutMs), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher *call) {
        call->deleteLater();
        const QDBusPendingReply<QString> reply = *call;
        if (!m_changed && reply.isValid())
            m_owner = reply.value();
    });
}

void NameOwner::ownerChanged(const QString &name, const QString &oldOwner, const QString &newOwner) {
    Q_UNUSED(oldOwner);
    if (name != m_name)
        return;
    m_owner = newOwner;
    m_changed = true;
}

} // namespace brimora
