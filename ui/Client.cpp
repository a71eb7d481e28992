#include "Client.h"

#include "HandlerEdge.h"
#include "Info.h"
#include "Setup.h"
#include "WindowLook.h"
#include "ui_Client.h"

#include "RequestActivity.h"
#include "ServiceRequests.h"

#include <QCloseEvent>
#include <QTemporaryFile>
#include <QUrl>

#include <algorithm>
#include <climits>

namespace {
const QEvent::Type FormShowEvent = static_cast<QEvent::Type>(QEvent::registerEventType());
}

TProgramm::TProgramm(QWidget *parent) : QWidget(parent), Minimierungstimer(this), UpdateTimer(this), Win10Info(this) {
    windowlook::loadArtwork();
    Ui::TProgramm form;
    form.setupUi(this);
    Menue = form.Menue;
    DateiMenue = form.DateiMenue;
    BeendenMenue = form.BeendenMenue;
    UpdateErzwingenMenue = form.UpdateErzwingenMenue;
    EinstellungenMenue = form.EinstellungenMenue;
    InfoMenue = form.InfoMenue;
    IPL = form.IPL;
    IPAdresseL = form.IPAdresseL;
    Logo = form.Logo;
    InfoL = form.InfoL;

    setWindowFlags(windowlook::closeAndMinimiseOnly(Qt::Window));
    setFixedSize(232, 223);
    QPalette colours = palette();
    colours.setColor(QPalette::Window, Qt::white);
    colours.setColor(QPalette::WindowText, Qt::black);
    setPalette(colours);
    setAutoFillBackground(true);
    setWindowIcon(windowlook::appIcon());
    windowlook::useDesignedSizeAsPixels({IPL, IPAdresseL, InfoL});
    windowlook::showPicture(Logo, QStringLiteral(":/images/logo.png"));

    m_iconFile.reset(QTemporaryFile::createNativeFile(QStringLiteral(":/images/app-icon.png")));
    if (m_iconFile)
        Win10Info.setAppIcon(QUrl::fromLocalFile(m_iconFile->fileName()).toString());

    // Menu choices run after the menu has closed, so a failing handler never unwinds through it.
    connect(
        UpdateErzwingenMenue, &QAction::triggered, this, [this] { whenIdle(&TProgramm::UpdateErzwingenMenueClick); },
        Qt::QueuedConnection);
    connect(
        BeendenMenue, &QAction::triggered, this, [this] { runHandler([this] { BeendenMenueClick(); }); },
        Qt::QueuedConnection);
    connect(
        EinstellungenMenue, &QAction::triggered, this, [this] { whenIdle(&TProgramm::EinstellungenMenueClick); },
        Qt::QueuedConnection);
    connect(
        InfoMenue, &QAction::triggered, this, [this] { whenIdle(&TProgramm::InfoMenueClick); }, Qt::QueuedConnection);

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

void TProgramm::setOtherWindows(TSetupForm *setup, TAbout *about) {
    m_setup = setup;
    m_about = about;
}

void TProgramm::ReadEinstellungen() {
    m_cycle.ReadEinstellungen();
}

void TProgramm::UpdateIP() {
    m_cycle.UpdateIP();
}

void TProgramm::GetIP() {
    m_cycle.GetIP();
}

void TProgramm::startMinimiseTimer() {
    Minimierungstimer.start();
}

void TProgramm::setAddressText(const QString &text) {
    IPAdresseL->setText(text);
}

void TProgramm::setResultText(const QString &text) {
    InfoL->setText(text);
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
    if (m_setup)
        m_setup->showModal();
}

void TProgramm::hideSetup() {
    if (m_setup)
        m_setup->hide();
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

void TProgramm::UpdateErzwingenMenueClick() {
    m_cycle.UpdateErzwingenMenueClick();
}

void TProgramm::BeendenMenueClick() {
    close();
}

void TProgramm::EinstellungenMenueClick() {
    if (m_setup)
        m_setup->showNonModal();
}

void TProgramm::InfoMenueClick() {
    if (m_about)
        m_about->exec();
}

void TProgramm::restoreFromNotification() {
    showNormal();
    raise();
    activateWindow();
}
