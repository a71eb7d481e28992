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

namespace brimora::ui {

namespace {
const QString WatcherService = QStringLiteral("org.kde.StatusNotifierWatcher");
const QString WatcherPath = QStringLiteral("/StatusNotifierWatcher");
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
    if (watched == &m_main && event->type() == QEvent::Paint) {
        m_main.removeEventFilter(this);
        QTimer::singleShot(0, this, &TrayIcon::lookForTray);
    }
    return QObject::eventFilter(watched, event);
}

void TrayIcon::lookForTray() {
    if (m_buses.state(brimora::DesktopBuses::Bus::Session) != brimora::DesktopBuses::State::Answered)
        return noStatusNotifierHost();
    m_buses.use(brimora::DesktopBuses::Bus::Session, this, [this](const QDBusConnection &bus) { askWatcher(bus); });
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
    // Over X11 the toolkit falls back to the XEmbed tray. Elsewhere there is no tray without a host.
    if (QGuiApplication::platformName() == QLatin1String("xcb") && QSystemTrayIcon::isSystemTrayAvailable())
        showIcon(false);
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
    connect(&m_status, &brimora::UpdateStatus::changed, this, &TrayIcon::followStatus);
    followStatus();
    m_icon->show();
    Q_EMIT shown();
}

void TrayIcon::followStatus() {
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
