#include "AboutWindow.h"
#include "Application.h"
#include "ErrorBox.h"
#include "HistoryWindow.h"
#include "MainWindow.h"
#include "SetupWindow.h"
#include "Startup.h"
#include "TestBuses.h"
#include "TestFiles.h"

#include "FakeNetworkManager.h"
#include "FakeNotificationServer.h"
#include "NetworkWake.h"
#include "ServiceFolder.h"
#include "Settings.h"
#include "SettingsLocation.h"
#include "UpdateCycle.h"
#include "UpdateStatus.h"

#include <QAction>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <memory>

using namespace brimora::app;
using namespace brimora::ui;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

const QString Password = QStringLiteral("geheim&Wort");
const QString Address = QStringLiteral("203.0.113.7");
const QString Succeeded = QStringLiteral("IP-Update erfolgreich");

} // namespace

class TestMainWindow : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<ServiceFolder> m_folder;
    std::unique_ptr<brimora::FakeNotificationServer> m_notifications;
    Client m_windows;
    QStringList m_boxes;

    MainWindow &main() { return *m_windows.main; }
    brimora::UpdateCycle &cycle() { return *m_windows.cycle; }
    QString labelText(const char *name) { return main().findChild<QLabel *>(QLatin1String(name))->text(); }
    QTimer *minimiseTimer() { return main().findChild<QTimer *>(QStringLiteral("Minimierungstimer")); }
    // The setup window when it has been made and is shown; it is made when first needed.
    SetupWindow *shownSetup() {
        SetupWindow *setup = m_windows.setup->made();
        return setup && setup->isVisible() ? setup : nullptr;
    }
    // The update timer's count, read exactly: a coarse timer's remaining time is rounded to its wake-up
    // slot. Only the precision of the reading changes.
    const QTimer &preciseUpdateTimer() {
        const_cast<QTimer &>(cycle().updateTimer()).setTimerType(Qt::PreciseTimer);
        return cycle().updateTimer();
    }
    void choose(const char *menuItem) { main().findChild<QAction *>(QLatin1String(menuItem))->trigger(); }

    QStringList paths() const { return m_folder->service.requestPaths(); }

    void saveSetup(const QString &interval = QStringLiteral("5")) {
        brimora::writeSetup(brimora::settingsFilePath(),
                            {QStringLiteral("anna"), Password, QStringLiteral("home.example"), interval});
    }

    // Started with a saved setup and a service that answers, as main() starts it; the start-up update has
    // gone through.
    void startWithSetup() {
        saveSetup();
        startClient(m_windows, brimora::testBuses());
        QTRY_COMPARE(labelText("InfoL"), Succeeded);
        QTRY_VERIFY(!cycle().isBusy());
        m_folder->service.clearRequests();
    }

    // A step of the cycle to its end.
    [[nodiscard]] bool stepDone() {
        return QTest::qWaitFor([this] { return !cycle().isBusy(); }, 10000);
    }

private Q_SLOTS:
    void init() {
        m_folder = std::make_unique<ServiceFolder>();
        QVERIFY(m_folder->ready());
        m_folder->service.setReply(QStringLiteral("/update.php"), "good OK\n");
        m_notifications = std::make_unique<brimora::FakeNotificationServer>();
        QVERIFY(m_notifications->isRegistered());
        m_boxes.clear();
        ErrorBox::setTestRecorder([this](const QString &message) { m_boxes << message; });
        m_windows = createClient(brimora::testBuses());
    }
    void cleanup() {
        m_windows = Client();
        ErrorBox::setTestRecorder({});
        QCoreApplication::removePostedEvents(qApp, QEvent::Quit);
        m_notifications.reset();
        m_folder.reset();
    }

    void startupRunsAfterTheFirstShow() {
        saveSetup();
        QSignalSpy busy(&cycle(), &brimora::UpdateCycle::busyChanged);
        bool shownAtStart = false;
        connect(&cycle(), &brimora::UpdateCycle::busyChanged, this,
                [&](bool nowBusy) { shownAtStart = shownAtStart || (nowBusy && main().isVisible()); });
        startClient(m_windows, brimora::testBuses());

        // Shown, and nothing asked yet: the start-up waits for the event loop.
        QVERIFY(main().isVisible());
        QCOMPARE(busy.size(), 0);
        QCOMPARE(labelText("InfoL"), QString());
        QTRY_COMPARE(busy.size(), 2);
        QVERIFY(shownAtStart);
        QCOMPARE(paths(), (QStringList{QStringLiteral("/update.php"), QStringLiteral("/ip.php")}));

        // Showing the window again starts nothing.
        main().hide();
        main().show();
        QVERIFY(queuedWorkDone());
        QCOMPARE(busy.size(), 2);
    }

    void startWithSavedSetup() {
        saveSetup();
        startClient(m_windows, brimora::testBuses());

        QTRY_COMPARE(labelText("InfoL"), Succeeded);
        QCOMPARE(paths(), (QStringList{QStringLiteral("/update.php"), QStringLiteral("/ip.php")}));
        QCOMPARE(labelText("IPAdresseL"), Address);
        QCOMPARE(cycle().lastAddress(), Address);
        // Never needed, so never made.
        QVERIFY(!m_windows.setup->made());
        QVERIFY(!m_windows.about->made());
        const QPoint screenCentre = QGuiApplication::primaryScreen()->availableGeometry().center();
        QVERIFY((main().frameGeometry().center() - screenCentre).manhattanLength() <= 2);
        QTRY_COMPARE(m_notifications->calls().size(), 2);
        for (const brimora::NotifyCall &call : m_notifications->calls())
            QCOMPARE(call.body, Succeeded);

        QTRY_VERIFY(main().isMinimized());
        QVERIFY(!minimiseTimer()->isActive());

        // Restored, it stays restored; neither minimising nor restoring runs the start-up again.
        main().showNormal();
        QVERIFY(queuedWorkDone());
        QVERIFY(!main().isMinimized());
        main().showMinimized();
        main().showNormal();
        QVERIFY(queuedWorkDone());
        QCOMPARE(paths().size(), 2);
        QVERIFY(m_boxes.isEmpty());
    }

    void startWithoutSetup() {
        startClient(m_windows, brimora::testBuses());

        // The setup window comes up modal over the main window, which waits behind it, not minimised.
        QTRY_VERIFY(shownSetup());
        SetupWindow *setup = shownSetup();
        QCOMPARE(setup->windowModality(), Qt::WindowModal);
        QCOMPARE(QApplication::activeModalWidget(), setup);
        QVERIFY(main().isVisible());
        QVERIFY(!minimiseTimer()->isActive());
        QTest::qWait(300);
        QVERIFY(!main().isMinimized());
        QVERIFY(paths().isEmpty());
        QVERIFY(!m_windows.about->made());

        // Closed without a saved setup, the setup window takes the main window with it.
        setup->reject();
        QVERIFY(!setup->isVisible());
        QVERIFY(!main().isVisible());
        QVERIFY(m_boxes.isEmpty());
    }

    void failedStartupUpdateIsReportedOnce() {
        saveSetup();
        m_folder->service.setBehaviour(QStringLiteral("/update.php"), FakeService::Behaviour::CloseMidReply);
        startClient(m_windows, brimora::testBuses());

        QTRY_COMPARE(m_boxes.size(), 1);
        QVERIFY(!m_boxes.first().isEmpty());
        QVERIFY(!m_boxes.first().contains(Password));
        QVERIFY(main().isVisible());
        QCOMPARE(labelText("IPAdresseL"), QStringLiteral("Keine Verbindung möglich!"));
        QCOMPARE(labelText("InfoL"), QStringLiteral("IP-Update fehlgeschlagen"));
        // The program runs on, and the window minimises as after any start.
        QTRY_VERIFY(main().isMinimized());
        QVERIFY(queuedWorkDone());
        QCOMPARE(m_boxes.size(), 1);
        QVERIFY(!cycle().isBusy());
    }

    // The earlier success no longer stands beside the failure; the box tells why, and no notice adds to it.
    void failedForcedUpdateSaysSo() {
        startWithSetup();
        QTRY_VERIFY(!m_notifications->calls().isEmpty());
        QVERIFY(queuedWorkDone());
        const qsizetype notices = m_notifications->calls().size();
        m_folder->service.setBehaviour(QStringLiteral("/update.php"), FakeService::Behaviour::CloseMidReply);
        choose("UpdateErzwingenMenue");

        QTRY_COMPARE(m_boxes.size(), 1);
        QVERIFY(stepDone());
        QVERIFY(queuedWorkDone());
        QCOMPARE(m_boxes.size(), 1);
        QVERIFY(paths().contains(QStringLiteral("/update.php")));
        QCOMPARE(labelText("InfoL"), QStringLiteral("IP-Update fehlgeschlagen"));
        QCOMPARE(m_windows.status->state(), brimora::UpdateStatus::State::Failed);
        QVERIFY(!m_windows.status->toolTip().contains(u"erfolgreich"));
        QCOMPARE(m_notifications->calls().size(), notices);
        QVERIFY(main().isVisible());

        // Still usable: once the service answers again, the next forced update goes through.
        m_folder->service.setBehaviour(QStringLiteral("/update.php"), FakeService::Behaviour::Answer);
        choose("UpdateErzwingenMenue");
        QTRY_COMPARE(labelText("InfoL"), Succeeded);
    }

    // A box that comes at start keeps the window up, whatever the window manager does with a program's boxes
    // when its main window minimises; the window gets out of the way once the box is closed.
    void startupBoxKeepsTheWindowUp() {
        ErrorBox::setTestRecorder({});
        saveSetup();
        m_folder->service.setBehaviour(QStringLiteral("/update.php"), FakeService::Behaviour::CloseMidReply);
        startClient(m_windows, brimora::testBuses());
        QTRY_VERIFY(qobject_cast<QMessageBox *>(QApplication::activeModalWidget()));
        QMessageBox *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        QTest::qWait(3 * minimiseTimer()->interval());
        QVERIFY(!main().isMinimized());
        QVERIFY(box->isVisible());

        box->defaultButton()->click();
        QTRY_VERIFY(main().isMinimized());
    }

    // After a box the window in use has the focus again, and a second start (or the status icon, or a
    // notice) brings an open setup window forward with the main window.
    void focusStaysWithTheSetupWindow() {
        startWithSetup();
        choose("EinstellungenMenue");
        QTRY_VERIFY(shownSetup());
        SetupWindow *setup = shownSetup();
        QTRY_COMPARE(QApplication::activeWindow(), setup);

        ErrorBox::setTestRecorder({});
        Application::reportFailure(QStringLiteral("Keine Verbindung"));
        QTRY_VERIFY(qobject_cast<QMessageBox *>(QApplication::activeModalWidget()));
        QMessageBox *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        QTRY_COMPARE(QApplication::activeWindow(), box);
        box->defaultButton()->click();
        QTRY_COMPARE(QApplication::activeWindow(), setup);

        main().showMinimized();
        main().bringToFront();
        QTRY_COMPARE(QApplication::activeWindow(), setup);
        QVERIFY(!main().isMinimized());
    }

    // Without the package's launcher the switch says how the entry is made, and stays as the entry is.
    void autostartWithoutLauncher() {
        startWithSetup();
        QAction *autostart = main().findChild<QAction *>(QStringLiteral("AutostartMenue"));
        QVERIFY(autostart && !autostart->isChecked());
        autostart->trigger();
        QTRY_COMPARE(m_boxes, QStringList{QStringLiteral("Der Autostart lässt sich hier nicht umschalten.")});
        QVERIFY(!autostart->isChecked());
    }

    void endingTheProgram_data() {
        QTest::addColumn<bool>("withMenu");
        QTest::addColumn<bool>("setupOpen");
        QTest::newRow("Beenden") << true << false;
        QTest::newRow("close button") << false << false;
        QTest::newRow("Beenden, setup window open") << true << true;
        QTest::newRow("close button, setup window open") << false << true;
    }
    void endingTheProgram() {
        QFETCH(bool, withMenu);
        QFETCH(bool, setupOpen);
        startWithSetup();
        if (setupOpen) {
            choose("EinstellungenMenue");
            QTRY_VERIFY(shownSetup());
        }

        QTimer::singleShot(0, this, [&] {
            if (withMenu)
                choose("BeendenMenue");
            else
                main().close();
        });
        // Only a guard against a loop that never ends; the program should end at once.
        QTimer guard;
        guard.setSingleShot(true);
        connect(&guard, &QTimer::timeout, this, [] { QCoreApplication::exit(99); });
        guard.start(30000);
        QCOMPARE(QCoreApplication::exec(), 0);
        QVERIFY(!main().isVisible());
        QVERIFY(!cycle().updateTimer().isActive());
        QCOMPARE(paths(), QStringList());
    }

    // Every menu action is reached from the keyboard: the shortcuts shown in the menu, and the mnemonics
    // (Alt+D opens "Datei"; U, V and B in it, E and I on the bar).
    void keyboardReachesTheMenu_data() {
        QTest::addColumn<QKeySequence>("keys");
        QTest::addColumn<QString>("outcome");
        QTest::newRow("F5") << QKeySequence(Qt::Key_F5) << u"update"_s;
        QTest::newRow("Alt+D, U") << QKeySequence(QKeyCombination(Qt::ALT | Qt::Key_D), QKeyCombination(Qt::Key_U))
                                  << u"update"_s;
        QTest::newRow("Alt+E") << QKeySequence(Qt::ALT | Qt::Key_E) << u"setup"_s;
        QTest::newRow("Alt+I") << QKeySequence(Qt::ALT | Qt::Key_I) << u"about"_s;
        QTest::newRow("Ctrl+H") << QKeySequence(Qt::CTRL | Qt::Key_H) << u"history"_s;
        QTest::newRow("Alt+D, V") << QKeySequence(QKeyCombination(Qt::ALT | Qt::Key_D), QKeyCombination(Qt::Key_V))
                                  << u"history"_s;
        QTest::newRow("Ctrl+Q") << QKeySequence(Qt::CTRL | Qt::Key_Q) << u"end"_s;
        QTest::newRow("Alt+D, B") << QKeySequence(QKeyCombination(Qt::ALT | Qt::Key_D), QKeyCombination(Qt::Key_B))
                                  << u"end"_s;
    }
    void keyboardReachesTheMenu() {
        QFETCH(QKeySequence, keys);
        QFETCH(QString, outcome);
        startWithSetup();
        minimiseTimer()->stop();
        main().showNormal();
        main().activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&main()));

        for (int i = 0; i < keys.count(); ++i) {
            // A key goes to whatever has the focus now: the menu once Alt+D has opened it.
            QWidget *target = QApplication::activePopupWidget() ? QApplication::activePopupWidget() : &main();
            QTest::keyClick(target, keys[i].key(), keys[i].keyboardModifiers());
        }
        if (outcome == u"update") {
            QTRY_COMPARE(paths(), (QStringList{u"/ip.php"_s, u"/update.php"_s, u"/ip.php"_s}));
        } else if (outcome == u"setup") {
            QTRY_VERIFY(shownSetup());
            shownSetup()->close();
        } else if (outcome == u"about") {
            QTRY_VERIFY(m_windows.about->made() && m_windows.about->made()->isVisible());
            m_windows.about->made()->close();
        } else if (outcome == u"history") {
            const auto shownHistory = [] {
                for (QWidget *window : QApplication::topLevelWidgets()) {
                    if (auto *history = qobject_cast<HistoryWindow *>(window); history && history->isVisible())
                        return history;
                }
                return static_cast<HistoryWindow *>(nullptr);
            };
            QTRY_VERIFY(shownHistory());
            shownHistory()->close();
        } else {
            QTRY_VERIFY(!main().isVisible());
        }
    }

    void infoIsModalWhileTheUpdateTimerTicks() {
        startWithSetup();
        // A differing address makes the next tick send an update, which shows the tick was handled.
        m_folder->service.setReply(QStringLiteral("/ip.php"), "198.51.100.1\n");

        choose("InfoMenue");
        QTRY_VERIFY(m_windows.about->made());
        AboutWindow *about = m_windows.about->made();
        QSignalSpy finished(about, &QDialog::finished);
        QTRY_VERIFY(about->isVisible());
        QCOMPARE(about->windowModality(), Qt::WindowModal);
        QCOMPARE(about->parentWidget(), &main());

        QVERIFY(cycle().updateTimer().isActive());
        cycle().earlyTick();
        QTRY_COMPARE(paths(), (QStringList{"/ip.php", "/update.php", "/ip.php"}));
        QTRY_COMPARE(labelText("IPAdresseL"), QStringLiteral("198.51.100.1"));
        QVERIFY(about->isVisible());
        QCOMPARE(finished.size(), 0);

        about->accept();
        QVERIFY(!about->isVisible());
        QCOMPARE(finished.size(), 1);
        QVERIFY(m_boxes.isEmpty());
    }

    void settingsTwiceOpensOneWindow() {
        startWithSetup();
        choose("EinstellungenMenue");
        choose("EinstellungenMenue");
        QTRY_VERIFY(shownSetup());
        QVERIFY(queuedWorkDone());

        int open = 0;
        for (QWidget *window : QApplication::topLevelWidgets())
            open += qobject_cast<SetupWindow *>(window) && window->isVisible();
        QCOMPARE(open, 1);
        // Shown without blocking the main window.
        QCOMPARE(shownSetup()->windowModality(), Qt::NonModal);
        QCOMPARE(QApplication::activeModalWidget(), nullptr);
    }

    void notificationActionRestoresTheWindow() {
        startWithSetup();
        QTRY_VERIFY(main().isMinimized());
        QTRY_COMPARE(m_notifications->calls().size(), 2);
        const brimora::NotifyCall presented = m_notifications->calls().last();
        QVERIFY(!presented.actions.isEmpty());

        m_notifications->emitActionInvoked(presented.answeredId, presented.actions.first());
        QTRY_VERIFY(!main().isMinimized());
        QVERIFY(main().isVisible());
    }

    // The update timer's period comes from UpdateIntervall (minutes) at the start of each step.
    void updateTimerPeriod_data() {
        QTest::addColumn<QString>("minutes"); // empty: as created, before any step
        QTest::addColumn<bool>("running");
        QTest::addColumn<int>("interval");
        QTest::newRow("as created") << QString() << true << 6000;
        QTest::newRow("one minute") << "1" << true << 60000;
        QTest::newRow("zero stops it") << "0" << false << 0;
        // Held to an hour at most and a minute at least.
        QTest::newRow("35792 minutes, beyond an int in ms") << "35792" << true << 3600000;
        QTest::newRow("minus one") << "-1" << true << 60000;
    }
    void updateTimerPeriod() {
        QFETCH(QString, minutes);
        QFETCH(bool, running);
        QFETCH(int, interval);
        if (!minutes.isEmpty()) {
            saveSetup(minutes);
            cycle().start();
            QVERIFY(stepDone());
            QCOMPARE(labelText("InfoL"), Succeeded);
        }
        QCOMPARE(cycle().updateTimer().isActive(), running);
        QCOMPARE(cycle().updateTimer().interval(), interval);
    }

    void samePeriodKeepsTheRunningCount() {
        const QTimer &update = preciseUpdateTimer();
        saveSetup(QStringLiteral("10"));
        cycle().start();
        QVERIFY(stepDone());
        QCOMPARE(update.interval(), 600000);
        QTRY_VERIFY(update.remainingTime() < 600000 - 20);
        const int left = update.remainingTime();

        cycle().forceUpdate();
        QVERIFY(stepDone());
        QVERIFY(update.remainingTime() <= left);
        // A different period starts the count again.
        saveSetup(QStringLiteral("11"));
        cycle().forceUpdate();
        QVERIFY(stepDone());
        QCOMPARE(update.interval(), 660000);
        QVERIFY(update.remainingTime() > left);

        // Stopped by 0, a period starts it again.
        saveSetup(QStringLiteral("0"));
        cycle().forceUpdate();
        QVERIFY(stepDone());
        QVERIFY(!update.isActive());
        saveSetup(QStringLiteral("1"));
        cycle().forceUpdate();
        QVERIFY(stepDone());
        QVERIFY(update.isActive());
        QCOMPARE(update.interval(), 60000);
        QVERIFY(m_boxes.isEmpty());
    }

    void networkChangeTicksEarlyAndLeavesTheTimerAlone() {
        brimora::FakeNetworkManager networkManager;
        QVERIFY2(networkManager.isRegistered(), "needs a private system bus: run through ctest");
        // The client watches with the default intervals.
        const std::chrono::milliseconds settle = brimora::NetworkWake::Intervals().settle;
        const QTimer &update = preciseUpdateTimer();
        startWithSetup();
        // Watching was queued by the start.
        const brimora::NetworkWake *wake = nullptr;
        QTRY_VERIFY((wake = m_windows.wake.get()) != nullptr);
        QTRY_VERIFY(wake->isWatchingNetwork());
        QElapsedTimer clock;
        clock.start();
        const qint64 deadline = update.remainingTime();

        m_folder->service.setReply(QStringLiteral("/ip.php"), "198.51.100.9\n");
        networkManager.setLink(brimora::FakeNetworkManager::Link::Offline);
        networkManager.setLink(brimora::FakeNetworkManager::Link::Online);

        QTRY_COMPARE_WITH_TIMEOUT(paths(), (QStringList{"/ip.php", "/update.php", "/ip.php"}), 15000);
        QTRY_COMPARE(labelText("IPAdresseL"), QStringLiteral("198.51.100.9"));
        QVERIFY(stepDone());
        // Started again by the tick, the count would end at least the settle time later.
        QVERIFY(update.isActive());
        QVERIFY(clock.elapsed() + update.remainingTime() < deadline + settle.count() / 2);
        QVERIFY(m_boxes.isEmpty());
    }
};

int main(int argc, char *argv[]) {
    Application app(argc, argv);
    TestMainWindow test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_mainwindow.moc"
