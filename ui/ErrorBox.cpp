#include "ErrorBox.h"

#include <QApplication>
#include <QMessageBox>
#include <QPointer>

namespace brimora::ui {

namespace {
ErrorBox::DetailsRecorder &testRecorder() {
    static ErrorBox::DetailsRecorder recorder;
    return recorder;
}
} // namespace

void ErrorBox::open(QWidget *parent, const QString &message, std::function<void()> closed, const QString &details) {
    if (testRecorder()) {
        testRecorder()(message, details);
        if (closed)
            closed();
        return;
    }
    auto *box =
        new QMessageBox(QMessageBox::Critical, QStringLiteral("Brimora-Client"), QString(), QMessageBox::Ok, parent);
    box->setAttribute(Qt::WA_DeleteOnClose);
    // The message may quote a setting, a reply or a Qt error description: shown as it is, never read as
    // markup (which could load files named in it).
    box->setTextFormat(Qt::PlainText);
    // The details under it in the same plain-text label: the box's informative text would be read as markup.
    box->setText(details.isEmpty() ? message : message + QStringLiteral("\n\n") + details);
    box->setDefaultButton(QMessageBox::Ok);
    // The window in use gets the focus back: left to the window manager, it may go to a minimised one.
    QObject::connect(box, &QDialog::finished, box,
                     [inUse = QPointer<QWidget>(QApplication::activeWindow()), closed = std::move(closed)] {
                         if (inUse && inUse->isVisible() && !inUse->isMinimized()) {
                             inUse->raise();
                             inUse->activateWindow();
                         }
                         if (closed)
                             closed();
                     });
    if (parent) {
        box->open();
    } else {
        // open() makes a box modal to its parent only; a box of its own blocks the program as a whole.
        box->setWindowModality(Qt::ApplicationModal);
        box->show();
    }
}

void ErrorBox::setTestRecorder(Recorder recorder) {
    if (recorder)
        testRecorder() = [recorder = std::move(recorder)](const QString &message, const QString &) {
            recorder(message);
        };
    else
        testRecorder() = {};
}

void ErrorBox::setTestRecorderWithDetails(DetailsRecorder recorder) {
    testRecorder() = std::move(recorder);
}

} // namespace brimora::ui
