#pragma once

#include <QString>

#include <functional>

class QWidget;

namespace brimora::ui {

// The program's error box: error icon, the message as plain text, one OK button that is also the default.
class ErrorBox {
public:
    // Opens the box and returns at once; closed runs once the user has dismissed it. Over a parent it is
    // modal to that window; without one, to the whole program, so that it is seen even while the main
    // window is minimised. The details (what happened, what to do) stand under the message.
    static void open(QWidget *parent, const QString &message, std::function<void()> closed = {},
                     const QString &details = QString());

    // For tests: while a recorder is set, open() hands it the message (and the details) and counts the box
    // as dismissed at once instead of opening it. An empty recorder brings the boxes back.
    using Recorder = std::function<void(const QString &message)>;
    using DetailsRecorder = std::function<void(const QString &message, const QString &details)>;
    static void setTestRecorder(Recorder recorder);
    static void setTestRecorderWithDetails(DetailsRecorder recorder);
};

} // namespace brimora::ui
