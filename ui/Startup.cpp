#include "Startup.h"

#include "Application.h"
#include "Client.h"
#include "Info.h"
#include "Setup.h"

#include "Failure.h"
#include "TerminationSignals.h"

#include <QTimer>

#include <cstdio>
#include <exception>

namespace brimora::ui {

BrimoraWindows::BrimoraWindows() = default;
BrimoraWindows::BrimoraWindows(BrimoraWindows &&) noexcept = default;
BrimoraWindows &BrimoraWindows::operator=(BrimoraWindows &&) noexcept = default;
BrimoraWindows::~BrimoraWindows() = default;

BrimoraWindows createBrimoraWindows() {
    BrimoraWindows windows;
    windows.Programm = std::make_unique<TProgramm>();
    windows.SetupForm = std::make_unique<TSetupForm>(windows.Programm->cycle());
    windows.About = std::make_unique<TAbout>();
    TProgramm *programm = windows.Programm.get();
    TSetupForm *setup = windows.SetupForm.get();
    TAbout *about = windows.About.get();
    QObject::connect(programm, &TProgramm::setupModalRequested, setup, &TSetupForm::showModal);
    QObject::connect(programm, &TProgramm::setupRequested, setup, &TSetupForm::showNonModal);
    QObject::connect(programm, &TProgramm::setupHideRequested, setup, &QWidget::hide);
    QObject::connect(programm, &TProgramm::aboutRequested, about, &QDialog::exec);
    return windows;
}

namespace {
void writeError(const QString &message) {
    std::fputs(message.toLocal8Bit().constData(), stderr);
    std::fputc('\n', stderr);
}
} // namespace

int runBrimora(Application &app, const WindowFactory &factory) {
    BrimoraWindows windows;
    try {
        windows = factory();
    } catch (const brimora::Failure &failure) {
        writeError(failure.message());
        return 1;
    } catch (const std::exception &failure) {
        writeError(QString::fromUtf8(failure.what()));
        return 1;
    } catch (...) {
        writeError(QStringLiteral("Die Fenster konnten nicht erstellt werden"));
        return 1;
    }

    return runWindows(app, windows);
}

int runWindows(Application &app, BrimoraWindows &windows) {
    // Logout, kill or Ctrl-C end the program the way closing its windows does; the setup window on a first
    // run, whose modal run the main window's close cannot end before the event loop runs, included.
    brimora::TerminationSignals terminationSignals;
    QObject::connect(&terminationSignals, &brimora::TerminationSignals::received, &app, &QApplication::closeAllWindows);

    windows.Programm->show();
    // On a first start the setup window runs inside show(). Closed without a saved setup, it has closed the
    // main window already, at a moment when no event loop ran that quit() could end.
    if (!windows.Programm->isVisible())
        return 0;
    // The start-up has run inside show(). Loading the network backend costs a few blocking bus calls, so
    // it waits until the loop has dealt with what is queued already, the window's first paint among it.
    QTimer::singleShot(0, windows.Programm.get(), &TProgramm::watchNetwork);
    return app.exec();
}

} // namespace brimora::ui
