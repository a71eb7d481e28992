#include "Application.h"

#include "ErrorBox.h"
#include "HandlerEdge.h"
#include "LazyIconStyle.h"
#include "WindowLook.h"

#include <QIcon>
#include <QLibraryInfo>
#include <QSet>

namespace brimora::ui {

namespace {

void showReport(const QString &text, const QString &details) {
    // Reports whose box is open: the same failure again (each tick of an outage) adds no second box.
    static QSet<QString> openReports;
    if (openReports.contains(text))
        return;
    openReports.insert(text);
    ErrorBox::open(
        nullptr, text, [text] { openReports.remove(text); }, details);
}

} // namespace

Application::Application(int &argc, char **argv) : QApplication(argc, argv) {
    // The menu entry's name: Wayland's app id, by which docks find the entry's icon and name.
    setDesktopFileName(QStringLiteral("brimora-client"));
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

void Application::reportFailure(const QString &message, const QString &details) {
    // After the current event: the failing handler's caller finishes its work first.
    QMetaObject::invokeMethod(
        qApp, [text = reportText(message), details] { showReport(text, details); }, Qt::QueuedConnection);
}

} // namespace brimora::ui
