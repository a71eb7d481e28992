#include "Setup.h"

#include "Client.h"

#include <QCloseEvent>
#include <QShowEvent>

TSetupForm::TSetupForm(TProgramm &programm, QWidget *parent) : QDialog(parent), m_programm(programm) {
    setWindowTitle(QStringLiteral("Brimora-Client-Setup"));
}

TSetupForm::~TSetupForm() = default;

void TSetupForm::showModal() { exec(); }

void TSetupForm::showNonModal() {
    if (isVisible()) {
        raise();
        activateWindow();
        return;
    }
    show();
}

void TSetupForm::ReadEinstellungen() {}

void TSetupForm::showEvent(QShowEvent *event) {
    QDialog::showEvent(event);
    if (!event->spontaneous())
        FormShow();
}

void TSetupForm::closeEvent(QCloseEvent *event) {
    QDialog::closeEvent(event);
    FormClose();
}

void TSetupForm::FormShow() { ReadEinstellungen(); }

void TSetupForm::FormClose() {
    if (SettingsFlag != QStringLiteral("Ja"))
        m_programm.close();
}
