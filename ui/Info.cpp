#include "Info.h"

#include "HandlerEdge.h"
#include "WindowLook.h"
#include "ui_Info.h"

namespace brimora::ui {

TAbout::TAbout(QWidget *parent) : QDialog(parent), m_ui(std::make_unique<Ui::TAbout>()) {
    windowlook::loadArtwork();
    m_ui->setupUi(this);

    // A parentless dialog is centred on the screen each time it is shown.
    setWindowFlags(windowlook::closeAndMinimiseOnly(Qt::Dialog));
    setFixedSize(339, 224);
    setWindowIcon(windowlook::appIcon());
    windowlook::useDesignedSizeAsPixels({m_ui->Label4, m_ui->Label1, m_ui->Label2, m_ui->Label3});
    windowlook::showPicture(m_ui->Image1, QStringLiteral(":/images/logo-512.png"));
    // The button keeps the toolkit's own size at its designed position.
    m_ui->Button1->resize(m_ui->Button1->sizeHint());

    connect(m_ui->Button1, &QPushButton::clicked, this, [this] { runHandler([this] { Button1Click(); }); });
}

TAbout::~TAbout() = default;

void TAbout::Button1Click() {
    accept();
}

} // namespace brimora::ui
