#include "SetupWindow.h"

#include "AccessibleControls.h"
#include "ErrorBox.h"
#include "WindowLook.h"
#include "ui_SetupWindow.h"

#include <QAbstractItemView>
#include <QKeyEvent>
#include <QShowEvent>

namespace brimora::ui {

SetupWindow::SetupWindow(brimora::UpdateCycle &cycle, QWidget *parent)
    : QDialog(parent), m_ui(std::make_unique<Ui::TSetupForm>()), m_flow(*this, cycle) {
    accessibility::installControlFaces();
    m_ui->setupUi(this);
    setWindowFlags(windowlook::closeAndMinimiseOnly(Qt::Dialog));
    setFixedSize(428, 368);
    windowlook::useDesignedSizeAsPixels({m_ui->LoginB, m_ui->Speichern, m_ui->BenutzerL, m_ui->PasswortL,
                                         m_ui->HostnameL, m_ui->UpdateL, m_ui->MinutenL});
    windowlook::showPicture(m_ui->Logo, QStringLiteral(":/images/logo.png"));
    showLogoBackdrop();
    // Its text is what a save reads as a decimal integer, whatever the user's locale writes digits as.
    m_ui->Updateintervall->setLocale(QLocale::c());
    // The bounds the settings readers hold a file's interval to.
    m_ui->Updateintervall->setRange(brimora::MinIntervalMinutes, brimora::MaxIntervalMinutes);

    // The padlocks are pictures that react to a click, not buttons with a frame; a frame shows the focus.
    windowlook::loadArtwork();
    const QString plain = QStringLiteral("QToolButton { border: 1px solid transparent; background: transparent; }"
                                         "QToolButton:focus { border: 1px solid palette(highlight); }");
    m_ui->Gesperrt->setIcon(windowlook::icon(QStringLiteral(":/images/padlock-closed.png")));
    m_ui->Gesperrt->setStyleSheet(plain);
    m_ui->Entsperrt->setIcon(windowlook::icon(QStringLiteral(":/images/padlock-open.png")));
    m_ui->Entsperrt->setStyleSheet(plain);

    connect(m_ui->LoginB, &QPushButton::clicked, &m_flow, &brimora::SetupFlow::login);
    connect(m_ui->Speichern, &QPushButton::clicked, &m_flow, &brimora::SetupFlow::save);
    connect(m_ui->Gesperrt, &QToolButton::clicked, this, [this] { setLocked(false); });
    connect(m_ui->Entsperrt, &QToolButton::clicked, this, &SetupWindow::showLockedLayout);

    // Return does what a user of the field or button means: a login from the login's fields, a save from
    // the save's fields, the press of a focused button.
    for (QObject *control : std::initializer_list<QObject *>{m_ui->BenutzernameE, m_ui->PasswortE, m_ui->Hostauswahl,
                                                             m_ui->Updateintervall, m_ui->LoginB, m_ui->Speichern,
                                                             m_ui->Gesperrt, m_ui->Entsperrt})
        control->installEventFilter(this);
}

SetupWindow::~SetupWindow() = default;

void SetupWindow::showModal() {
    windowlook::centreOnScreen(*this);
    open();
}

void SetupWindow::showNonModal() {
    if (isVisible()) {
        if (isMinimized())
            setWindowState(windowState() & ~Qt::WindowMinimized);
        raise();
        activateWindow();
        return;
    }
    windowlook::centreOnScreen(*this);
    show();
}

void SetupWindow::done(int result) {
    const bool wasOpen = isVisible();
    QDialog::done(result);
    if (wasOpen)
        m_flow.windowClosed();
}

void SetupWindow::changeEvent(QEvent *event) {
    QDialog::changeEvent(event);
    if (event->type() == QEvent::PaletteChange)
        showLogoBackdrop();
}

void SetupWindow::showLogoBackdrop() {
    // The wordmark is drawn for a light ground: on a dark window it gets a white one of its own.
    const bool dark = palette().color(QPalette::Window).lightness() < 128;
    QPalette ground = m_ui->Logo->palette();
    ground.setColor(QPalette::Window, Qt::white);
    m_ui->Logo->setPalette(dark ? ground : QPalette());
    m_ui->Logo->setAutoFillBackground(dark);
}

void SetupWindow::showEvent(QShowEvent *event) {
    QDialog::showEvent(event);
    // Restoring a minimised window is spontaneous; only a show from hidden counts.
    if (event->spontaneous())
        return;
    m_flow.windowShown();
    // The first control of the tab order that takes input: the user name on a first run, the padlock of a
    // saved setup.
    for (QWidget *control :
         std::initializer_list<QWidget *>{m_ui->Gesperrt, m_ui->Entsperrt, m_ui->BenutzernameE, m_ui->PasswortE,
                                          m_ui->Hostauswahl, m_ui->Updateintervall, m_ui->Speichern, m_ui->LoginB}) {
        if (control->isVisibleTo(this) && control->isEnabled()) {
            control->setFocus(Qt::TabFocusReason);
            break;
        }
    }
}

bool SetupWindow::eventFilter(QObject *watched, QEvent *event) {
    if (event->type() != QEvent::KeyPress)
        return QDialog::eventFilter(watched, event);
    const auto *key = static_cast<QKeyEvent *>(event);
    if ((key->key() != Qt::Key_Return && key->key() != Qt::Key_Enter) || key->modifiers() & ~Qt::KeypadModifier)
        return QDialog::eventFilter(watched, event);
    const auto press = [](QAbstractButton *button) {
        if (button->isVisible() && button->isEnabled())
            button->animateClick();
        return true;
    };
    if (watched == m_ui->BenutzernameE || watched == m_ui->PasswortE)
        return press(m_ui->LoginB);
    // An open list takes Return as its choice.
    if (watched == m_ui->Hostauswahl && m_ui->Hostauswahl->view()->isVisible())
        return false;
    if (watched == m_ui->Hostauswahl)
        return press(m_ui->Speichern);
    if (watched == m_ui->Updateintervall) {
        // The typed number counts before the save reads it.
        m_ui->Updateintervall->interpretText();
        return press(m_ui->Speichern);
    }
    return press(static_cast<QAbstractButton *>(watched));
}

void SetupWindow::setSaveRowsVisible(bool visible) {
    for (QWidget *control : std::initializer_list<QWidget *>{m_ui->HostnameL, m_ui->Hostauswahl, m_ui->UpdateL,
                                                             m_ui->Updateintervall, m_ui->MinutenL, m_ui->Speichern})
        control->setVisible(visible);
}

void SetupWindow::showLockedLayout() {
    setLocked(true);
}

void SetupWindow::showUnlockedLayout() {
    setLocked(false);
}

void SetupWindow::showPasswordHint(const QString &hint) {
    // The flow's own fixed texts, without markup.
    m_ui->PasswortE->setToolTip(hint);
    m_ui->PasswortE->setAccessibleDescription(hint);
}

void SetupWindow::setLocked(bool locked) {
    setSaveRowsVisible(locked);
    for (QWidget *control :
         std::initializer_list<QWidget *>{m_ui->LoginB, m_ui->BenutzernameE, m_ui->PasswortE, m_ui->Hostauswahl})
        control->setEnabled(!locked);
    m_ui->Gesperrt->setVisible(locked);
    m_ui->Entsperrt->setVisible(!locked);
}

void SetupWindow::showSettings(const brimora::SetupWindowSettings &read) {
    if (read.user)
        m_ui->BenutzernameE->setText(*read.user);
    if (read.password)
        m_ui->PasswortE->setText(*read.password);
    if (read.host) {
        m_ui->Hostauswahl->clear();
        if (!read.host->isEmpty())
            m_ui->Hostauswahl->addItem(*read.host);
        m_ui->Hostauswahl->setCurrentIndex(0);
    }
    // The spin box clamps a stored value outside 1–60; a save then writes the clamped value.
    if (read.interval)
        m_ui->Updateintervall->setValue(read.interval->toInt());
}

QString SetupWindow::enteredUser() const {
    return m_ui->BenutzernameE->text();
}

QString SetupWindow::enteredPassword() const {
    return m_ui->PasswortE->text();
}

std::optional<brimora::SetupToSave> SetupWindow::enteredSetup() const {
    if (m_ui->Hostauswahl->currentIndex() < 0)
        return std::nullopt;
    return brimora::SetupToSave{m_ui->BenutzernameE->text(), m_ui->PasswortE->text(), m_ui->Hostauswahl->currentText(),
                                m_ui->Updateintervall->text()};
}

void SetupWindow::showHostNames(const QStringList &hosts) {
    m_ui->Hostauswahl->clear();
    m_ui->Hostauswahl->addItems(hosts);
    // The user has to pick a host; adding items would otherwise select the first.
    m_ui->Hostauswahl->setCurrentIndex(-1);
    setSaveRowsVisible(true);
    m_ui->BenutzernameE->setEnabled(false);
    m_ui->PasswortE->setEnabled(false);
}

void SetupWindow::showError(const QString &message, const QString &details) {
    ErrorBox::open(this, message, {}, details);
}

void SetupWindow::closeWindow() {
    close();
}

} // namespace brimora::ui
