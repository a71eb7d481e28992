#pragma once

#include <QString>

#include <functional>

class QWidget;

namespace brimora::ui {

// The program's error box: error icon, the message as plain text, one OK button that is also the default.
// show() returns once the user has dismissed it.
class ErrorBox {
public:
    static void show(QWidget *parent, const QString &message);

    // For tests: while a recorder is set, show() hands it the message and returns at once instead of opening
    // a box. An empty recorder brings the boxes back.
    using Recorder = std::function<void(const QString &message)>;
    static void setTestRecorder(Recorder recorder);
};

} // namespace brimora::ui
