#include "ErrorBox.h"

#include <QMessageBox>

namespace brimora::ui {

namespace {
ErrorBox::Recorder &testRecorder() {
    static ErrorBox::Recorder recorder;
    return recorder;
}
} // namespace

void ErrorBox::open(QWidget *parent, const QString &message, std::function<void()> closed) {
    if (testRecorder()) {
        testRecorder()(message);
        if (closed)
            closed();
        return;
    }
    auto *box = new QMessageBox(QMessageBox::Critical, QStringLiteral("Brimora-Client"), QString(), QMessageBox::Ok,
                                parent);
    box->setAttribute(Qt::WA_DeleteOnClose);
    // The message may quote a setting, a reply or a Qt error description: shown as it is, never read as
    // markup (which could load files named in it).
    box->setTextFormat(Qt::PlainText);
    box->setText(message);
    box->setDefaultButton(QMessageBox::Ok);
    if (closed)
        QObject::connect(box, &QDialog::finished, box, [closed = std::move(closed)] { closed(); });
    if (parent) {
        box->open();
    } else {
        // open() makes a box modal to its parent only; a box of its own blocks the program as a whole.
        box->setWindowModality(Qt::ApplicationModal);
        box->show();
    }
}

void ErrorBox::setTestRecorder(Recorder recorder) {
    testRecorder() = std::move(recorder);
}

} // namespace brimora::ui
