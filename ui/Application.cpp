#include "Application.h"

#include "ErrorBox.h"
#include "HandlerEdge.h"
#include "LazyIconStyle.h"
#include "WindowLook.h"

#include "ServiceRequests.h"

#include <QIcon>
#include <QLibraryInfo>
#include <QMenu>
#include <QMenuBar>
#include <QSet>

namespace brimora::ui {

namespace {

bool isUserInput(QEvent::Type type) {
    switch (type) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::NonClientAreaMouseButtonPress:
    case QEvent::NonClientAreaMouseButtonRelease:
    case QEvent::NonClientAreaMouseButtonDblClick:
    case QEvent::Wheel:
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::ShortcutOverride:
    case QEvent::ContextMenu:
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
    case QEvent::TabletPress:
    case QEvent::TabletRelease:
    case QEvent::Drop:
        return true;
    default:
        return false;
    }
}

// While a request waits the windows do not respond, as the protocol's synchronous requests require. Close
// requests and the menus still get through, so that the program can always be ended at once.
bool heldBack(QObject *receiver, const QEvent *event) {
    if (!isUserInput(event->type()) || !brimora::service::requestUnderway())
        return false;
    // Input reaches a window first and its widget next; the widget level decides.
    const auto *widget = qobject_cast<const QWidget *>(receiver);
    return widget && !qobject_cast<const QMenuBar *>(widget) && !qobject_cast<const QMenu *>(widget);
}

void showReport(const QString &text) {
    // Reports whose box is open: the same failure again (each tick of an outage) adds no second box.
    static QSet<QString> openReports;
    if (openReports.contains(text))
        return;
    openReports.insert(text);
    ErrorBox::show(nullptr, text);
    openReports.remove(text);
}

} // namespace

Application::Application(int &argc, char **argv) : QApplication(argc, argv) {
    loadToolkitTranslation(QLibraryInfo::path(QLibraryInfo::TranslationsPath));
    setStyle(new LazyIconStyle(style()->name()));
    windowlook::loadArtwork();
    setWindowIcon(windowlook::appIcon());
}

bool Application::loadToolkitTranslation(const QString &folder) {
    removeTranslator(&m_toolkitTranslation);
    if (!m_toolkitTranslation.load(QStringLiteral("qtbase_de"), folder))
        return false;
    return installTranslator(&m_toolkitTranslation);
}

bool Application::notify(QObject *receiver, QEvent *event) {
    if (heldBack(receiver, event))
        return true;
    bool handled = false;
    runHandler([&] { handled = QApplication::notify(receiver, event); });
    return handled;
}

QString Application::reportText(const QString &message) {
    if (!message.isEmpty() && message.back() > QLatin1Char('.'))
        return message + QLatin1Char('.');
    return message;
}

QString Application::unknownFailureMessage() {
    return QStringLiteral("Es ist ein unbekannter Fehler aufgetreten");
}

void Application::reportFailure(const QString &message) {
    // After the current event: the failing handler's caller finishes its work before a box blocks.
    QMetaObject::invokeMethod(
        qApp, [text = reportText(message)] { showReport(text); }, Qt::QueuedConnection);
}

} // namespace brimora::ui
