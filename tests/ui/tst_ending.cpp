#include "tst_setup_fixture.h"

#include "Application.h"
#include "FakeNotificationServer.h"
#include "TestFiles.h"

#include <QAction>
#include <QDir>
#include <QElapsedTimer>
#include <QLabel>

#include <csignal>

using namespace std::chrono_literals;

namespace {

// What the windows and the file show before the program is ended; nothing of it may change afterwards.
struct Shown {
    QString address;
    QString result;
    QString lastIP;
    QByteArray settings;
    qsizetype notices = 0;
    bool operator==(const Shown &) const = default;
};

QString labelText(TProgramm *programm, const char *name) {
    return programm->findChild<QLabel *>(QLatin1String(name))->text();
}

void choose(TProgramm *programm, const char *menuItem) {
    programm->findChild<QAction *>(QLatin1String(menuItem))->trigger();
}

} // namespace

// Ending the program while a request waits: it ends at once, the request is cut short and nothing follows
// from it.
class TestEnding : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<brimora::FakeNotificationServer> m_notifications;

    Shown shown(const SetupFixture &f) const {
        return {labelText(f.programm, "IPAdresseL"), labelText(f.programm, "InfoL"), f.programm->cycle().LastIP,
                f.settingsBytes(), m_notifications->calls().size()};
    }

private Q_SLOTS:
    void init() {
        m_notifications = std::make_unique<brimora::FakeNotificationServer>();
        QVERIFY(m_notifications->isRegistered());
    }
    void cleanup() { m_notifications.reset(); }

    void endWhileRequestWaits_data();
    void endWhileRequestWaits();
    void failingHandlerIsReportedOnce_data();
    void failingHandlerIsReportedOnce();
    void terminationSignalDuringSave();
    void terminationSignalDuringFirstRun();
    void whileRequestWaits();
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
    if (flow == QLatin1String("login"))
        QVERIFY(f.writeSettings(""));
    else if (flow == QLatin1String("start-up"))
        QVERIFY(f.writeSettings(f.savedSetup("alpha.example", 5)));
    else
        QVERIFY(f.startWithSavedSetup());
    f.service.setBehaviour(waitsOn, FakeService::Behaviour::Hang);
    f.programm->cycle().LastIP = QStringLiteral("198.51.100.1"); // a tick finds the address changed

    Shown before;
    QElapsedTimer sinceEnding;
    connect(&f.service, &FakeService::requestArrived, this, [&](const RecordedRequest &request) {
        if (request.path() != waitsOn.toUtf8() || sinceEnding.isValid())
            return;
        QTimer::singleShot(0, f.programm, [&] {
            before = shown(f);
            sinceEnding.start();
            if (ending == QLatin1String("Beenden"))
                choose(f.programm, "BeendenMenue");
            else if (ending == QLatin1String("close button"))
                f.programm->close();
            else if (ending == QLatin1String("setup closed"))
                f.setup->close();
            else
                std::raise(SIGTERM);
        });
    });

    if (flow == QLatin1String("login")) {
        f.whenModal([&] { f.login("Hosts<br>-<br>alpha.example"); });
    } else {
        QTimer::singleShot(0, f.programm, [&] {
            if (flow == QLatin1String("forced update")) {
                choose(f.programm, "UpdateErzwingenMenue");
            } else if (flow == QLatin1String("tick")) {
                f.programm->setUpdateTimerPeriod(10);
            } else if (flow == QLatin1String("save")) {
                f.setup->showNonModal();
                QTest::mouseClick(f.control<QPushButton>("Speichern"), Qt::LeftButton);
            }
        });
    }
    // Only a guard against a wait that never ends; the program should end at once.
    QTimer guard;
    guard.setSingleShot(true);
    connect(&guard, &QTimer::timeout, this, [] { QCoreApplication::exit(99); });
    guard.start(20s);
    QCOMPARE(f.run(), 0);
    QVERIFY(sinceEnding.isValid());
    QVERIFY2(sinceEnding.elapsed() < 1000, qPrintable(QString::number(sinceEnding.elapsed())));
    QVERIFY(!f.programm->isVisible());

    // Whatever was under way left no trace: no text, no notice, no recorded address, no write.
    QTest::qWait(100);
    QCOMPARE(shown(f), before);
    QCOMPARE(f.boxes, QStringList());
    QCOMPARE(QDir(f.dir.path()).entryList(QDir::Files), QStringList{QStringLiteral("Settings.cfg")});
}

void TestEnding::failingHandlerIsReportedOnce_data() {
    QTest::addColumn<QString>("flow");
    QTest::newRow("forced update") << "forced update";
    QTest::newRow("tick") << "tick";
}

void TestEnding::failingHandlerIsReportedOnce() {
    QFETCH(QString, flow);
    SetupFixture f;
    QVERIFY(f.ready());
    QVERIFY(f.startWithSavedSetup());
    const QString result = labelText(f.programm, "InfoL");
    f.service.setBehaviour(QStringLiteral("/update.php"), FakeService::Behaviour::CloseMidReply);
    if (flow == QLatin1String("tick")) {
        f.programm->cycle().LastIP = QStringLiteral("198.51.100.1");
        f.programm->setUpdateTimerPeriod(50);
    } else {
        choose(f.programm, "UpdateErzwingenMenue");
    }

    QTRY_COMPARE(f.boxes.size(), 1);
    QVERIFY(f.boxes.first().startsWith(QStringLiteral("Fehler ")));
    QVERIFY(!f.boxes.first().contains(SavedPassword));
    f.programm->setUpdateTimerPeriod(60000);
    QTest::qWait(200);
    if (flow == QLatin1String("forced update"))
        QCOMPARE(f.boxes.size(), 1);
    QCOMPARE(labelText(f.programm, "InfoL"), result);
    if (flow == QLatin1String("tick"))
        QCOMPARE(f.programm->cycle().LastIP, QStringLiteral("198.51.100.1")); // retried at the next tick
}

void TestEnding::terminationSignalDuringSave() {
    // The save has written the file when its update waits; the signal ends the program there, and the
    // file stays as saved, with no temporary file beside it.
    SetupFixture f;
    QVERIFY(f.ready());
    QVERIFY(f.writeSettings(""));
    f.service.setReply(QStringLiteral("/userhosts.php"), "Hosts<br>-<br>alpha.example");
    f.service.setBehaviour(QStringLiteral("/update.php"), FakeService::Behaviour::Hang);
    connect(&f.service, &FakeService::requestArrived, this, [](const RecordedRequest &request) {
        if (request.path() == "/update.php")
            QTimer::singleShot(0, [] { std::raise(SIGTERM); });
    });
    f.whenModal([&] {
        QTest::keyClicks(f.control<QLineEdit>("BenutzernameE"), "anna");
        QTest::keyClicks(f.control<QLineEdit>("PasswortE"), SavedPassword);
        QTest::mouseClick(f.control<QPushButton>("LoginB"), Qt::LeftButton);
        f.control<QComboBox>("Hostauswahl")->setCurrentIndex(0);
        QTest::mouseClick(f.control<QPushButton>("Speichern"), Qt::LeftButton);
    });

    QCOMPARE(f.run(), 0);
    QCOMPARE(f.requestPaths(), (QStringList{QStringLiteral("/userhosts.php"), QStringLiteral("/update.php")}));
    QCOMPARE(f.settingsBytes(), "\xEF\xBB\xBF[Brimora]\n" + f.serviceLine() + f.savedSetup("alpha.example", 1) + "\n");
    QCOMPARE(QDir(f.dir.path()).entryList(QDir::Files), QStringList{QStringLiteral("Settings.cfg")});
    QCOMPARE(labelText(f.programm, "InfoL"), QString());
    QTest::qWait(100);
    QCOMPARE(m_notifications->calls().size(), 0);
    QCOMPARE(f.boxes, QStringList());
}

void TestEnding::terminationSignalDuringFirstRun() {
    // The setup window's modal run starts before the program's event loop; the signal must end it too.
    SetupFixture f;
    QVERIFY(f.ready());
    QVERIFY(f.writeSettings(""));
    bool ended = true;
    QTimer::singleShot(0, f.setup, [&] {
        QTRY_VERIFY(QApplication::activeModalWidget() == f.setup);
        std::raise(SIGTERM);
        ended = QTest::qWaitFor([&] { return !f.setup->isVisible(); }, 5000);
        f.setup->close(); // only so that a failing case ends
    });
    QCOMPARE(f.run(), 0);
    QVERIFY(ended);
    QVERIFY(!f.programm->isVisible());
    QCOMPARE(f.requestPaths(), QStringList());
}

void TestEnding::whileRequestWaits() {
    // While a request waits, clicks into a window are held back and a menu choice waits its turn; neither
    // starts a request inside the waiting one.
    SetupFixture f;
    QVERIFY(f.ready());
    QVERIFY(f.startWithSavedSetup());
    f.setup->showNonModal();
    QTest::mouseClick(f.control<QToolButton>("Gesperrt"), Qt::LeftButton); // unlocked: Login is enabled
    f.service.setDelay(QStringLiteral("/update.php"), 300ms);
    bool clicked = false;
    connect(&f.service, &FakeService::requestArrived, this, [&](const RecordedRequest &request) {
        if (request.path() != "/update.php" || clicked)
            return;
        clicked = true;
        QTimer::singleShot(0, f.programm, [&] {
            QTest::mouseClick(f.control<QPushButton>("LoginB"), Qt::LeftButton);
            choose(f.programm, "UpdateErzwingenMenue");
        });
    });

    choose(f.programm, "UpdateErzwingenMenue");

    const QStringList forcedUpdate = {"/ip.php", "/update.php", "/ip.php"};
    QTRY_COMPARE(f.requestPaths(), forcedUpdate + forcedUpdate);
    QVERIFY(clicked);
    QVERIFY(queuedWorkDone());
    QCOMPARE(f.requestPaths(), forcedUpdate + forcedUpdate);
    QCOMPARE(f.boxes, QStringList());
}

int main(int argc, char *argv[]) {
    Application app(argc, argv);
    TestEnding test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_ending.moc"

using namespace brimora::ui;
