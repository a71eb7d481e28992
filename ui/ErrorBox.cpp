#include "ErrorBox.h"

#include <QMessageBox>

namespace brimora::ui {

namespace {
ErrorBox::Recorder &testRecorder() {
    static ErrorBox::Recorder recorder;
    return recorder;
}
} // namespace

void ErrorBox::show(QWidget *parent, const QString &message) {
    if (testRecorder()) {
        testRecorder()(message);
        return;
    }
    QMessageBox box(QMessageBox::Critical, QStringLiteral("Brimora-Client"), message, QMessageBox::Ok, parent);
    box.setDefaultButton(QMessageBox::Ok);
    box.exec();
}

void ErrorBox::setTestRecorder(Recorder recorder) {
    testRecorder() = std::move(recorder);
}

} // namespace brimora::ui
