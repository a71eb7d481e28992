#pragma once

#include <QDialog>

class QLabel;
class QPushButton;

// The about window: name, version, copyright, a short description and the logo. "Info" shows it modally.
class TAbout : public QDialog {
    Q_OBJECT
public:
    explicit TAbout(QWidget *parent = nullptr);
    ~TAbout() override;

private:
    void Button1Click();

    QPushButton *Button1 = nullptr;
    QLabel *Label4 = nullptr;
    QLabel *Label1 = nullptr;
    QLabel *Image1 = nullptr;
    QLabel *Label2 = nullptr;
    QLabel *Label3 = nullptr;
};
