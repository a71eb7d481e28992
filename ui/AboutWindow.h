#pragma once

#include <QDialog>

#include <memory>

namespace Ui {
class TAbout;
}

namespace brimora::ui {

// The about window: name, version, copyright, a short description and the logo. "Info" shows it modally, over the
// main window.
class AboutWindow : public QDialog {
    Q_OBJECT
public:
    explicit AboutWindow(QWidget *parent = nullptr);
    ~AboutWindow() override;

    // Centred on the screen, modal; returns at once.
    void showModal();

private:
    std::unique_ptr<Ui::TAbout> m_ui;
};

} // namespace brimora::ui
