#include "TrayIcon.h"

#include "MainWindow.h"
#include "StatusIcon.h"

#include <QEvent>
#include <QSystemTrayIcon>
#include <QTextDocument>
#include <QTimer>

#include <chrono>

namespace brimora::ui {

namespace {
// The start-up's first request goes out meanwhile: making the icon takes the thread for some milliseconds.
constexpr std::chrono::milliseconds LookAfterPaint(200);
} // namespace

QString trayToolTip(const QString &plain, bool statusNotifier) {
    return statusNotifier ? plain.toHtmlEscaped() : Qt::convertFromPlainText(plain, Qt::WhiteSpaceNormal);
}

TrayIcon::TrayIcon(const brimora::UpdateStatus &status, MainWindow &main, QObject *parent)
    : QObject(parent), m_status(status), m_main(main) {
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
        QTimer::singleShot(LookAfterPaint, this, &TrayIcon::trayWanted);
    }
    return QObject::eventFilter(watched, event);
}

void TrayIcon::showInTray(bool statusNotifier) {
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
    m_icon->setToolTip(trayToolTip(text, m_statusNotifier));
}

} // namespace brimora::ui
