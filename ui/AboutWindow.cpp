#include "AboutWindow.h"

#include "WindowLook.h"
#include "ui_AboutWindow.h"

namespace brimora::ui {

AboutWindow::AboutWindow(QWidget *parent) : QDialog(parent), m_ui(std::make_unique<Ui::TAbout>()) {
    windowlook::loadArtwork();
    m_ui->setupUi(this);

    setWindowFlags(windowlook::closeAndMinimiseOnly(Qt::Dialog));
    setFixedSize(339, 224);
    setWindowIcon(windowlook::appIcon());
    windowlook::useDesignedSizeAsPixels({m_ui->Label4, m_ui->Label1, m_ui->Label2, m_ui->Label3});
    windowlook::showPicture(m_ui->Image1, QStringLiteral(":/images/logo-512.png"));
    // The button keeps the toolkit's own size at its designed position.
    m_ui->Button1->resize(m_ui->Button1->sizeHint());

    connect(m_ui->Button1, &QPushButton::clicked, this, &QDialog::accept);
}

AboutWindow::~AboutWindow() = default;

void AboutWindow::showModal() {
    // Centred on the screen each time, not over the main window, which may sit anywhere or be minimised.
    windowlook::centreOnScreen(*this);
    open();
}

} // namespace brimora::ui
