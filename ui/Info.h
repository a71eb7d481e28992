#pragma once

#include <QDialog>

#include <memory>

namespace Ui {
class TAbout;
}

namespace brimora::ui {

// The about window: name, version, copyright, a short description and the logo. "Info" shows it modally.
class TAbout : public QDialog {
    Q_OBJECT
public:
    explicit TAbout(QWidget *parent = nullptr);
    ~TAbout() override;

private:
    void Button1Click();

    std::unique_ptr<Ui::TAbout> m_ui;
};

} // namespace brimora::ui
