#include "Startup.h"

#include "AboutWindow.h"
#include "Application.h"
#include "HistoryWindow.h"
#include "InputGate.h"
#include "MainWindow.h"
#include "SetupWindow.h"
#include "TrayIcon.h"

#include "DesktopBuses.h"
#include "Failure.h"
#include "SettingsLocation.h"
#include "SingleInstance.h"
#include "TerminationSignals.h"
#include "UpdateCycle.h"
#include "UpdateHistory.h"
#include "UpdateStatus.h"

#include <QTimer>

#include <cstdio>
#include <exception>

namespace brimora::ui {

namespace {
// The windows go before the cycle they follow; the setup and about windows before the main window, their
// parent, which would otherwise delete them a second time.
void tearDown(BrimoraWindows &windows) {
    windows.tray.reset();
    windows.endSignals.reset();
    windows.about.reset();
    windows.setup.reset();
    windows.main.reset();
    windows.gate.reset();
    windows.history.reset();
    windows.status.reset();
    windows.cycle.reset();
}
} // namespace

BrimoraWindows::BrimoraWindows() = default;
BrimoraWindows::BrimoraWindows(BrimoraWindows &&) noexcept = default;
// Not member by member: that would end the cycle first and the main window before its dialogs.
BrimoraWindows &BrimoraWindows::operator=(BrimoraWindows &&other) noexcept {
    if (this == &other)
        return *this;
    tearDown(*this);
    cycle = std::move(other.cycle);
    gate = std::move(other.gate);
    main = std::move(other.main);
    setup = std::move(other.setup);
    about = std::move(other.about);
    status = std::move(other.status);
    history = std::move(other.history);
    endSignals = std::move(other.endSignals);
    tray = std::move(other.tray);
    return *this;
}
BrimoraWindows::~BrimoraWindows() {
    tearDown(*this);
}

BrimoraWindows createBrimoraWindows() {
    BrimoraWindows windows;
    windows.cycle = std::make_unique<brimora::UpdateCycle>();
    windows.gate = std::make_unique<InputGate>();
    windows.main = std::make_unique<MainWindow>(*windows.cycle);
    brimora::UpdateCycle *cycle = windows.cycle.get();
    MainWindow *main = windows.main.get();
    windows.setup = std::make_unique<LazyWindow<SetupWindow>>([cycle, main] {
        auto setup = std::make_unique<SetupWindow>(*cycle, main);
        QObject::connect(&setup->flow(), &brimora::SetupFlow::endRequested, main, &QWidget::close);
        return setup;
    });
    windows.about = std::make_unique<LazyWindow<AboutWindow>>([main] { return std::make_unique<AboutWindow>(main); });
    windows.status = std::make_unique<brimora::UpdateStatus>();
    windows.status->follow(*windows.cycle);
    windows.history = std::make_unique<brimora::UpdateHistory>();
    windows.history->follow(*windows.cycle);
    LazyWindow<SetupWindow> *setup = windows.setup.get();
    LazyWindow<AboutWindow> *about = windows.about.get();
    QObject::connect(cycle, &brimora::UpdateCycle::busyChanged, windows.gate.get(), &InputGate::setClosed);
    QObject::connect(cycle, &brimora::UpdateCycle::failed, qApp, &Application::reportFailure);
    // The holder goes before the main window, and nothing emits these while both go.
    QObject::connect(main, &MainWindow::setupModalRequested, main, [setup] { setup->window().showModal(); });
    QObject::connect(main, &MainWindow::setupRequested, main, [setup] { setup->window().showNonModal(); });
    QObject::connect(main, &MainWindow::setupHideRequested, main, [setup] {
        if (SetupWindow *window = setup->made())
            window->hide();
    });
    QObject::connect(main, &MainWindow::aboutRequested, main, [about] { about->window().showModal(); });
    // Made when first asked for: most runs never show it. A window of its own, not the main window's dialog,
    // so that each can come in front of the other; it goes with the main window.
    auto historyWindow = std::make_shared<std::unique_ptr<HistoryWindow>>();
    QObject::connect(main, &MainWindow::historyRequested, main, [history = windows.history.get(), main, historyWindow] {
        if (!*historyWindow) {
            *historyWindow = std::make_unique<HistoryWindow>(*history);
            (*historyWindow)->setAttribute(Qt::WA_QuitOnClose, false);
            (*historyWindow)->setScreen(main->screen());
        }
        (*historyWindow)->showNonModal();
    });
    return windows;
}

namespace {
void writeError(const QString &message) {
    std::fputs(message.toLocal8Bit().constData(), stderr);
    std::fputc('\n', stderr);
}
} // namespace

std::optional<BrimoraWindows> makeWindows(const WindowFactory &factory) {
    try {
        return factory();
    } catch (const brimora::Failure &failure) {
        writeError(failure.message());
    } catch (const std::exception &failure) {
        writeError(QString::fromUtf8(failure.what()));
    } catch (...) {
        writeError(QStringLiteral("Die Fenster konnten nicht erstellt werden"));
    }
    return std::nullopt;
}

void startWindows(BrimoraWindows &windows) {
    windows.endSignals = std::make_unique<brimora::TerminationSignals>();
    QObject::connect(windows.endSignals.get(), &brimora::TerminationSignals::received, qApp,
                     &QApplication::closeAllWindows);

    windows.tray = std::make_unique<TrayIcon>(*windows.status, *windows.main, brimora::DesktopBuses::process());
    windows.main->show();
    // The start-up runs once the window is on screen, so that a setup window it opens comes up in front of
    // it. Watching the network costs a few bus calls, so it waits until the loop has dealt with what is
    // queued already, the window's first paint among it.
    QTimer::singleShot(0, windows.cycle.get(), &brimora::UpdateCycle::start);
    QTimer::singleShot(0, windows.main.get(), &MainWindow::watchNetwork);
}

int runClient(brimora::DesktopBuses &buses) {
    std::optional<BrimoraWindows> windows;
    brimora::SingleInstance instance(brimora::settingsFilePath());
    QObject::connect(&instance, &brimora::SingleInstance::decided, qApp, [&](bool first) {
        if (!first)
            return QCoreApplication::exit(0);
        windows = makeWindows();
        if (!windows)
            return QCoreApplication::exit(1);
        QObject::connect(&instance, &brimora::SingleInstance::activationRequested, windows->main.get(),
                         &MainWindow::bringToFront);
        startWindows(*windows);
    });
    instance.claim(buses);
    return QCoreApplication::exec();
}

} // namespace brimora::ui
