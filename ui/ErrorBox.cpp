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
    QMessageBox box(QMessageBox::Critical, QStringLiteral("Brimora-Client"), QString(), QMessageBox::Ok, parent);
    // The message may quote a setting, a reply or a Qt error description: shown as it is, never read as
    // markup (which could load files named in it).
    box.setTextFormat(Qt::PlainText);
    box.setText(message);
    box.setDefaultButton(QMessageBox::Ok);
    box.exec();
}

void ErrorBox::setTestRecorder(Recorder recorder) {
    testRecorder() = std::move(recorder);
}

} // namespace brimora::ui
