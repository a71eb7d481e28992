#include "Application.h"

#include "ErrorBox.h"
#include "WindowLook.h"

#include "Failure.h"

#include <QIcon>
#include <QLibraryInfo>

#include <exception>

namespace {
const QString UnknownFailure = QStringLiteral("Es ist ein unbekannter Fehler aufgetreten");
}

Application::Application(int &argc, char **argv) : QApplication(argc, argv) {
    loadToolkitTranslation(QLibraryInfo::path(QLibraryInfo::TranslationsPath));
    windowlook::loadArtwork();
    setWindowIcon(QIcon(QStringLiteral(":/images/app-icon.png")));
}

bool Application::loadToolkitTranslation(const QString &folder) {
    removeTranslator(&m_toolkitTranslation);
    if (!m_toolkitTranslation.load(QStringLiteral("qtbase_de"), folder))
        return false;
    return installTranslator(&m_toolkitTranslation);
}

bool Application::notify(QObject *receiver, QEvent *event) {
    try {
        return QApplication::notify(receiver, event);
    } catch (const brimora::Failure &failure) {
        reportFailure(failure.message());
    } catch (const std::exception &failure) {
        reportFailure(QString::fromUtf8(failure.what()));
    } catch (...) {
        reportFailure(UnknownFailure);
    }
    return false;
}

QString Application::reportText(const QString &message) {
    if (!message.isEmpty() && message.back() > QLatin1Char('.'))
        return message + QLatin1Char('.');
    return message;
}

void Application::reportFailure(const QString &message) {
    // After the current event: the failing handler's caller finishes its work before a box blocks.
    QMetaObject::invokeMethod(
        this, [this, text = reportText(message)] { showReport(text); }, Qt::QueuedConnection);
}

void Application::showReport(const QString &text) {
    if (m_openReports.contains(text))
        return;
    m_openReports.insert(text);
    ErrorBox::show(nullptr, text);
    m_openReports.remove(text);
}
