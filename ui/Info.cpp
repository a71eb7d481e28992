#include "Info.h"

#include "HandlerEdge.h"

#include "WindowLook.h"
#include "ui_Info.h"

TAbout::TAbout(QWidget *parent) : QDialog(parent) {
    windowlook::loadArtwork();
    Ui::TAbout form;
    form.setupUi(this);
    Button1 = form.Button1;
    Label4 = form.Label4;
    Label1 = form.Label1;
    Image1 = form.Image1;
    Label2 = form.Label2;
    Label3 = form.Label3;

    // A parentless dialog is centred on the screen each time it is shown.
    setWindowFlags(windowlook::closeAndMinimiseOnly(Qt::Dialog));
    setFixedSize(339, 224);
    setWindowIcon(windowlook::appIcon());
    windowlook::useDesignedSizeAsPixels({Label4, Label1, Label2, Label3});
    windowlook::showPicture(Image1, QStringLiteral(":/images/logo-512.png"));
    // The button keeps the toolkit's own size at its designed position.
    Button1->resize(Button1->sizeHint());

    connect(Button1, &QPushButton::clicked, this, [this] { runHandler([this] { Button1Click(); }); });
}

TAbout::~TAbout() = default;

void TAbout::Button1Click() {
    accept();
}
