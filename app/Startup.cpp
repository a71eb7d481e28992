#include "Startup.h"

#include "AboutWindow.h"
#include "Application.h"
#include "ErrorBox.h"
#include "HistoryWindow.h"
#include "InputGate.h"
#include "MainWindow.h"
#include "SetupWindow.h"
#include "TrayIcon.h"

#include "AddressEvents.h"
#include "Autostart.h"
#include "DesktopBuses.h"
#include "Failure.h"
#include "Keyring.h"
#include "NameWatch.h"
#include "NetworkWake.h"
#include "Notifier.h"
#include "SettingsLocation.h"
#include "SingleInstance.h"
#include "TerminationSignals.h"
#include "TrayHost.h"
#include "UpdateCycle.h"
#include "UpdateHistory.h"
#include "UpdateNotices.h"
#include "UpdateStatus.h"

#include <QScopeGuard>
#include <QTemporaryFile>
#include <QTimer>
#include <QUrl>

#include <cstdio>
#include <exception>

namespace brimora::app {

using ui::AboutWindow;
using ui::HistoryWindow;
using ui::InputGate;
using ui::MainWindow;
using ui::SetupWindow;
using ui::TrayIcon;

namespace {
// What follows the cycle goes before it; the setup and about windows before the main window, their parent,
// which would otherwise delete them a second time.
void tearDown(Client &client) {
    // Ending never waits for the keyring: whatever it still owes us is dropped.
    if (client.secrets)
        client.secrets->cancelAll();
    // Qt takes a receiver of bus signals off its lists on its bus thread and waits for that, which waits in
    // turn while it makes a connection; the receivers are then left to the end of the process, which follows.
    client.addressEvents.reset();
    if (brimora::DesktopBuses::connecting()) {
        (void)client.wake.release();
        (void)client.trayHost.release();
        (void)client.notifier.release();
    }
    // A lookup under way is dropped, never waited for.
    client.ipv6Names.reset();
    client.ipv6NameCheck.reset();
    client.names.reset();
    client.nameCheck.reset();
    client.wake.reset();
    client.tray.reset();
    client.trayHost.reset();
    client.endSignals.reset();
    client.autostart.reset();
    client.notifier.reset();
    client.notices.reset();
    client.noticeIcon.reset();
    client.about.reset();
    client.setup.reset();
    client.main.reset();
    client.gate.reset();
    client.history.reset();
    client.status.reset();
    client.cycle.reset();
    client.secrets.reset();
}
} // namespace

Client::Client() = default;
Client::Client(Client &&) noexcept = default;
// Not member by member: that would end the cycle first and the main window before its dialogs.
Client &Client::operator=(Client &&other) noexcept {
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
    autostart = std::move(other.autostart);
    notices = std::move(other.notices);
    notifier = std::move(other.notifier);
    noticeIcon = std::move(other.noticeIcon);
    endSignals = std::move(other.endSignals);
    trayHost = std::move(other.trayHost);
    tray = std::move(other.tray);
    wake = std::move(other.wake);
    addressEvents = std::move(other.addressEvents);
    secrets = std::move(other.secrets);
    nameCheck = std::move(other.nameCheck);
    names = std::move(other.names);
    ipv6NameCheck = std::move(other.ipv6NameCheck);
    ipv6Names = std::move(other.ipv6Names);
    return *this;
}
Client::~Client() {
    tearDown(*this);
}

namespace {

void addWindows(Client &client) {
    brimora::UpdateCycle *cycle = client.cycle.get();
    client.gate = std::make_unique<InputGate>();
    client.main = std::make_unique<MainWindow>(*cycle);
    MainWindow *main = client.main.get();
    client.setup = std::make_unique<LazyWindow<SetupWindow>>([cycle, main] {
        auto setup = std::make_unique<SetupWindow>(*cycle, main);
        QObject::connect(&setup->flow(), &brimora::SetupFlow::endRequested, main, &QWidget::close);
        return setup;
    });
    client.about = std::make_unique<LazyWindow<AboutWindow>>([main] { return std::make_unique<AboutWindow>(main); });
    LazyWindow<SetupWindow> *setup = client.setup.get();
    LazyWindow<AboutWindow> *about = client.about.get();
    QObject::connect(cycle, &brimora::UpdateCycle::busyChanged, client.gate.get(), &InputGate::setClosed);
    QObject::connect(cycle, &brimora::UpdateCycle::failed, qApp, &ui::Application::reportFailure);
    // The holder goes before the main window, and nothing emits these while both go.
    QObject::connect(main, &MainWindow::setupModalRequested, main, [setup] { setup->window().showModal(); });
    QObject::connect(main, &MainWindow::setupRequested, main, [setup] { setup->window().showNonModal(); });
    QObject::connect(main, &MainWindow::setupHideRequested, main, [setup] {
        if (SetupWindow *window = setup->made())
            window->hide();
    });
    QObject::connect(main, &MainWindow::aboutRequested, main, [about] { about->window().showModal(); });
    // A second start, the status icon or a notice's action: the setup window the user was working in too.
    QObject::connect(main, &MainWindow::broughtToFront, main, [setup] {
        SetupWindow *window = setup->made();
        if (window && window->isVisible()) {
            window->raise();
            window->activateWindow();
        }
    });
    // Made when first asked for: most runs never show it. A window of its own, not the main window's dialog,
    // so that each can come in front of the other; it goes with the main window.
    auto historyWindow = std::make_shared<std::unique_ptr<HistoryWindow>>();
    QObject::connect(main, &MainWindow::historyRequested, main, [history = client.history.get(), main, historyWindow] {
        if (!*historyWindow) {
            *historyWindow = std::make_unique<HistoryWindow>(*history);
            (*historyWindow)->setAttribute(Qt::WA_QuitOnClose, false);
            (*historyWindow)->setScreen(main->screen());
        }
        (*historyWindow)->showNonModal();
    });
}

void addNotices(Client &client, brimora::DesktopBuses &buses) {
    client.notifier = std::make_unique<brimora::Notifier>(buses);
    client.notifier->setObjectName(QStringLiteral("Win10Info"));
    client.noticeIcon.reset(QTemporaryFile::createNativeFile(QStringLiteral(":/images/app-icon.png")));
    if (client.noticeIcon) {
        // Closed, it gives back its write buffer; the file stays until the client goes.
        client.noticeIcon->close();
        client.notifier->setAppIcon(QUrl::fromLocalFile(client.noticeIcon->fileName()).toString());
    }
    client.notices = std::make_unique<brimora::UpdateNotices>();
    client.notices->follow(*client.cycle);
    if (client.names) {
        client.notices->followNames(*client.names);
        client.notices->followNames(*client.ipv6Names);
    }
    QObject::connect(client.notices.get(), &brimora::UpdateNotices::notice, client.notifier.get(),
                     &brimora::Notifier::presentTwice);
    QObject::connect(client.notifier.get(), &brimora::Notifier::actionInvoked, client.main.get(),
                     &MainWindow::bringToFront);
}

void addAutostart(Client &client, const QString &launcher) {
    client.autostart = std::make_unique<brimora::Autostart>(launcher);
    brimora::Autostart *autostart = client.autostart.get();
    MainWindow *main = client.main.get();
    main->showAutostart(autostart->isOn());
    QObject::connect(main, &MainWindow::autostartRequested, autostart, [autostart, main](bool on) {
        if (autostart->canSwitch())
            return autostart->switchTo(on);
        main->showAutostart(autostart->isOn());
        ui::Application::reportFailure(QStringLiteral("Der Autostart lässt sich hier nicht umschalten"),
                                       brimora::Autostart::withoutLauncherMessage());
    });
    QObject::connect(autostart, &brimora::Autostart::switched, main, [main](bool on, const QString &message) {
        main->showAutostart(on);
        if (!message.isEmpty())
            ui::Application::reportFailure(QStringLiteral("Der Autostart ließ sich nicht umschalten"), message);
    });
}

// The desktop's keyring for the password; where none answers, each call ends Unavailable within its bounds
// and the password stays in the settings file.
std::unique_ptr<brimora::SecretStore> makeSecretStore() {
    return std::make_unique<brimora::Keyring>();
}

void writeError(const QString &message) {
    std::fputs(message.toLocal8Bit().constData(), stderr);
    std::fputc('\n', stderr);
}

} // namespace

Client createClient(brimora::DesktopBuses &buses, const QString &launcher,
                    std::unique_ptr<brimora::SecretStore> secrets,
                    const std::optional<brimora::NameServerSetup> &nameServers, brimora::FamilyPlanner planner) {
    Client client;
    client.secrets = std::move(secrets);
    client.cycle = std::make_unique<brimora::UpdateCycle>();
    client.cycle->setSecretStore(client.secrets.get());
    // Each step asks over the families the kernel's addresses and routes offer, IPv6 from a stable address.
    client.cycle->setFamilyPlanner(std::move(planner));
    if (nameServers) {
        client.nameCheck = std::make_unique<brimora::NameCheck>(*nameServers);
        client.names = std::make_unique<brimora::NameWatch>(*client.nameCheck);
        client.names->follow(*client.cycle);
        client.ipv6NameCheck = std::make_unique<brimora::NameCheck>(*nameServers);
        client.ipv6Names = std::make_unique<brimora::NameWatch>(*client.ipv6NameCheck);
        client.ipv6Names->follow(*client.cycle, brimora::AddressFamily::IPv6);
    }
    client.status = std::make_unique<brimora::UpdateStatus>();
    client.status->follow(*client.cycle);
    client.history = std::make_unique<brimora::UpdateHistory>();
    client.history->follow(*client.cycle);
    if (client.names) {
        client.status->followNames(*client.names);
        client.history->followNames(*client.names);
        client.status->followNames(*client.ipv6Names, brimora::AddressFamily::IPv6);
        client.history->followNames(*client.ipv6Names, brimora::AddressFamily::IPv6);
    }
    // A history that cannot be kept is told once, through the failure report like every other failure.
    QObject::connect(client.history.get(), &brimora::UpdateHistory::notWritten, qApp,
                     [](const QString &message) { ui::Application::reportFailure(message); });
    addWindows(client);
    addNotices(client, buses);
    addAutostart(client, launcher);
    return client;
}

std::optional<Client> makeClient(const ClientFactory &factory) {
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

void startClient(Client &client, brimora::DesktopBuses &buses) {
    client.endSignals = std::make_unique<brimora::TerminationSignals>();
    QObject::connect(client.endSignals.get(), &brimora::TerminationSignals::received, qApp,
                     &QApplication::closeAllWindows);

    client.trayHost = std::make_unique<brimora::TrayHost>(buses);
    client.tray = std::make_unique<TrayIcon>(*client.status, *client.main);
    QObject::connect(client.tray.get(), &TrayIcon::trayWanted, client.trayHost.get(), &brimora::TrayHost::look);
    QObject::connect(client.trayHost.get(), &brimora::TrayHost::found, client.tray.get(), &TrayIcon::showInTray);
    QObject::connect(client.tray.get(), &TrayIcon::shown, client.trayHost.get(), &brimora::TrayHost::stopWaiting);
    client.main->show();
    // The start-up runs once the window is on screen, so that a setup window it opens comes up in front of
    // it. Watching the network costs a few bus calls, so it waits until the loop has dealt with what is
    // queued already, the window's first paint among it.
    QTimer::singleShot(0, client.cycle.get(), &brimora::UpdateCycle::start);
    QTimer::singleShot(0, client.main.get(), [&client, &buses] {
        if (client.wake)
            return;
        client.wake = std::make_unique<brimora::NetworkWake>(buses);
        QObject::connect(client.wake.get(), &brimora::NetworkWake::tickDue, client.cycle.get(),
                         &brimora::UpdateCycle::earlyTick);
        // A new address or default route without NetworkManager (a new IPv6 prefix, an address expiring,
        // DHCP on its own): the kernel says so; the wake settles it with the bus's events.
        client.addressEvents = std::make_unique<brimora::AddressEvents>(std::chrono::milliseconds(200));
        QObject::connect(client.addressEvents.get(), &brimora::AddressEvents::changed, client.wake.get(),
                         &brimora::NetworkWake::addressMayHaveChanged);
    });
}

int runClient(brimora::DesktopBuses &buses, const std::optional<brimora::NameServerSetup> &nameServers,
              brimora::FamilyPlanner planner) {
    std::optional<Client> client;
    std::unique_ptr<brimora::TerminationSignals> endSignals;
    // Left to the end of the process should Qt still be making a connection then (see tearDown()).
    auto owned = std::make_unique<brimora::SingleInstance>(brimora::settingsFilePath());
    const auto leaveWhileConnecting = qScopeGuard([&owned] {
        if (brimora::DesktopBuses::connecting())
            (void)owned.release();
    });
    brimora::SingleInstance &instance = *owned;
    bool unanswered = false;
    QObject::connect(&instance, &brimora::SingleInstance::unanswered, qApp, [&unanswered] { unanswered = true; });
    QObject::connect(&instance, &brimora::SingleInstance::nameTaken, qApp, [] {
        writeError(QStringLiteral("Der Busname dieses Clients gehört einem anderen Programm: ein weiterer Start kann "
                                  "sein Fenster nicht nach vorn holen. Der Client läuft trotzdem."));
    });
    QObject::connect(&instance, &brimora::SingleInstance::decided, qApp, [&](bool first) {
        if (!first && !unanswered)
            return QCoreApplication::exit(0);
        if (!first) {
            // The user started the program and would otherwise see nothing at all.
            endSignals = std::make_unique<brimora::TerminationSignals>();
            QObject::connect(endSignals.get(), &brimora::TerminationSignals::received, qApp,
                             &QApplication::closeAllWindows);
            return ui::ErrorBox::open(
                nullptr, steppedBackMessage(), [] { QCoreApplication::exit(1); }, steppedBackDetails());
        }
        client = makeClient([&buses, &nameServers, &planner] {
            return createClient(buses, brimora::Autostart::packageLauncherFor(QCoreApplication::applicationDirPath()),
                                makeSecretStore(), nameServers, planner);
        });
        if (!client)
            return QCoreApplication::exit(1);
        QObject::connect(&instance, &brimora::SingleInstance::activationRequested, client->main.get(),
                         &MainWindow::bringToFront);
        startClient(*client, buses);
    });
    instance.claim(buses);
    return QCoreApplication::exec();
}

QString steppedBackMessage() {
    return QStringLiteral("Der Brimora-Client läuft mit diesen Einstellungen schon, lässt sich aber nicht nach vorn "
                          "holen");
}

QString steppedBackDetails() {
    return QStringLiteral("Dieser Start endet, damit nicht zwei Clients dieselben Einstellungen ändern. Der laufende "
                          "Client hat auf die Bitte, sein Fenster zu zeigen, nicht geantwortet, oder er war ohne "
                          "Sitzungsbus nicht zu erreichen. Öffnen Sie ihn über sein Symbol im Infobereich. Reagiert "
                          "er nicht, beenden Sie ihn, etwa über das Menü dieses Symbols oder mit "
                          "„pkill -x Brimora“, und starten Sie ihn dann erneut.");
}

} // namespace brimora::app
