/*
 * Runs the setup dialog: a login fetches host names, the user picks one, and the save writes it
 * with the user name, password and interval. Clicks, the first show and the close reach their
 * handlers through runHandler. SettingsFlag is the shared state: while it is not "Ja", closing the
 * dialog also closes the main window; once it is, a show starts in the locked layout. A successful
 * save sets the flag, has the main window reload and update, then closes the dialog.
 */
#include "Setup.h"

#include "Client.h"
#include "ErrorBox.h"
#include "HandlerEdge.h"
#include "WindowLook.h"
#include "ui_Setup.h"

#include "ServiceRequests.h"
#include "Settings.h"
#include "SettingsLocation.h"

#include <QShowEvent>

namespace {
// Compared exactly: any other text, including the empty initial SettingsFlag, counts as no saved
// setup.
const QString Ja = QStringLiteral("Ja");
} // namespace

// Keeps a reference to programm, which must outlive this window. setupUi comes first because the
// later lines use the controls it creates.
TSetupForm::TSetupForm(TProgramm &programm, QWidget *parent)
    : QDialog(parent), ui(std::make_unique<Ui::TSetupForm>()), m_programm(programm) {
    ui->setupUi(this);
    setWindowFlags(windowlook::closeAndMinimiseOnly(Qt::Dialog));
    setFixedSize(428, 368);
    windowlook::useDesignedSizeAsPixels(
        {ui->LoginB, ui->Speichern, ui->BenutzerL, ui->PasswortL, ui->HostnameL, ui->UpdateL, ui->MinutenL});
    windowlook::showPicture(ui->Logo, QStringLiteral(":/images/logo.png"));
    // Its text is what a save reads as a decimal integer, whatever the user's locale writes digits as.
    ui->Updateintervall->setLocale(QLocale::c());

    // The padlocks are pictures that react to a click, not buttons with a frame.
    windowlook::loadArtwork();
    const QString plain = QStringLiteral("QToolButton { border: none; background: transparent; }");
    ui->Gesperrt->setIcon(windowlook::icon(QStringLiteral(":/images/padlock-closed.png")));
    ui->Gesperrt->setStyleSheet(plain);
    ui->Entsperrt->setIcon(windowlook::icon(QStringLiteral(":/images/padlock-open.png")));
    ui->Entsperrt->setStyleSheet(plain);

    // Handlers such as SpeichernClick let exceptions out, and Qt does not support exceptions
    // leaving a slot, so each click passes through runHandler.
    connect(ui->LoginB, &QPushButton::clicked, this, [this] { runHandler([this] { LoginBClick(); }); });
    connect(ui->Speichern, &QPushButton::clicked, this, [this] { runHandler([this] { SpeichernClick(); }); });
    connect(ui->Gesperrt, &QToolButton::clicked, this, [this] { runHandler([this] { GesperrtClick(); }); });
    connect(ui->Entsperrt, &QToolButton::clicked, this, [this] { runHandler([this] { EntsperrtClick(); }); });
}

// Defined here because unique_ptr needs the complete Ui::TSetupForm, which the header only
// declares.
TSetupForm::~TSetupForm() = default;

void TSetupForm::showModal() {
    windowlook::centreOnScreen(*this);
    exec();
}

// Only a hidden window is centred; an open one stays where the user put it.
void TSetupForm::showNonModal() {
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

// A value missing from the settings leaves its control or flag as it was. An interval that is not
// a number becomes 0 through toInt, which the spin box then clamps.
void TSetupForm::ReadEinstellungen() {
    const brimora::SetupWindowSettings read = brimora::readSetupWindowSettings(brimora::settingsFilePath());
    if (read.benutzername)
        ui->BenutzernameE->setText(*read.benutzername);
    if (read.passwort)
        ui->PasswortE->setText(*read.passwort);
    if (read.hostname) {
        ui->Hostauswahl->clear();
        // With an empty stored name the list stays empty and its index is -1, so a save asks for a
        // host.
        if (!read.hostname->isEmpty())
            ui->Hostauswahl->addItem(*read.hostname);
        ui->Hostauswahl->setCurrentIndex(0);
    }
    // The spin box clamps a stored value outside 1–60; a save then writes the clamped value.
    if (read.updateintervall)
        ui->Updateintervall->setValue(read.updateintervall->toInt());
    if (read.settingsFlag)
        SettingsFlag = *read.settingsFlag;
}

void TSetupForm::done(int result) {
    // Read before QDialog::done hides the window; afterwards it would be false and FormClose would
    // never run.
    const bool wasOpen = isVisible();
    QDialog::done(result);
    if (wasOpen)
        runHandler([this] { FormClose(); });
}

void TSetupForm::showEvent(QShowEvent *event) {
    QDialog::showEvent(event);
    // Restoring a minimised window is spontaneous; only a show from hidden counts.
    if (!event->spontaneous())
        runHandler([this] { FormShow(); });
}

void TSetupForm::FormShow() {
    ReadEinstellungen();
    if (SettingsFlag != Ja)
        return;
    setLockedLayout();
}

void TSetupForm::FormClose() {
    if (SettingsFlag != Ja)
        m_programm.close();
}

void TSetupForm::setSaveRowsVisible(bool visible) {
    for (QWidget *control : std::initializer_list<QWidget *>{ui->HostnameL, ui->Hostauswahl, ui->UpdateL,
                                                             ui->Updateintervall, ui->MinutenL, ui->Speichern})
        control->setVisible(visible);
}

// The interval and the save button are not disabled, so the interval can be changed without a new
// login.
void TSetupForm::setLockedLayout() {
    setSaveRowsVisible(true);
    for (QWidget *control :
         std::initializer_list<QWidget *>{ui->LoginB, ui->BenutzernameE, ui->PasswortE, ui->Hostauswahl})
        control->setEnabled(false);
    ui->Gesperrt->show();
    ui->Entsperrt->hide();
}

void TSetupForm::LoginBClick() {
    QString message;
    try {
        // Taken as typed: the service decides what an empty or padded name means.
        const QString reply = brimora::service::loginRequest(ui->BenutzernameE->text(), ui->PasswortE->text());
        // A reply of 4 characters gives the message, one of 5 is parsed. Short replies and failed
        // requests leave the fields editable for another try.
        if (reply.size() < 5) {
            message = QStringLiteral("Es wurden keine Hostnamen gefunden");
        } else {
            const QStringList hosts = brimora::service::hostNamesOf(reply);
            ui->Hostauswahl->clear();
            ui->Hostauswahl->addItems(hosts);
            // The user has to pick a host; adding items would otherwise select the first.
            ui->Hostauswahl->setCurrentIndex(-1);
            setSaveRowsVisible(true);
            // Keeps the user name and password that the save writes the same as those that fetched
            // this list.
            ui->BenutzernameE->setEnabled(false);
            ui->PasswortE->setEnabled(false);
        }
    } catch (const brimora::service::Cancelled &) {
        throw; // the program is ending: no box
    } catch (...) {
        message = QStringLiteral("Es ist ein Fehler aufgetreten");
    }
    if (!message.isEmpty())
        ErrorBox::show(this, message);
}

void TSetupForm::SpeichernClick() {
    if (ui->Hostauswahl->currentIndex() < 0) {
        ErrorBox::show(this, QStringLiteral("Bitte wählen Sie einen Hostnamen aus."));
        return;
    }
    // Failures are left to the general failure report; each one stops the steps after it.
    brimora::writeSetup(brimora::settingsFilePath(),
                        brimora::SetupToSave{ui->BenutzernameE->text(), ui->PasswortE->text(),
                                             ui->Hostauswahl->currentText(), ui->Updateintervall->text()});
    // Must precede close(), or FormClose would close the main window too. If writeSetup throws,
    // the flag keeps its old value and the dialog stays open.
    SettingsFlag = Ja;
    ReadEinstellungen();
    m_programm.ReadEinstellungen();
    m_programm.UpdateIP();
    m_programm.startMinimiseTimer();
    m_programm.show();
    m_programm.GetIP();
    m_programm.UpdateIP();
    close();
}

// Hides the save rows until a login succeeds or the open padlock restores the locked layout.
void TSetupForm::GesperrtClick() {
    setSaveRowsVisible(false);
    for (QWidget *control :
         std::initializer_list<QWidget *>{ui->LoginB, ui->BenutzernameE, ui->PasswortE, ui->Hostauswahl})
        control->setEnabled(true);
    ui->Gesperrt->hide();
    ui->Entsperrt->show();
}

void TSetupForm::EntsperrtClick() {
    setLockedLayout();
}
