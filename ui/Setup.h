#pragma once

#include <QDialog>
#include <QString>

#include <memory>

class TProgramm;

namespace Ui {
class TSetupForm;
}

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

    // Every way of closing (title bar, Escape, the end of a save) ends up here.
    void done(int result) override;

protected:
    void showEvent(QShowEvent *event) override;

private:
    void FormShow();
    void FormClose();
    void LoginBClick();
    void SpeichernClick();
    void GesperrtClick();
    void EntsperrtClick();

    void setLockedLayout();
    void setSaveRowsVisible(bool visible);

    std::unique_ptr<Ui::TSetupForm> ui;
    TProgramm &m_programm;
};
