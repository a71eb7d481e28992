#pragma once

#include <QDialog>
#include <QString>

class TProgramm;

// The setup window: login, host choice, interval, save.
class TSetupForm : public QDialog {
    Q_OBJECT
public:
    explicit TSetupForm(TProgramm &programm, QWidget *parent = nullptr);
    ~TSetupForm() override;

    // First run: shown modally by the main window's start-up; returns when the window has closed.
    void showModal();
    // "Einstellungen": shown without blocking; an open window is only brought to the front.
    void showNonModal();

    // "Ja" once a setup has been saved; this window's own copy.
    QString SettingsFlag;
    void ReadEinstellungen();

protected:
    void showEvent(QShowEvent *event) override;
    void closeEvent(QCloseEvent *event) override;

private:
    void FormShow();
    void FormClose();

    TProgramm &m_programm;
};
