#include "tst_setup_fixture.h"

#include "AboutWindow.h"
#include "Application.h"
#include "FakeNotificationServer.h"
#include "TestFiles.h"

#include <QAction>
#include <QDir>
#include <QElapsedTimer>
#include <QLabel>
#include <QMenuBar>

#include <csignal>

using namespace std::chrono_literals;

namespace {

// What the windows and the file show before the program is ended; nothing of it may change afterwards.
struct Shown {
    QString address;
    QString result;
    QString lastAddress;
    QByteArray settings;
    qsizetype notices = 0;
    QStringList requests;
    bool operator==(const Shown &) const = default;
};

QString labelText(MainWindow *main, const char *name) {
    return main->findChild<QLabel *>(QLatin1String(name))->text();
}

void choose(MainWindow *main, const char *menuItem) {
    main->findChild<QAction *>(QLatin1String(menuItem))->trigger();
}

const QStringList ForcedUpdate = {"/ip.php", "/update.php", "/ip.php"};

} // namespace

// Ending the program while a request waits: it ends at once, the request is cut short and nothing follows
// from it. And while a request waits, the windows take no new input but the menus and the close.
class TestEnding : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<brimora::FakeNotificationServer> m_notifications;

    Shown shown(const SetupFixture &f) const {
        return {labelText(f.main, "IPAdresseL"), labelText(f.main, "InfoL"),
                f.cycle->lastAddress(),          f.settingsBytes(),
                m_notifications->calls().size(), f.requestPaths()};
    }

private Q_SLOTS:
    void init() {
        m_notifications = std::make_unique<brimora::FakeNotificationServer>();
        QVERIFY(m_notifications->isRegistered());
    }
    void cleanup() { m_notifications.reset(); }

    void endWhileRequestWaits_data();
    void endWhileRequestWaits();
    void failingUpdateIsReported_data();
    void failingUpdateIsReported();
    void terminationSignalDuringSave();
    void terminationSignalDuringFirstRun();
    void whileRequestWaits();
    void pressBeforeRequestReleasedDuringIt();
};

void TestEnding::endWhileRequestWaits_data() {
    QTest::addColumn<QString>("flow");
    QTest::addColumn<QString>("ending");
    QTest::addColumn<QString>("waitsOn");

    QTest::newRow("forced update, Beenden") << "forced update"
                                            << "Beenden"
                                            << "/update.php";
    QTest::newRow("forced update, close button") << "forced update"
                                                 << "close button"
                                                 << "/update.php";
    QTest::newRow("forced update, all windows closed") << "forced update"
                                                       << "all windows closed"
                                                       << "/update.php";
    QTest::newRow("forced update's address query, Beenden") << "forced update"
                                                            << "Beenden"
                                                            << "/ip.php";
    QTest::newRow("tick, close button") << "tick"
                                        << "close button"
                                        << "/ip.php";
    QTest::newRow("tick's update, SIGTERM") << "tick"
                                            << "SIGTERM"
                                            << "/update.php";
    QTest::newRow("start-up update, close button") << "start-up"
                                                   << "close button"
                                                   << "/update.php";
    QTest::newRow("start-up update, all windows closed") << "start-up"
                                                         << "all windows closed"
                                                         << "/update.php";
    QTest::newRow("first-run login, setup window closed") << "login"
                                                          << "setup closed"
                                                          << "/userhosts.php";
    QTest::newRow("first-run login, SIGTERM") << "login"
                                              << "SIGTERM"
                                              << "/userhosts.php";
    QTest::newRow("save, close button") << "save"
                                        << "close button"
                                        << "/update.php";
    QTest::newRow("save, Beenden") << "save"
                                   << "Beenden"
                                   << "/update.php";
}

void TestEnding::endWhileRequestWaits() {
    QFETCH(QString, flow);
    QFETCH(QString, ending);
    QFETCH(QString, waitsOn);

    SetupFixture f;

    QVERIFY(f.ready());
    if (flow == QLatin1String("start-up"))
        QVERIFY(f.writeSavedSetup("alpha.example", 5));
    else if (flow != QLatin1String("login"))
        QVERIFY(f.startWithSavedSetup());
    // The request waits far longer than the ending takes; an answer that still came would show.
    f.service.setDelay(waitsOn, 600ms);
    // A tick finds the address changed; a login finds no host names, which is worth a box.
    f.service.setReply(QStringLiteral("/ip.php"), "198.51.100.1\n");
    f.service.setReply(QStringLiteral("/userhosts.php"), "abc");

    Shown before;
    QElapsedTimer sinceEnding;
    connect(&f.service, &FakeService::requestArrived, this, [&](const RecordedRequest &request) {
        if (request.path() != waitsOn.toUtf8() || sinceEnding.isValid())
            return;
        QTimer::singleShot(0, f.main, [&] {
            before = shown(f);
            sinceEnding.start();
            if (ending == QLatin1String("Beenden"))
                choose(f.main, "BeendenMenue");
            else if (ending == QLatin1String("close button"))
                f.main->close();
            else if (ending == QLatin1String("all windows closed"))
                QApplication::closeAllWindows();
            else if (ending == QLatin1String("setup closed"))
                f.setup->close();
            else
                std::raise(SIGTERM);
        });
    });

    if (flow == QLatin1String("login")) {
        connect(
            f.cycle, &brimora::UpdateCycle::setupNeeded, this,
            [&] {
                f.control<QLineEdit>("BenutzernameE")->setText(QStringLiteral("anna"));
                f.control<QLineEdit>("PasswortE")->setText(ServiceFolder::Password);
                QTest::mouseClick(f.control<QPushButton>("LoginB"), Qt::LeftButton);
            },
            Qt::QueuedConnection);
        startClient(f.windows, brimora::testBuses());
    } else if (flow == QLatin1String("start-up")) {
        startClient(f.windows, brimora::testBuses());
    } else {
        QTimer::singleShot(0, f.main, [&] {
            if (flow == QLatin1String("forced update")) {
                choose(f.main, "UpdateErzwingenMenue");
            } else if (flow == QLatin1String("tick")) {
                f.cycle->earlyTick();
            } else if (flow == QLatin1String("save")) {
                f.setup->showNonModal();
                QTest::mouseClick(f.control<QPushButton>("Speichern"), Qt::LeftButton);
            }
        });
    }
    QCOMPARE(f.exec(), 0);
    QVERIFY(sinceEnding.isValid());
    QVERIFY2(sinceEnding.elapsed() < 1000, qPrintable(QString::number(sinceEnding.elapsed())));
    QVERIFY(!f.main->isVisible());

    // The cycle has ended: its timer stands, and it asks the service nothing more.
    QVERIFY(!f.cycle->updateTimer().isActive());
    f.cycle->earlyTick();
    f.cycle->forceUpdate();
    // Whatever was under way left no trace: no text, no notice, no recorded address, no write, no box.
    QTest::qWait(800);
    QCOMPARE(shown(f), before);
    QCOMPARE(f.boxes, QStringList());
    QCOMPARE(QDir(f.dir.path()).entryList(QDir::Files), QStringList{QStringLiteral("Settings.cfg")});
}

void TestEnding::failingUpdateIsReported_data() {
    QTest::addColumn<QString>("flow");
    QTest::newRow("forced update") << "forced update";
    QTest::newRow("tick") << "tick";
}

void TestEnding::failingUpdateIsReported() {
    QFETCH(QString, flow);
    SetupFixture f;
    QVERIFY(f.ready());
    QVERIFY(f.startWithSavedSetup());
    const QString address = f.cycle->lastAddress();
    f.service.setBehaviour(QStringLiteral("/update.php"), FakeService::Behaviour::CloseMidReply);
    // A tick finds the address changed.
    f.service.setReply(QStringLiteral("/ip.php"), "198.51.100.1\n");
    if (flow == QLatin1String("tick"))
        f.cycle->earlyTick();
    else
        choose(f.main, "UpdateErzwingenMenue");

    QTRY_COMPARE(f.boxes.size(), 1);
    QVERIFY(f.boxes.first().startsWith(QStringLiteral("Fehler ")));
    QVERIFY(!f.boxes.first().contains(ServiceFolder::Password));
    QTRY_VERIFY(!f.cycle->isBusy());
    QTest::qWait(200);
    QCOMPARE(f.boxes.size(), 1);
    // The earlier success no longer stands beside the box.
    QCOMPARE(labelText(f.main, "InfoL"), QStringLiteral("IP-Update fehlgeschlagen"));
    QCOMPARE(f.cycle->lastAddress(), address);
    if (flow == QLatin1String("tick")) {
        // Not settled: the next tick tries the update again.
        f.service.clearRequests();
        f.cycle->earlyTick();
        QTRY_COMPARE(f.boxes.size(), 2);
        QCOMPARE(f.requestPaths(), (QStringList{"/ip.php", "/update.php"}));
    }
}

void TestEnding::terminationSignalDuringSave() {
    // The save has written the file when its update waits; the signal ends the program there, and the
    // file stays as saved, with no temporary file beside it.
    SetupFixture f;
    QVERIFY(f.ready());
    f.service.setReply(QStringLiteral("/userhosts.php"), "Hosts<br>-<br>alpha.example");
    f.service.setBehaviour(QStringLiteral("/update.php"), FakeService::Behaviour::Hang);
    connect(&f.service, &FakeService::requestArrived, this, [](const RecordedRequest &request) {
        if (request.path() == "/update.php")
            QTimer::singleShot(0, [] { std::raise(SIGTERM); });
    });
    connect(
        f.cycle, &brimora::UpdateCycle::setupNeeded, this,
        [&] {
            QTest::keyClicks(f.control<QLineEdit>("BenutzernameE"), "anna");
            QTest::keyClicks(f.control<QLineEdit>("PasswortE"), ServiceFolder::Password);
            QTest::mouseClick(f.control<QPushButton>("LoginB"), Qt::LeftButton);
        },
        Qt::QueuedConnection);
    connect(
        f.cycle, &brimora::UpdateCycle::hostsFound, this,
        [&] {
            f.control<QComboBox>("Hostauswahl")->setCurrentIndex(0);
            QTest::mouseClick(f.control<QPushButton>("Speichern"), Qt::LeftButton);
        },
        Qt::QueuedConnection);
    startClient(f.windows, brimora::testBuses());

    QCOMPARE(f.exec(), 0);
    QCOMPARE(f.requestPaths(), (QStringList{QStringLiteral("/userhosts.php"), QStringLiteral("/update.php")}));
    QCOMPARE(f.settingsBytes(), "\xEF\xBB\xBF[Brimora]\n" + f.serviceLine() + f.savedSetup("alpha.example", 1) + "\n");
    QCOMPARE(QDir(f.dir.path()).entryList(QDir::Files), QStringList{QStringLiteral("Settings.cfg")});
    QCOMPARE(labelText(f.main, "InfoL"), QString());
    QTest::qWait(100);
    QCOMPARE(m_notifications->calls().size(), 0);
    QCOMPARE(f.boxes, QStringList());
}

void TestEnding::terminationSignalDuringFirstRun() {
    // The signal ends the program while the setup window of a first run is open, as closing it would.
    SetupFixture f;
    QVERIFY(f.ready());
    bool setupOpen = false;
    connect(
        f.cycle, &brimora::UpdateCycle::setupNeeded, this,
        [&] {
            setupOpen = f.setup->isVisible();
            std::raise(SIGTERM);
        },
        Qt::QueuedConnection);
    startClient(f.windows, brimora::testBuses());
    QCOMPARE(f.exec(), 0);
    QVERIFY(setupOpen);
    QVERIFY(!f.setup->isVisible());
    QVERIFY(!f.main->isVisible());
    QCOMPARE(f.requestPaths(), QStringList());
}

void TestEnding::whileRequestWaits() {
    // While a request waits, clicks and keys into a window are held back; the menu bar still works, and
    // what is chosen there waits its turn: nothing starts a request inside the waiting one.
    SetupFixture f;
    QVERIFY(f.ready());
    QVERIFY(f.startWithSavedSetup());
    f.setup->showNonModal();
    QTest::mouseClick(f.control<QToolButton>("Gesperrt"), Qt::LeftButton); // unlocked: Login is enabled
    auto *user = f.control<QLineEdit>("BenutzernameE");
    const QString typedBefore = user->text();
    f.service.setDelay(QStringLiteral("/update.php"), 300ms);
    QStringList requestsWhenAboutOpened;
    connect(f.main, &MainWindow::aboutRequested, this, [&] { requestsWhenAboutOpened = f.requestPaths(); });
    bool acted = false;
    connect(&f.service, &FakeService::requestArrived, this, [&](const RecordedRequest &request) {
        if (request.path() != "/update.php" || acted)
            return;
        acted = true;
        QTimer::singleShot(0, f.main, [&] {
            QVERIFY(f.cycle->isBusy());
            QTest::mouseClick(f.control<QPushButton>("LoginB"), Qt::LeftButton);
            QTest::keyClicks(user, QStringLiteral("xyz"));
            auto *bar = f.main->findChild<QMenuBar *>(QStringLiteral("Menue"));
            auto *info = f.main->findChild<QAction *>(QStringLiteral("InfoMenue"));
            QTest::mouseClick(bar, Qt::LeftButton, {}, bar->actionGeometry(info).center());
            choose(f.main, "UpdateErzwingenMenue");
        });
    });

    choose(f.main, "UpdateErzwingenMenue");

    QTRY_COMPARE(f.requestPaths(), ForcedUpdate + ForcedUpdate);
    QVERIFY(acted);
    QTRY_VERIFY(!f.cycle->isBusy());
    QVERIFY(queuedWorkDone());
    QCOMPARE(f.requestPaths(), ForcedUpdate + ForcedUpdate);
    QCOMPARE(user->text(), typedBefore);
    // "Info" was chosen through the menu bar during the first update and opened once it was over.
    QVERIFY(f.windows.about->window().isVisible());
    QCOMPARE(requestsWhenAboutOpened, ForcedUpdate);
    f.windows.about->window().reject();
    QCOMPARE(f.boxes, QStringList());

    // The windows take input again.
    QTest::keyClicks(user, QStringLiteral("xyz"));
    QCOMPARE(user->text(), typedBefore + QStringLiteral("xyz"));
}

void TestEnding::pressBeforeRequestReleasedDuringIt() {
    // A button pressed before a request starts and released while it waits is let go, not left pressed;
    // the click it completes runs its step after the running one.
    SetupFixture f;
    QVERIFY(f.ready());
    QVERIFY(f.startWithSavedSetup());
    f.setup->showNonModal();
    QTest::mouseClick(f.control<QToolButton>("Gesperrt"), Qt::LeftButton); // unlocked: Login is enabled
    f.service.setReply(QStringLiteral("/userhosts.php"), "Hosts<br>-----<br>alpha.example");
    auto *login = f.control<QPushButton>("LoginB");

    QTest::mousePress(login, Qt::LeftButton);
    QVERIFY(login->isDown());
    f.cycle->forceUpdate();
    QVERIFY(f.cycle->isBusy());
    QTest::mouseRelease(login, Qt::LeftButton);
    QVERIFY(!login->isDown());

    QTRY_COMPARE(f.requestPaths(), ForcedUpdate + QStringList{"/userhosts.php"});
    QTRY_VERIFY(!f.cycle->isBusy());
    QVERIFY(!login->isDown());
    QCOMPARE(f.boxes, QStringList());
}

int main(int argc, char *argv[]) {
    Application app(argc, argv);
    TestEnding test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_ending.moc"
