#pragma once

#include <QApplication>
#include <QString>

namespace brimora::ui {

// The application object. It is also the last net of the general failure report: a failure that leaves an
// event handler is caught where the event was delivered and shown in an error box once that event has been
// handled; the program goes on. Each handler catches at its own edge first (runHandler).
class Application : public QApplication {
    Q_OBJECT
public:
    Application(int &argc, char **argv);

    bool notify(QObject *receiver, QEvent *event) override;

    // The message as the report shows it: a full stop is added when the message is not empty and its last
    // character's code lies above that of ".".
    static QString reportText(const QString &message);
    static QString unknownFailureMessage();

    // Queues the report of a failure's message after the current event.
    static void reportFailure(const QString &message);
};

} // namespace brimora::ui
