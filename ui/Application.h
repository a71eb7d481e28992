#pragma once

#include <QApplication>
#include <QString>
#include <QTranslator>

namespace brimora::ui {

// The application object. It is also the last net of the general failure report: a failure that leaves an
// event handler is caught where the event was delivered and shown in an error box once that event has been
// handled; the program goes on.
//
// It also puts Qt's own texts (the edit fields' context menus, the standard buttons) into German, whatever
// the user's locale: Qt's translation qtbase_de is loaded from Qt's translations folder at start.
class Application : public QApplication {
    Q_OBJECT
public:
    Application(int &argc, char **argv);

    // Loads qtbase_de.qm from the folder in place of the translation loaded before. False when the folder
    // holds no readable translation: Qt's texts are then English, which is no error.
    bool loadToolkitTranslation(const QString &folder);

    bool notify(QObject *receiver, QEvent *event) override;

    // The message as the report shows it: a full stop is added when the message is not empty and its last
    // character's code lies above that of ".".
    static QString reportText(const QString &message);
    static QString unknownFailureMessage();

    // Queues the report of a failure's message after the current event. The same report while its box is
    // open (each tick of an outage) adds no second box.
    static void reportFailure(const QString &message, const QString &details = QString());

private:
    QTranslator m_toolkitTranslation;
};

} // namespace brimora::ui
