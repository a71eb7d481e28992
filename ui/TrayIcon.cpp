#include "TrayIcon.h"

#include "MainWindow.h"
#include "StatusIcon.h"

#include "DesktopBuses.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>
#include <QGuiApplication>
#include <QSystemTrayIcon>
#include <QTextDocument>
#include <QTimer>
#include <QtGui/qguiapplication_platform.h>

#include <xcb/xcb.h>

#include <chrono>
#include <cstdlib>

namespace brimora::ui {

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
// The start-up's first request goes out meanwhile: making the icon takes the thread for some milliseconds.
constexpr std::chrono::milliseconds LookAfterPaint(200);
// A watcher that has not answered by then is taken as frozen: Qt's own calls to it would block.
constexpr int WatcherTimeoutMs = 2000;
} // namespace

TrayIcon::TrayIcon(const brimora::UpdateStatus &status, MainWindow &main, brimora::DesktopBuses &buses, QObject *parent)
    : QObject(parent), m_status(status), m_main(main), m_buses(buses) {
    const QList<QAction *> actions = main.statusMenuActions();
    for (QAction *action : actions) {
        if (action == actions.last())
            m_menu.addSeparator();
        m_menu.addAction(action);
    }
    m_menu.setAccessibleName(QStringLiteral("Brimora-Client"));
    main.installEventFilter(this);
}

TrayIcon::~TrayIcon() = default;

bool TrayIcon::eventFilter(QObject *watched, QEvent *event) {
    // A window minimised before the window manager let it paint is never painted until it is restored.
    if (watched == &m_main && (event->type() == QEvent::Paint || event->type() == QEvent::WindowStateChange)) {
        m_main.removeEventFilter(this);
        QTimer::singleShot(LookAfterPaint, this, &TrayIcon::lookForTray);
    }
    return QObject::eventFilter(watched, event);
}

void TrayIcon::lookForTray() {
    // Only a window system has a tray; the offscreen and minimal platforms never do.
    const QString platform = QGuiApplication::platformName();
    if (platform != QLatin1String("xcb") && !platform.startsWith(QLatin1String("wayland")))
        return;
    if (m_buses.state(brimora::DesktopBuses::Bus::Session) != brimora::DesktopBuses::State::Answered)
        return noStatusNotifierHost();
    m_buses.use(brimora::DesktopBuses::Bus::Session, this, [this](const QDBusConnection &bus) {
        m_bus = bus;
        askWatcher(bus);
    });
}

// Asked without waiting: the toolkit's own check is a blocking call, safe only once the watcher has answered.
void TrayIcon::askWatcher(const QDBusConnection &bus) {
    QDBusMessage get = QDBusMessage::createMethodCall(
        WatcherService, WatcherPath, QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
    get << WatcherService << QStringLiteral("IsStatusNotifierHostRegistered");
    auto *call = new QDBusPendingCallWatcher(bus.asyncCall(get, WatcherTimeoutMs), this);
    connect(call, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher *call) {
        call->deleteLater();
        const QDBusPendingReply<QDBusVariant> reply = *call;
        if (!reply.isError() && reply.value().variant().toBool())
            return showIcon(true);
        if (reply.isError() && reply.error().type() == QDBusError::NoReply)
            return; // frozen: the toolkit must not be let near it
        noStatusNotifierHost();
    });
}

void TrayIcon::noStatusNotifierHost() {
    // Over X11 the toolkit falls back to an XEmbed tray; asked before there is one, it would not use a D-Bus
    // tray that comes later. So it is asked only once an XEmbed tray is known to be there.
    if (xembedTrayPresent())
        return showIcon(false);
    waitForStatusNotifierHost();
}

void TrayIcon::waitForStatusNotifierHost() {
    if (!m_bus || m_waiting)
        return;
    m_waiting = true;
    m_bus->connect(QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
                   QStringLiteral("org.freedesktop.DBus"), QStringLiteral("NameOwnerChanged"), {WatcherService},
                   QString(), this, SLOT(statusNotifierHostMayHaveCome()));
    m_bus->connect(WatcherService, WatcherPath, WatcherService, QStringLiteral("StatusNotifierHostRegistered"), this,
                   SLOT(statusNotifierHostMayHaveCome()));
}

void TrayIcon::statusNotifierHostMayHaveCome() {
    if (m_bus && !m_icon)
        askWatcher(*m_bus);
}

void TrayIcon::showIcon(bool statusNotifier) {
    if (m_icon || !QSystemTrayIcon::isSystemTrayAvailable())
        return;
    m_statusNotifier = statusNotifier;
    m_icon = std::make_unique<QSystemTrayIcon>();
    m_icon->setContextMenu(&m_menu);
    connect(m_icon.get(), &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick)
            m_main.bringToFront();
    });
    m_showWaiting.setSingleShot(true);
    m_showWaiting.setInterval(std::chrono::milliseconds(500));
    connect(&m_showWaiting, &QTimer::timeout, this, &TrayIcon::showStatus);
    connect(&m_status, &brimora::UpdateStatus::changed, this, &TrayIcon::followStatus);
    followStatus();
    m_icon->show();
    Q_EMIT shown();
}

void TrayIcon::followStatus() {
    // Most requests are answered within a moment: showing "waiting" for each would only make the icon blink,
    // and the tray redraw it twice a minute.
    const bool waiting = m_status.state() == brimora::UpdateStatus::State::Waiting;
    if (waiting && m_shownState && m_shownState != brimora::UpdateStatus::State::Waiting) {
        if (!m_showWaiting.isActive())
            m_showWaiting.start();
        return;
    }
    m_showWaiting.stop();
    showStatus();
}

void TrayIcon::showStatus() {
    const brimora::UpdateStatus::State state = m_status.state();
    if (m_shownState != state) {
        m_shownState = state;
        QIcon &icon = m_icons[state];
        if (icon.isNull())
            icon = statusIcon(state);
        m_icon->setIcon(icon);
    }
    const QString text = m_status.toolTip();
    if (text == m_shownToolTip)
        return;
    m_shownToolTip = text;
    m_icon->setToolTip(m_statusNotifier ? text : Qt::convertFromPlainText(text, Qt::WhiteSpaceNormal));
}

} // namespace brimora::ui
