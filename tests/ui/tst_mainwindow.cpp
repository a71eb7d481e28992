#include "Application.h"
#include "Client.h"
#include "ErrorBox.h"
#include "Info.h"
#include "ModalWatch.h"
#include "Setup.h"
#include "Startup.h"
#include "TestFiles.h"

#include "FakeNetworkManager.h"
#include "FakeNotificationServer.h"
#include "FakeService.h"
#include "NetworkWake.h"
#include "ServiceRequests.h"
#include "Settings.h"
#include "SettingsLocation.h"
#include "UpdateCycle.h"

#include <QAction>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QLabel>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <climits>
#include <memory>

using namespace std::chrono_literals;

namespace {

const QString Password = QStringLiteral("geheim&Wort");
const QString Address = QStringLiteral("203.0.113.7");
const QString Succeeded = QStringLiteral("IP-Update erfolgreich");

} // namespace

class TestMainWindow : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<FakeService> m_service;
    std::unique_ptr<brimora::FakeNotificationServer> m_notifications;
    BrimoraWindows m_windows;
    QStringList m_boxes;

    TProgramm &programm() { return *m_windows.Programm; }
    QString labelText(const char *name) { return programm().findChild<QLabel *>(QLatin1String(name))->text(); }
    QTimer *timer(const char *name) { return programm().findChild<QTimer *>(QLatin1String(name)); }
    void choose(const char *menuItem) { programm().findChild<QAction *>(QLatin1String(menuItem))->trigger(); }

    QStringList paths() const { return m_service->requestPaths(); }

    void saveSetup() {
        brimora::writeSetup(brimora::settingsFilePath(),
                            {QStringLiteral("anna"), Password, QStringLiteral("home.example"), QStringLiteral("5")});
    }

    // Shown with a saved setup and a service that answers; the start-up update has gone through.
    void startWithSetup() {
        saveSetup();
        programm().show();
        QCOMPARE(labelText("InfoL"), Succeeded);
        m_service->clearRequests();
    }

private Q_SLOTS:
    void init() {
        m_dir = std::make_unique<QTemporaryDir>();
        QVERIFY(m_dir->isValid());
        m_service = std::make_unique<FakeService>();
        QVERIFY(m_service->listen());
        m_service->setReply(QStringLiteral("/ip.php"), Address.toUtf8() + "\n");
        m_service->setReply(QStringLiteral("/update.php"), "good OK\n");
        useServiceAddress(m_dir->path(), m_service->baseUrl());
        brimora::service::setTransferTimeout(5s);
        m_notifications = std::make_unique<brimora::FakeNotificationServer>();
        QVERIFY(m_notifications->isRegistered());
        m_boxes.clear();
        ErrorBox::setTestRecorder([this](const QString &message) { m_boxes << message; });
        brimora::service::resetCancellation(); // a test before may have ended the program
        m_windows = createBrimoraWindows();
    }
    void cleanup() {
        m_windows = BrimoraWindows();
        ErrorBox::setTestRecorder({});
        m_notifications.reset();
        m_service.reset();
        m_dir.reset();
    }

    void startWithSavedSetup() {
        saveSetup();
        programm().show();

        // The start-up update has run by the time show() returns.
        QCOMPARE(paths(), (QStringList{QStringLiteral("/update.php"), QStringLiteral("/ip.php")}));
        QCOMPARE(labelText("IPAdresseL"), Address);
        QCOMPARE(labelText("InfoL"), Succeeded);
        QVERIFY(!m_windows.SetupForm->isVisible());
        const QPoint screenCentre = QGuiApplication::primaryScreen()->availableGeometry().center();
        QVERIFY((programm().frameGeometry().center() - screenCentre).manhattanLength() <= 2);
        QTRY_COMPARE(m_notifications->calls().size(), 2);
        for (const brimora::NotifyCall &call : m_notifications->calls())
            QCOMPARE(call.body, Succeeded);

        QTRY_VERIFY(programm().isMinimized());
        QVERIFY(!timer("Minimierungstimer")->isActive());

        // Restored, it stays restored; neither minimising nor restoring runs the start-up again.
        programm().showNormal();
        QVERIFY(queuedWorkDone());
        QVERIFY(!programm().isMinimized());
        programm().showMinimized();
        programm().showNormal();
        QCOMPARE(paths().size(), 2);
        QVERIFY(m_boxes.isEmpty());
    }

    void startWithoutSetup() {
        bool mainWindowWaitsBehind = false;
        bool minimiseTimerStopped = false;
        ModalWatch watch([&](QWidget *modal, int) {
            mainWindowWaitsBehind = programm().isVisible() && !programm().isMinimized();
            minimiseTimerStopped = !timer("Minimierungstimer")->isActive();
            QCOMPARE(modal, m_windows.SetupForm.get());
        });
        programm().show();

        QCOMPARE(watch.texts(), QStringList{QStringLiteral("brimora::ui::TSetupForm")});
        QVERIFY(mainWindowWaitsBehind);
        QVERIFY(minimiseTimerStopped);
        QVERIFY(paths().isEmpty());
        // Closed without a saved setup, the setup window takes the main window with it.
        QVERIFY(!programm().isVisible());
        QVERIFY(m_boxes.isEmpty());
    }

    void failedStartupUpdateIsReportedOnce() {
        saveSetup();
        m_service->setBehaviour(QStringLiteral("/update.php"), FakeService::Behaviour::CloseMidReply);
        programm().show();

        QTRY_COMPARE(m_boxes.size(), 1);
        QVERIFY(!m_boxes.first().isEmpty());
        QVERIFY(!m_boxes.first().contains(Password));
        QVERIFY(programm().isVisible());
        QCOMPARE(labelText("IPAdresseL"), QString());
        QCOMPARE(labelText("InfoL"), QString());
        // The program runs on, and the window minimises as after any start.
        QTRY_VERIFY(programm().isMinimized());
        QVERIFY(queuedWorkDone());
        QCOMPARE(m_boxes.size(), 1);
    }

    void failedForcedUpdateKeepsTheResult() {
        startWithSetup();
        m_service->setBehaviour(QStringLiteral("/update.php"), FakeService::Behaviour::CloseMidReply);
        choose("UpdateErzwingenMenue");

        QTRY_COMPARE(m_boxes.size(), 1);
        QVERIFY(queuedWorkDone());
        QCOMPARE(m_boxes.size(), 1);
        QVERIFY(paths().contains(QStringLiteral("/update.php")));
        QCOMPARE(labelText("InfoL"), Succeeded);
        QVERIFY(programm().isVisible());

        // Still usable: once the service answers again, the next forced update goes through.
        m_service->setBehaviour(QStringLiteral("/update.php"), FakeService::Behaviour::Answer);
        m_service->setReply(QStringLiteral("/update.php"), "nohost\n");
        choose("UpdateErzwingenMenue");
        QTRY_COMPARE(labelText("InfoL"), QStringLiteral("IP-Update fehlgeschlagen"));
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
            QTRY_VERIFY(m_windows.SetupForm->isVisible());
        }

        QTimer::singleShot(0, this, [&] {
            if (withMenu)
                choose("BeendenMenue");
            else
                programm().close();
        });
        // Only a guard against a loop that never ends; the program should end at once.
        QTimer guard;
        guard.setSingleShot(true);
        connect(&guard, &QTimer::timeout, this, [] { QCoreApplication::exit(99); });
        guard.start(30000);
        QCOMPARE(QCoreApplication::exec(), 0);
        QVERIFY(!programm().isVisible());
    }

    void infoIsModalWhileTheUpdateTimerTicks() {
        startWithSetup();
        // A differing address makes the next tick send an update, which shows the tick was handled.
        programm().cycle().LastIP = QStringLiteral("198.51.100.1");
        programm().setUpdateTimerPeriod(20);

        bool updatedMeanwhile = false;
        ModalWatch watch([&](QWidget *modal, int) {
            QCOMPARE(modal, m_windows.About.get());
            QVERIFY(m_windows.About->isModal());
            updatedMeanwhile = QTest::qWaitFor([&] { return paths().contains(QStringLiteral("/update.php")); });
        });
        choose("InfoMenue");
        QTRY_COMPARE(watch.count(), 1);
        QTRY_VERIFY(!m_windows.About->isVisible());
        QVERIFY(updatedMeanwhile);
        QVERIFY(m_boxes.isEmpty());
    }

    void settingsTwiceOpensOneWindow() {
        startWithSetup();
        choose("EinstellungenMenue");
        choose("EinstellungenMenue");
        QTRY_VERIFY(m_windows.SetupForm->isVisible());
        QVERIFY(queuedWorkDone());

        int open = 0;
        for (QWidget *window : QApplication::topLevelWidgets())
            open += qobject_cast<TSetupForm *>(window) && window->isVisible();
        QCOMPARE(open, 1);
        // Shown without blocking the main window.
        QCOMPARE(QApplication::activeModalWidget(), nullptr);
    }

    void notificationActionRestoresTheWindow() {
        startWithSetup();
        QTRY_VERIFY(programm().isMinimized());
        QTRY_COMPARE(m_notifications->calls().size(), 2);
        const brimora::NotifyCall presented = m_notifications->calls().last();
        QVERIFY(!presented.actions.isEmpty());

        m_notifications->emitActionInvoked(presented.answeredId, presented.actions.first());
        QTRY_VERIFY(!programm().isMinimized());
        QVERIFY(programm().isVisible());
    }

    void updateTimerPeriod_data() {
        QTest::addColumn<quint32>("period");
        QTest::addColumn<bool>("running");
        QTest::addColumn<int>("interval");
        QTest::newRow("as created") << quint32(6000) << true << 6000;
        QTest::newRow("new period") << quint32(60000) << true << 60000;
        QTest::newRow("zero stops it") << quint32(0) << false << 0;
        QTest::newRow("just beyond an int, clamped") << quint32(INT_MAX) + 1 << true << INT_MAX;
        QTest::newRow("largest, clamped") << quint32(UINT_MAX) << true << INT_MAX;
    }
    void updateTimerPeriod() {
        QFETCH(quint32, period);
        QFETCH(bool, running);
        QFETCH(int, interval);
        programm().setUpdateTimerPeriod(period);
        QCOMPARE(timer("UpdateTimer")->isActive(), running);
        QCOMPARE(timer("UpdateTimer")->interval(), interval);
    }

    void samePeriodKeepsTheRunningCount() {
        QTimer *update = timer("UpdateTimer");
        // Read the count exactly: a coarse timer's remaining time is rounded to its wake-up slot.
        update->setTimerType(Qt::PreciseTimer);
        programm().setUpdateTimerPeriod(600000);
        QTRY_VERIFY(update->remainingTime() < 600000 - 20);
        const int left = update->remainingTime();

        programm().setUpdateTimerPeriod(600000);
        QVERIFY(update->remainingTime() <= left);
        // A different period starts the count again.
        programm().setUpdateTimerPeriod(600001);
        QVERIFY(update->remainingTime() > left);

        // Stopped by 0, a period starts it again.
        programm().setUpdateTimerPeriod(0);
        programm().setUpdateTimerPeriod(60000);
        QVERIFY(update->isActive());
    }

    void networkChangeTicksEarlyAndLeavesTheTimerAlone() {
        brimora::FakeNetworkManager networkManager;
        QVERIFY2(networkManager.isRegistered(), "needs a private system bus: run through ctest");
        constexpr std::chrono::milliseconds settle = 300ms;
        brimora::NetworkWake::setIntervals(settle, 10s);
        QTimer *update = timer("UpdateTimer");
        // Read the count exactly: a coarse timer's remaining time is rounded to its wake-up slot.
        update->setTimerType(Qt::PreciseTimer);
        startWithSetup();
        programm().watchNetwork();
        const auto *wake = programm().findChild<brimora::NetworkWake *>();
        QVERIFY(wake);
        QTRY_VERIFY(wake->isWatchingNetwork());
        QElapsedTimer clock;
        clock.start();
        const qint64 deadline = update->remainingTime();

        m_service->setReply(QStringLiteral("/ip.php"), "198.51.100.9\n");
        networkManager.setLink(brimora::FakeNetworkManager::Link::Offline);
        networkManager.setLink(brimora::FakeNetworkManager::Link::Online);

        QTRY_COMPARE(paths(), (QStringList{"/ip.php", "/update.php", "/ip.php"}));
        QCOMPARE(labelText("IPAdresseL"), QStringLiteral("198.51.100.9"));
        // Started again by the tick, the count would end at least the settle time later.
        QVERIFY(update->isActive());
        QVERIFY(clock.elapsed() + update->remainingTime() < deadline + settle.count() / 2);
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

using namespace brimora::ui;
