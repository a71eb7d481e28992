#include "Client.h"

#include "HandlerEdge.h"
#include "WindowLook.h"
#include "ui_Client.h"

#include "NetworkWake.h"
#include "RequestActivity.h"
#include "ServiceRequests.h"

#include <QCloseEvent>
#include <QTemporaryFile>
#include <QUrl>

#include <algorithm>
#include <climits>

namespace brimora::ui {

namespace {
const QEvent::Type FormShowEvent = static_cast<QEvent::Type>(QEvent::registerEventType());
}

TProgramm::TProgramm(QWidget *parent)
    : QWidget(parent), m_ui(std::make_unique<Ui::TProgramm>()), Minimierungstimer(this), UpdateTimer(this),
      Win10Info(this) {
    windowlook::loadArtwork();
    m_ui->setupUi(this);

    setWindowFlags(windowlook::closeAndMinimiseOnly(Qt::Window));
    setFixedSize(232, 223);
    QPalette colours = palette();
    colours.setColor(QPalette::Window, Qt::white);
    colours.setColor(QPalette::WindowText, Qt::black);
    setPalette(colours);
    setAutoFillBackground(true);
    setWindowIcon(windowlook::appIcon());
    windowlook::useDesignedSizeAsPixels({m_ui->IPL, m_ui->IPAdresseL, m_ui->InfoL});
    windowlook::showPicture(m_ui->Logo, QStringLiteral(":/images/logo.png"));

    m_iconFile.reset(QTemporaryFile::createNativeFile(QStringLiteral(":/images/app-icon.png")));
    if (m_iconFile)
        Win10Info.setAppIcon(QUrl::fromLocalFile(m_iconFile->fileName()).toString());

    // Menu choices run after the menu has closed; one made while a request waits runs once the wait is over.
    connect(
        m_ui->UpdateErzwingenMenue, &QAction::triggered, this,
        [this] { whenIdle(&TProgramm::UpdateErzwingenMenueClick); }, Qt::QueuedConnection);
    connect(
        m_ui->BeendenMenue, &QAction::triggered, this, [this] { runHandler([this] { BeendenMenueClick(); }); },
        Qt::QueuedConnection);
    connect(
        m_ui->EinstellungenMenue, &QAction::triggered, this, [this] { whenIdle(&TProgramm::EinstellungenMenueClick); },
        Qt::QueuedConnection);
    connect(
        m_ui->InfoMenue, &QAction::triggered, this, [this] { whenIdle(&TProgramm::InfoMenueClick); },
        Qt::QueuedConnection);

    Minimierungstimer.setObjectName(QStringLiteral("Minimierungstimer"));
    UpdateTimer.setObjectName(QStringLiteral("UpdateTimer"));
    Win10Info.setObjectName(QStringLiteral("Win10Info"));
    connect(&Minimierungstimer, &QTimer::timeout, this, [this] { runHandler([this] { MinimierungstimerTimer(); }); });
    connect(&UpdateTimer, &QTimer::timeout, this, [this] { runHandler([this] { UpdateTimerTimer(); }); });
    connect(&Win10Info, &brimora::Notifier::actionInvoked, this,
            [this] { runHandler([this] { restoreFromNotification(); }); });
    Minimierungstimer.start(200);
    UpdateTimer.start(6000);
}

TProgramm::~TProgramm() = default;

void TProgramm::startMinimiseTimer() {
    Minimierungstimer.start();
}

void TProgramm::setAddressText(const QString &text) {
    m_ui->IPAdresseL->setText(text);
}

void TProgramm::setResultText(const QString &text) {
    m_ui->InfoL->setText(text);
}

void TProgramm::setUpdateTimerPeriod(quint32 ms) {
    // QTimer holds an int: longer periods (above about 24.8 days) become the longest it can hold.
    const int period = static_cast<int>(std::min<quint32>(ms, INT_MAX));
    // The same period again must not restart the running count.
    if (period == UpdateTimer.interval())
        return;
    if (period == 0) {
        UpdateTimer.stop();
        UpdateTimer.setInterval(0);
        return;
    }
    UpdateTimer.start(period);
}

void TProgramm::stopMinimiseTimer() {
    Minimierungstimer.stop();
}

void TProgramm::showSetupModal() {
    Q_EMIT setupModalRequested();
}

void TProgramm::hideSetup() {
    Q_EMIT setupHideRequested();
}

void TProgramm::showWindow() {
    show();
}

void TProgramm::closeWindow() {
    close();
}

void TProgramm::setVisible(bool visible) {
    const bool appearing = visible && !isVisible();
    if (appearing && !m_placed) {
        windowlook::centreOnScreen(*this);
        m_placed = true;
    }
    if (visible && !appearing && !isMinimized())
        raise();
    QWidget::setVisible(visible);
    if (appearing && isVisible()) {
        // Run once the window is on screen, so that a setup window opened here comes up in front of it;
        // delivered as an event so that a failure reaches the general report.
        QEvent formShow(FormShowEvent);
        QCoreApplication::sendEvent(this, &formShow);
    }
}

bool TProgramm::event(QEvent *event) {
    if (event->type() == FormShowEvent) {
        runHandler([this] { FormShow(); });
        return true;
    }
    return QWidget::event(event);
}

void TProgramm::closeEvent(QCloseEvent *event) {
    QWidget::closeEvent(event);
    // The main window's close ends the program, even while the setup window stays open or a request
    // waits: the request is cut short, and nothing follows from it.
    if (event->isAccepted()) {
        brimora::service::cancelRequests();
        QCoreApplication::quit();
    }
}

void TProgramm::watchNetwork() {
    if (m_wake)
        return;
    m_wake = new brimora::NetworkWake(this);
    connect(m_wake, &brimora::NetworkWake::tickDue, this, [this] { runHandler([this] { earlyTick(); }); });
}

void TProgramm::whenIdle(void (TProgramm::*handler)()) {
    // A menu choice made while a request waits runs once the wait is over, never nested inside it.
    if (!brimora::service::requestUnderway()) {
        runHandler([this, handler] { (this->*handler)(); });
        return;
    }
    connect(
        &brimora::service::RequestActivity::instance(), &brimora::service::RequestActivity::idle, this,
        [this, handler] { whenIdle(handler); }, Qt::ConnectionType(Qt::QueuedConnection | Qt::SingleShotConnection));
}

void TProgramm::FormShow() {
    m_cycle.FormShow();
}

void TProgramm::MinimierungstimerTimer() {
    showMinimized();
    Minimierungstimer.stop();
}

void TProgramm::UpdateTimerTimer() {
    m_cycle.UpdateTimerTimer();
}

void TProgramm::earlyTick() {
    m_cycle.earlyTick();
}

void TProgramm::UpdateErzwingenMenueClick() {
    m_cycle.UpdateErzwingenMenueClick();
}

void TProgramm::BeendenMenueClick() {
    close();
}

void TProgramm::EinstellungenMenueClick() {
    Q_EMIT setupRequested();
}

void TProgramm::InfoMenueClick() {
    Q_EMIT aboutRequested();
}

void TProgramm::restoreFromNotification() {
    showNormal();
    raise();
    activateWindow();
}

} // namespace brimora::ui
