#include "MainWindow.h"

#include "AccessibleControls.h"
#include "WindowLook.h"
#include "ui_MainWindow.h"

#include "AddressFamilies.h"
#include "Excerpt.h"
#include "UpdateCycle.h"

#include <QAccessibleWidget>
#include <QApplication>
#include <QClipboard>
#include <QCloseEvent>
#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QMessageBox>
#include <QStyle>
#include <QTextDocument>

namespace brimora::ui {

namespace {
// Qt exposes a plain top-level widget as a client area without a name; the main window is a frame that
// screen readers announce by its title.
QAccessibleInterface *accessibleMainWindow(const QString &className, QObject *object) {
    if (className == QLatin1String(MainWindow::staticMetaObject.className()) && object && object->isWidgetType())
        return new QAccessibleWidget(static_cast<QWidget *>(object), QAccessible::Window);
    return nullptr;
}

// Room left free at each side of an address, so that a shortened one does not touch the window's edges.
constexpr int AddressSideRoom = 6;
// Between the IPv4 and the IPv6 rows, and between those and the result.
constexpr int RowGap = 4;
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
    // Minimised, a window is named by its icon text for screen readers: the title, not nothing.
    setWindowIconText(windowTitle());
    windowlook::useDesignedSizeAsPixels({m_ui->IPL, m_ui->IPAdresseL, m_ui->IPv6L, m_ui->IPv6AdresseL, m_ui->InfoL});
    m_designed = {size(),
                  m_ui->IPL->geometry(),
                  m_ui->IPAdresseL->geometry(),
                  m_ui->InfoL->geometry(),
                  m_ui->IPL->text(),
                  m_ui->IPAdresseL->accessibleName(),
                  m_ui->IPAdresseL->accessibleDescription()};
    // Tab goes from the IPv4 address to the IPv6 one, while that is shown.
    setTabOrder(m_ui->IPAdresseL, m_ui->IPv6AdresseL);
    for (QLabel *address : {m_ui->IPAdresseL, m_ui->IPv6AdresseL})
        address->installEventFilter(this);
    arrange(false);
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
    connect(&m_cycle, &UpdateCycle::addressShown, this,
            [this](const QString &text) { showAddress(m_ui->IPAdresseL, text); });
    connect(&m_cycle, &UpdateCycle::familiesPlanned, this, &MainWindow::planFamilies);
    connect(&m_cycle, &UpdateCycle::ipv6AddressShown, this,
            [this](const QString &text) { showAddress(m_ui->IPv6AdresseL, text); });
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

void MainWindow::planFamilies(const brimora::FamilyPlan &plan) {
    const net::SourceChoice &source = plan.ipv6;
    m_ipv6Source.clear();
    if (source.kind != net::SourceChoice::Kind::None && !source.address.isEmpty()) {
        m_ipv6Source = QStringLiteral("Quelladresse: %1").arg(plainLine(source.address));
        if (!source.reason.isEmpty())
            m_ipv6Source += QStringLiteral(" (%1)").arg(plainLine(source.reason));
    }
    arrange(source.kind != net::SourceChoice::Kind::None);
}

void MainWindow::arrange(bool withIpv6) {
    QLabel *caption = m_ui->IPL;
    QLabel *address = m_ui->IPAdresseL;
    QLabel *result = m_ui->InfoL;
    if (!withIpv6) {
        caption->setGeometry(m_designed.caption);
        caption->setText(m_designed.captionText);
        address->setGeometry(m_designed.address);
        address->setAccessibleName(m_designed.addressName);
        address->setAccessibleDescription(m_designed.addressDescription);
        result->setGeometry(m_designed.result);
        m_ui->IPv6L->hide();
        m_ui->IPv6AdresseL->hide();
        // Gone with its line: an address shown again later is the one the cycle then sends.
        showAddress(m_ui->IPv6AdresseL, QString());
        setFixedSize(m_designed.window);
    } else {
        // Each family's caption over its address, the rows as high as the font needs; the window grows by
        // what the second family takes beyond today's rows.
        const int line = QFontMetrics(caption->font()).height();
        const int captionHeight = line + 4;
        const int addressHeight = line + 8;
        const QRect logo = m_ui->Logo->geometry();
        int top = logo.bottom() + 1 + 3;
        const auto place = [&](QLabel *label, const QRect &designed, int height, int gapAfter) {
            label->setGeometry(designed.x(), top, designed.width(), height);
            top += height + gapAfter;
        };
        place(caption, m_designed.caption, captionHeight, 0);
        place(address, m_designed.address, addressHeight, RowGap);
        place(m_ui->IPv6L, m_designed.caption, captionHeight, 0);
        place(m_ui->IPv6AdresseL, m_designed.address, addressHeight, RowGap);
        place(result, m_designed.result, m_designed.result.height(), 0);
        const int bottomRoom = m_designed.window.height() - (m_designed.result.y() + m_designed.result.height());
        caption->setText(QStringLiteral("IPv4-Adresse:"));
        address->setAccessibleName(QStringLiteral("IPv4-Adresse"));
        address->setAccessibleDescription(QStringLiteral("Ihre aktuelle IPv4-Adresse"));
        m_ui->IPv6L->show();
        m_ui->IPv6AdresseL->show();
        setFixedSize(m_designed.window.width(), top + bottomRoom);
    }
    fitAddress(address, accessibility::wholeText(address));
    fitAddress(m_ui->IPv6AdresseL, accessibility::wholeText(m_ui->IPv6AdresseL));
}

void MainWindow::showAddress(QLabel *label, const QString &text) {
    fitAddress(label, plainLine(text));
}

void MainWindow::fitAddress(QLabel *label, const QString &whole) {
    const int room = m_designed.window.width() - 2 * AddressSideRoom;
    const QString shown = QFontMetrics(label->font()).elidedText(whole, Qt::ElideMiddle, room);
    accessibility::showText(label, shown, whole);
    QString tip = shown == whole ? QString() : whole;
    if (label == m_ui->IPv6AdresseL && !whole.isEmpty() && !m_ipv6Source.isEmpty())
        tip = (shown == whole ? QString() : whole + u'\n') + m_ipv6Source;
    label->setToolTip(tip.isEmpty() ? QString() : Qt::convertFromPlainText(tip, Qt::WhiteSpaceNormal));
}

bool MainWindow::eventFilter(QObject *watched, QEvent *event) {
    for (QLabel *address : {m_ui->IPAdresseL, m_ui->IPv6AdresseL}) {
        if (watched == address && copyWhole(address, event))
            return true;
    }
    return QWidget::eventFilter(watched, event);
}

bool MainWindow::copyWhole(QLabel *label, QEvent *event) {
    const QString whole = accessibility::wholeText(label);
    QClipboard *clipboard = QGuiApplication::clipboard();
    // Shown whole, the label copies what is selected in it, as any label does. The menu is the window's
    // either way: a label offers none of its own.
    if (whole == label->text() && event->type() != QEvent::ContextMenu)
        return false;
    switch (event->type()) {
    case QEvent::KeyPress:
        if (!static_cast<QKeyEvent *>(event)->matches(QKeySequence::Copy) || !label->hasSelectedText())
            return false;
        clipboard->setText(whole);
        return true;
    case QEvent::MouseButtonRelease: {
        // The label selects as usual; a selection made with the mouse then holds the whole address.
        static_cast<QObject *>(label)->event(event);
        if (label->hasSelectedText() && clipboard->supportsSelection())
            clipboard->setText(whole, QClipboard::Selection);
        return true;
    }
    case QEvent::ContextMenu: {
        // Qt's own words for the entries; a shortened address is copied whole.
        auto *menu = new QMenu(label);
        menu->setAttribute(Qt::WA_DeleteOnClose);
        const auto entry = [](const char *text, QKeySequence::StandardKey key) {
            return QCoreApplication::translate("QWidgetTextControl", text) + u'\t' +
                   QKeySequence(key).toString(QKeySequence::NativeText);
        };
        QAction *copy = menu->addAction(entry("&Copy", QKeySequence::Copy), label, [label] {
            // What is selected, or the whole address where it shows shortened.
            const QString selected = label->selectedText();
            const QString whole = accessibility::wholeText(label);
            QGuiApplication::clipboard()->setText(whole == label->text() ? selected : whole);
        });
        copy->setEnabled(label->hasSelectedText());
        menu->addSeparator();
        menu->addAction(entry("Select All", QKeySequence::SelectAll), label,
                        [label] { label->setSelection(0, int(label->text().size())); });
        menu->popup(static_cast<QContextMenuEvent *>(event)->globalPos());
        return true;
    }
    default:
        return false;
    }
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
