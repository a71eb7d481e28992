#include "TrayHost.h"

#include "DesktopBuses.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>
#include <QGuiApplication>
#include <QtGui/qguiapplication_platform.h>

#include <xcb/xcb.h>

#include <cstdlib>

namespace brimora {

namespace {

// Whether an XEmbed tray owns its selection on the display's default screen; without asking the toolkit,
// which would settle on XEmbed for the run.
bool xembedTrayPresent() {
    const auto *x11 = qApp->nativeInterface<QNativeInterface::QX11Application>();
    xcb_connection_t *connection = x11 ? x11->connection() : nullptr;
    if (!connection)
        return false;
    const QByteArray display = qgetenv("DISPLAY");
    const qsizetype dot = display.lastIndexOf('.');
    const QByteArray screen = dot > display.lastIndexOf(':') ? display.mid(dot + 1) : QByteArray("0");
    const QByteArray name = "_NET_SYSTEM_TRAY_S" + QByteArray::number(screen.toInt());
    xcb_intern_atom_reply_t *atom =
        xcb_intern_atom_reply(connection, xcb_intern_atom(connection, true, name.size(), name.constData()), nullptr);
    if (!atom)
        return false;
    const xcb_atom_t selection = atom->atom;
    std::free(atom);
    if (selection == XCB_ATOM_NONE)
        return false;
    xcb_get_selection_owner_reply_t *owner =
        xcb_get_selection_owner_reply(connection, xcb_get_selection_owner(connection, selection), nullptr);
    const bool owned = owner && owner->owner != XCB_WINDOW_NONE;
    std::free(owner);
    return owned;
}

const QString WatcherService = QStringLiteral("org.kde.StatusNotifierWatcher");
const QString WatcherPath = QStringLiteral("/StatusNotifierWatcher");
// A watcher that has not answered by then is taken as frozen: Qt's own calls to it would block.
constexpr int WatcherTimeoutMs = 2000;

} // namespace

TrayHost::TrayHost(DesktopBuses &buses, QObject *parent) : QObject(parent), m_buses(buses) {}

void TrayHost::look() {
    const QString platform = QGuiApplication::platformName();
    if (platform != QLatin1String("xcb") && !platform.startsWith(QLatin1String("wayland")))
        return;
    if (m_buses.state(DesktopBuses::Bus::Session) != DesktopBuses::State::Answered)
        return noStatusNotifierHost();
    m_buses.use(DesktopBuses::Bus::Session, this, [this](const QDBusConnection &bus) {
        m_bus = bus;
        askWatcher(bus);
    });
}

void TrayHost::stopWaiting() {
    m_done = true;
}

void TrayHost::askWatcher(const QDBusConnection &bus) {
    QDBusMessage get = QDBusMessage::createMethodCall(
        WatcherService, WatcherPath, QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
    get << WatcherService << QStringLiteral("IsStatusNotifierHostRegistered");
    auto *call = new QDBusPendingCallWatcher(bus.asyncCall(get, WatcherTimeoutMs), this);
    connect(call, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher *call) {
        call->deleteLater();
        const QDBusPendingReply<QDBusVariant> reply = *call;
        if (!reply.isError() && reply.value().variant().toBool())
            return Q_EMIT found(true);
        if (reply.isError() && reply.error().type() == QDBusError::NoReply)
            return; // frozen: the toolkit must not be let near it
        noStatusNotifierHost();
    });
}

void TrayHost::noStatusNotifierHost() {
    // Over X11 the toolkit falls back to an XEmbed tray; asked before there is one, it would not use a D-Bus
    // tray that comes later. So it is asked only once an XEmbed tray is known to be there.
    if (xembedTrayPresent())
        return Q_EMIT found(false);
    waitForStatusNotifierHost();
}

void TrayHost::waitForStatusNotifierHost() {
    if (!m_bus || m_waiting)
        return;
    m_waiting = true;
    // Through use(), which waits for Qt's bus thread to be free, so that the subscriptions return at once.
    m_buses.use(DesktopBuses::Bus::Session, this, [this](const QDBusConnection &bus) {
        // The bus's own name Qt never looks up; the watcher's it would, blocking, so that signal is taken from
        // any sender: all it does is have the watcher asked again.
        QDBusConnection connection = bus;
        connection.connect(QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
                           QStringLiteral("org.freedesktop.DBus"), QStringLiteral("NameOwnerChanged"), {WatcherService},
                           QString(), this, SLOT(statusNotifierHostMayHaveCome()));
        DesktopBuses::subscribe(bus, WatcherPath, WatcherService, QStringLiteral("StatusNotifierHostRegistered"), this,
                                SLOT(statusNotifierHostMayHaveCome()));
    });
}

void TrayHost::statusNotifierHostMayHaveCome() {
    if (m_bus && !m_done)
        askWatcher(*m_bus);
}

} // namespace brimora
