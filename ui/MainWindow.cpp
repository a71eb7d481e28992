#include "MainWindow.h"

#include "AccessibleControls.h"
#include "WindowLook.h"
#include "ui_MainWindow.h"

#include "UpdateCycle.h"

#include <QAccessibleWidget>
#include <QApplication>
#include <QCloseEvent>
#include <QMessageBox>
#include <QStyle>

namespace brimora::ui {

namespace {
// Qt exposes a plain top-level widget as a client area without a name; the main window is a frame that
// screen readers announce by its title.
QAccessibleInterface *accessibleMainWindow(const QString &className, QObject *object) {
    if (className == QLatin1String(MainWindow::staticMetaObject.className()) && object && object->isWidgetType())
        return new QAccessibleWidget(static_cast<QWidget *>(object), QAccessible::Window);
    return nullptr;
}
} // namespace

MainWindow::MainWindow(brimora::UpdateCycle &cycle, QWidget *parent)
    : QWidget(parent), m_cycle(cycle), m_ui(std::make_unique<Ui::TProgramm>()), m_minimiseTimer(this) {
    windowlook::loadArtwork();
    static const bool accessibleAsFrame = (QAccessible::installFactory(accessibleMainWindow), true);
    Q_UNUSED(accessibleAsFrame);
    accessibility::installControlFaces();
    m_ui->setupUi(this);

    setWindowFlags(windowlook::closeAndMinimiseOnly(Qt::Window));
    setFixedSize(232, 223);
    // White, whatever the theme; so every colour it meets comes from the style's light palette too, or
    // a dark theme's light menu text would stand on the white.
    QPalette colours = style()->standardPalette();
    colours.setColor(QPalette::Window, Qt::white);
    colours.setColor(QPalette::WindowText, Qt::black);
    setPalette(colours);
    setAutoFillBackground(true);
    setWindowIcon(windowlook::appIcon());
    windowlook::useDesignedSizeAsPixels({m_ui->IPL, m_ui->IPAdresseL, m_ui->InfoL});
    windowlook::showPicture(m_ui->Logo, QStringLiteral(":/images/logo.png"));
    // The focus rests on the window, so the address shows no text cursor until Tab takes it there.
    setFocusPolicy(Qt::StrongFocus);
    setFocus();

    // Menu choices run after the menu has closed; one made while the service is being asked runs once that
    // is over. Ending never waits.
    connect(
        m_ui->UpdateErzwingenMenue, &QAction::triggered, this, [this] { m_cycle.forceUpdate(); }, Qt::QueuedConnection);
    connect(m_ui->BeendenMenue, &QAction::triggered, this, &QWidget::close, Qt::QueuedConnection);
    connect(
        m_ui->EinstellungenMenue, &QAction::triggered, this,
        [this] { m_cycle.whenIdle([this] { Q_EMIT setupRequested(); }); }, Qt::QueuedConnection);
    connect(
        m_ui->InfoMenue, &QAction::triggered, this, [this] { m_cycle.whenIdle([this] { Q_EMIT aboutRequested(); }); },
        Qt::QueuedConnection);
    connect(m_ui->VerlaufMenue, &QAction::triggered, this, &MainWindow::historyRequested, Qt::QueuedConnection);
    connect(m_ui->AutostartMenue, &QAction::triggered, this, &MainWindow::autostartRequested, Qt::QueuedConnection);

    m_minimiseTimer.setObjectName(QStringLiteral("Minimierungstimer"));
    connect(&m_minimiseTimer, &QTimer::timeout, this, &MainWindow::minimiseAfterStart);
    followCycle();
    m_minimiseTimer.start(200);
}

MainWindow::~MainWindow() = default;

void MainWindow::followCycle() {
    // Named apart from their text, the labels tell screen readers of a new one themselves.
    const auto showIn = [](QLabel *label) {
        return [label](const QString &text) {
            accessibility::showText(label, text);
        };
    };
    connect(&m_cycle, &UpdateCycle::addressShown, m_ui->IPAdresseL, showIn(m_ui->IPAdresseL));
    connect(&m_cycle, &UpdateCycle::resultShown, m_ui->InfoL, showIn(m_ui->InfoL));
    connect(&m_cycle, &UpdateCycle::updateFailed, m_ui->InfoL, showIn(m_ui->InfoL));
    // After start-up the window gets out of the way, unless the setup is still to be made; a save brings
    // it back, and then it gets out of the way again.
    connect(&m_cycle, &UpdateCycle::setupNeeded, this, [this] {
        m_minimiseTimer.stop();
        Q_EMIT setupModalRequested();
    });
    connect(&m_cycle, &UpdateCycle::startupUpdated, this, &MainWindow::setupHideRequested);
    connect(&m_cycle, &UpdateCycle::setupSaved, this, [this] {
        m_minimiseTimer.start();
        show();
    });
}

void MainWindow::setVisible(bool visible) {
    const bool appearing = visible && !isVisible();
    if (appearing && !m_placed) {
        windowlook::centreOnScreen(*this);
        m_placed = true;
    }
    if (visible && !appearing && !isMinimized())
        raise();
    QWidget::setVisible(visible);
}

void MainWindow::closeEvent(QCloseEvent *event) {
    QWidget::closeEvent(event);
    // The main window's close ends the program, even while the setup window stays open or a request
    // waits: the request is cut short, and nothing follows from it.
    if (event->isAccepted()) {
        m_cycle.end();
        QCoreApplication::quit();
    }
}

void MainWindow::minimiseAfterStart() {
    // An error box stays in sight: some window managers minimise a program's boxes with its main window.
    // The next turn of the timer tries again.
    if (qobject_cast<QMessageBox *>(QApplication::activeModalWidget()))
        return;
    showMinimized();
    m_minimiseTimer.stop();
}

QList<QAction *> MainWindow::statusMenuActions() const {
    return {m_ui->UpdateErzwingenMenue, m_ui->EinstellungenMenue, m_ui->InfoMenue,
            m_ui->VerlaufMenue,         m_ui->AutostartMenue,     m_ui->BeendenMenue};
}

void MainWindow::showAutostart(bool on) {
    m_ui->AutostartMenue->setChecked(on);
}

void MainWindow::bringToFront() {
    showNormal();
    raise();
    activateWindow();
    Q_EMIT broughtToFront();
}

} // namespace brimora::ui
