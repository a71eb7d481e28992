/*
 * Checks saving in the setup window from end to end: the settings file byte by byte, the requests
 * sent to the service, the notices, and which windows stay open. Each test builds its own
 * SetupFixture and either goes through a first run with a login or begins with a setup already
 * saved. Whether a setup is saved decides much of the rest: without one, closing the setup window
 * ends the program; with one, the window opens locked and can be closed freely. Starting the
 * client, filling in the fields and clicking the save button must happen in that order, because
 * later checks compare the complete list of requests.
 */
#include "tst_setup_fixture.h"

#include "Application.h"
#include "FakeNotificationServer.h"

#include <QAction>
#include <QLabel>
#include <QScopeGuard>

namespace {
// The requests of one successful save, in order. It runs two updates, each beginning with
// /update.php; the first is followed by two /ip.php requests, the second by one.
const QStringList RequestsOfSave = {"/update.php", "/ip.php", "/ip.php", "/update.php", "/ip.php"};
const QString ChooseHost = QStringLiteral("Bitte wählen Sie einen Hostnamen aus.");

// Replaces the interval by keyboard as a user would. Ctrl+A selects the old number first; without
// it the new digits would be added to the old ones, and 30 typed into a field showing 5 would not
// give 30.
void typeInterval(QSpinBox *interval, const QString &text) {
    interval->setFocus();
    QTest::keyClick(interval, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(interval, text);
}
} // namespace

class TestSetupSave : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void wholeFirstRun_data();
    void wholeFirstRun();
    void closingBeforeSaveEndsProgram_data();
    void closingBeforeSaveEndsProgram();
    void lockedSave_data();
    void lockedSave();
    void failedUpdateDuringSave();
    void noHostSelected_data();
    void noHostSelected();
    void padlocksAndRereading();
};

void TestSetupSave::wholeFirstRun_data() {
    QTest::addColumn<bool>("lateNotices");
    QTest::newRow("notices answered at once") << false;
    // The save's two updates must still show as one notice.
    QTest::newRow("notices answered late") << true;
}

void TestSetupSave::wholeFirstRun() {
    QFETCH(bool, lateNotices);
    // Declared before the fixture, so it is registered before the client starts and destroyed only
    // after the fixture is gone.
    brimora::FakeNotificationServer notifications;
    QVERIFY(notifications.isRegistered());
    if (lateNotices)
        notifications.setAnswer(brimora::FakeNotificationServer::Answer::Late);
    SetupFixture f;
    QVERIFY(f.ready());
    f.service.setReply("/userhosts.php", "Hosts<br>-----<br>alpha.example<br>beta.example");

    // The start-up finds no setup and opens the setup window, modal over the main window.
    QVERIFY(f.startFirstRun());
    QCOMPARE(f.setup->windowModality(), Qt::WindowModal);
    QCOMPARE(QApplication::activeModalWidget(), f.setup);
    QVERIFY(f.main->isVisible());
    QTest::keyClicks(f.control<QLineEdit>("BenutzernameE"), "anna");
    QTest::keyClicks(f.control<QLineEdit>("PasswortE"), ServiceFolder::Password);
    QVERIFY(f.clickAndWait("LoginB"));
    auto *hosts = f.control<QComboBox>("Hostauswahl");
    QVERIFY(!hosts->isHidden());
    hosts->setFocus();
    // Nothing is selected after the login, so the first key press moves from -1 to 0 and the
    // second to 1, which is beta.example.
    QTest::keyClick(hosts, Qt::Key_Down);
    QTest::keyClick(hosts, Qt::Key_Down);
    QCOMPARE(hosts->currentText(), "beta.example");
    typeInterval(f.control<QSpinBox>("Updateintervall"), "15");
    QVERIFY(f.clickAndWait("Speichern"));
    QVERIFY(!f.setup->isVisible());

    QCOMPARE(f.boxes, QStringList());
    // The whole file is compared, including the byte order mark, the order of the keys and the
    // empty line at the end. The service line that was there before must survive, and the password
    // is stored only in its scrambled form.
    QCOMPARE(f.settingsBytes(), "\xEF\xBB\xBF[Brimora]\n" + f.serviceLine() +
                                    "Benutzername=anna\nPasswort=" + ServiceFolder::PasswordScrambled +
                                    "\nHostname=beta.example\nEinstellungen=Ja\nUpdateIntervall=15\n\n");
    QCOMPARE(f.requestPaths(), QStringList{"/userhosts.php"} + RequestsOfSave);
    // Request 0 is the login, so request 1 is the save's first update, which must already carry
    // the chosen host.
    QVERIFY(f.service.requests().at(1).target().endsWith("&host=beta.example"));
    QCOMPARE(f.setup->flow().settingsFlag(), "Ja");

    QVERIFY(f.main->isVisible());
    QCOMPARE(f.main->findChild<QLabel *>("IPAdresseL")->text(), "203.0.113.7");
    QCOMPARE(f.main->findChild<QLabel *>("InfoL")->text(), "IP-Update erfolgreich");
    QTRY_VERIFY(f.main->isMinimized());

    // Three waits in turn: for the first notice, for the update cycle to finish, and then for
    // three times the late answer's delay, so that calls held back by a late answer are also
    // recorded before they are counted.
    QTRY_VERIFY(!notifications.calls().isEmpty());
    QTRY_VERIFY(!f.cycle->isBusy());
    QTest::qWait(3 * brimora::FakeNotificationServer::LateByMs);
    // One notice: every call after the first replaces it.
    const uint shown = notifications.calls().constFirst().answeredId;
    // An id of 0 asks for a new notice; any other id replaces the notice that has it.
    QCOMPARE(notifications.calls().constFirst().replacesId, 0u);
    for (const brimora::NotifyCall &call : notifications.calls().sliced(1))
        QCOMPARE(call.replacesId, shown);
    for (const brimora::NotifyCall &call : notifications.calls()) {
        QCOMPARE(call.summary, "Brimora-Client");
        QCOMPARE(call.body, "IP-Update erfolgreich");
    }

    // Opened modally for the first run, the window comes without blocking the main window afterwards.
    QTRY_VERIFY(!f.cycle->isBusy());
    f.main->findChild<QAction *>("EinstellungenMenue")->trigger();
    QTRY_VERIFY(f.setup->isVisible());
    QCOMPARE(f.setup->windowModality(), Qt::NonModal);
    QCOMPARE(QApplication::activeModalWidget(), nullptr);
}

void TestSetupSave::closingBeforeSaveEndsProgram_data() {
    QTest::addColumn<bool>("escape");
    // Both ways of closing must end the program, as Escape reaches a dialog by another path than
    // its close button.
    QTest::newRow("title bar") << false;
    QTest::newRow("Escape") << true;
}

void TestSetupSave::closingBeforeSaveEndsProgram() {
    QFETCH(bool, escape);

    // A file naming only the service is no saved setup, for the setup window as for the main window.
    SetupFixture f;
    QVERIFY(f.ready());
    MainWindow *main = f.main;
    SetupWindow *setup = f.setup;
    // Set as the handler's last step. It stays false if the signal never came or if a check
    // failed, since a failing QVERIFY returns from the lambda only and not from the test.
    bool closedBoth = false;
    // Connected before the client starts, or the signal could be missed. The queued connection
    // lets the emitting code return first, so the handler meets the setup window already open.
    QObject::connect(
        f.cycle, &brimora::UpdateCycle::setupNeeded, setup,
        [&] {
            // Whatever happens here, both windows end up closed, so the program's run cannot hang.
            auto closeAll = qScopeGuard([&] {
                setup->close();
                main->close();
            });
            QVERIFY(setup->isVisible());
            QVERIFY(f.control<QWidget>("Hostauswahl")->isHidden());
            QVERIFY(f.control<QWidget>("Gesperrt")->isHidden());
            QVERIFY(f.control<QWidget>("LoginB")->isEnabled());
            if (escape)
                QTest::keyClick(setup, Qt::Key_Escape);
            else
                setup->close();
            // Closing the unsaved setup window must take the main window with it; a main window
            // left open would keep the event loop running.
            QVERIFY(!setup->isVisible());
            QVERIFY(!main->isVisible());
            closedBoth = true;
        },
        Qt::QueuedConnection);
    startClient(f.windows, brimora::testBuses());
    // The program ends: its event loop returns.
    QCOMPARE(f.exec(), 0);
    QVERIFY(closedBoth);
    QCOMPARE(f.requestPaths(), QStringList());
}

void TestSetupSave::lockedSave_data() {
    QTest::addColumn<int>("stored");
    QTest::addColumn<QString>("typed"); // empty: the interval is left as shown
    QTest::addColumn<int>("written");

    // An interval can be changed while the window is locked, without unlocking it or logging in
    // again.
    QTest::newRow("interval changed") << 5 << "30" << 30;
    // An unchanged setup is still written and still sends the full series of requests.
    QTest::newRow("nothing changed") << 5 << "" << 5;
    // Values outside 1 to 60 are corrected by opening and saving alone: 90 becomes 60, and 0 in
    // the next row becomes 1.
    QTest::newRow("stored above 60") << 90 << "" << 60;
    QTest::newRow("stored 0") << 0 << "" << 1;
}

void TestSetupSave::lockedSave() {
    QFETCH(int, stored);
    QFETCH(QString, typed);
    QFETCH(int, written);

    SetupFixture f;

    QVERIFY(f.ready());
    QVERIFY(f.startWithSavedSetup("alpha.example", stored));
    f.setup->showNonModal();
    QVERIFY(!f.control<QWidget>("Gesperrt")->isHidden());
    auto *interval = f.control<QSpinBox>("Updateintervall");
    // The field already shows the corrected value before anything is saved.
    QCOMPARE(interval->value(), qBound(1, stored, 60));
    if (!typed.isEmpty())
        typeInterval(interval, typed);

    QVERIFY(f.clickAndWait("Speichern"));
    QVERIFY(!f.setup->isVisible());

    QCOMPARE(f.boxes, QStringList());
    QCOMPARE(f.settingsBytes(),
             "\xEF\xBB\xBF[Brimora]\n" + f.serviceLine() + f.savedSetup("alpha.example", written) + "\n");
    // No /userhosts.php request: saving a locked setup needs no login.
    QCOMPARE(f.requestPaths(), RequestsOfSave);
    QVERIFY(f.main->isVisible());
}

void TestSetupSave::failedUpdateDuringSave() {
    SetupFixture f;
    QVERIFY(f.ready());
    f.service.setReply("/userhosts.php", "Hosts<br>-----<br>alpha.example");
    // A lone E4 byte at the end is not valid UTF-8, so the update fails while its reply is
    // decoded, after the settings were written.
    f.service.setReply("/update.php", "Not UTF-8: \xE4");

    QVERIFY(f.startFirstRun());
    f.control<QLineEdit>("BenutzernameE")->setText("anna");
    f.control<QLineEdit>("PasswortE")->setText(ServiceFolder::Password);
    QVERIFY(f.clickAndWait("LoginB"));
    f.control<QComboBox>("Hostauswahl")->setCurrentIndex(0);
    QVERIFY(f.clickAndWait("Speichern"));

    // The general failure report shows the update's failure; the save before it stands.
    QTRY_COMPARE(f.boxes.size(), 1);
    // Uses QVERIFY, which does not print the compared values, so a failure here cannot put the
    // password into the test log.
    QVERIFY(!f.boxes.at(0).contains(ServiceFolder::Password));
    QVERIFY(f.boxes.at(0).startsWith("Keine Zuordnung für Unicode-Zeichen"));
    // Unlike a successful save, a failed one leaves the setup window open.
    QVERIFY(f.setup->isVisible());
    QCOMPARE(f.setup->flow().settingsFlag(), "Ja");
    // The interval was never touched in this test, so the lowest value, 1, is saved.
    QVERIFY(f.settingsBytes().contains("\nHostname=alpha.example\nEinstellungen=Ja\nUpdateIntervall=1\n"));
    // The series stops at the failed request: no address query and no second update follow.
    QCOMPARE(f.requestPaths(), (QStringList{"/userhosts.php", "/update.php"}));

    // Saved, closing the setup window leaves the program running.
    f.setup->close();
    QVERIFY(f.main->isVisible());
    QVERIFY(queuedWorkDone());
    // Checked again once queued work has run, because a delayed close would slip past the first
    // check.
    QVERIFY(f.main->isVisible());
}

void TestSetupSave::noHostSelected_data() {
    QTest::addColumn<bool>("saved");
    QTest::newRow("after a login") << false;
    // Here a setup exists, and the window is locked again after a login that left no host chosen.
    // Being locked must not let the save through.
    QTest::newRow("after locking a fresh list") << true;
}

void TestSetupSave::noHostSelected() {
    QFETCH(bool, saved);

    SetupFixture f;

    QVERIFY(f.ready());
    if (saved)
        QVERIFY(f.writeSavedSetup("alpha.example", 5));
    // Taken before the window opens, to prove later that the refused save left the file untouched.
    const QByteArray before = f.settingsBytes();
    f.setup->showNonModal();
    if (saved)
        QTest::mouseClick(f.control<QToolButton>("Gesperrt"), Qt::LeftButton);
    // No login goes out without a password.
    f.control<QLineEdit>("PasswortE")->setText(ServiceFolder::Password);
    QVERIFY(f.login("Hosts<br>-----<br>beta.example"));
    if (saved)
        QTest::mouseClick(f.control<QToolButton>("Entsperrt"), Qt::LeftButton);
    // Forgets the login's request, so the empty list expected at the end speaks for the save click
    // alone.
    f.service.clearRequests();

    QTest::mouseClick(f.control<QPushButton>("Speichern"), Qt::LeftButton);
    QCOMPARE(f.boxes, QStringList{ChooseHost});
    QVERIFY(queuedWorkDone());
    QCOMPARE(f.settingsBytes(), before);
    QVERIFY(f.setup->isVisible());
    // The refused save does not change the flag: it stays "Ja" with a saved setup and empty
    // without one.
    QCOMPARE(f.setup->flow().settingsFlag(), saved ? "Ja" : "");
    QCOMPARE(f.control<QComboBox>("Hostauswahl")->count(), 1);
    QCOMPARE(f.requestPaths(), QStringList());
}

void TestSetupSave::padlocksAndRereading() {
    SetupFixture f;
    QVERIFY(f.ready());
    QVERIFY(f.startWithSavedSetup("alpha.example", 5));
    f.setup->showNonModal();
    auto *hosts = f.control<QComboBox>("Hostauswahl");
    QCOMPARE(hosts->currentText(), "alpha.example");
    QVERIFY(f.control<QLineEdit>("PasswortE")->text() == ServiceFolder::Password); // never printed

    // The button names tell the present state, not the action: clicking "Gesperrt" unlocks,
    // clicking "Entsperrt" locks.
    QTest::mouseClick(f.control<QToolButton>("Gesperrt"), Qt::LeftButton);
    QVERIFY(f.control<QWidget>("Gesperrt")->isHidden());
    QVERIFY(!f.control<QWidget>("Entsperrt")->isHidden());
    QVERIFY(f.control<QWidget>("BenutzernameE")->isEnabled());

    // Locking again does not reread the file; opening the window again does.
    QVERIFY(f.writeSavedSetup("beta.example", 5));
    // The file now names beta.example, but locking keeps alpha.example on show until the window is
    // closed and opened again.
    QTest::mouseClick(f.control<QToolButton>("Entsperrt"), Qt::LeftButton);
    QVERIFY(!f.control<QWidget>("Gesperrt")->isHidden());
    QCOMPARE(hosts->currentText(), "alpha.example");
    f.setup->close();
    QVERIFY(f.main->isVisible());
    f.setup->showNonModal();
    QCOMPARE(hosts->currentText(), "beta.example");

    // "Einstellungen" on the open window only brings it to the front.
    QTest::mouseClick(f.control<QToolButton>("Gesperrt"), Qt::LeftButton);
    QVERIFY(f.writeSavedSetup("gamma.example", 5));
    // The window is open and unlocked, so this call must neither lock it nor load gamma.example,
    // which would throw away what the user is editing.
    f.setup->showNonModal();
    QVERIFY(!f.control<QWidget>("Entsperrt")->isHidden());
    QCOMPARE(hosts->currentText(), "beta.example");
    QCOMPARE(f.requestPaths(), QStringList());
    QCOMPARE(f.boxes, QStringList());
}

// Written out because QTEST_MAIN would create a plain QApplication, and failedUpdateDuringSave
// relies on the failure report of the client's own class.
int main(int argc, char *argv[]) {
    // The program's own application object: failures that leave a handler reach its failure report.
    Application app(argc, argv);
    TestSetupSave test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_setup_save.moc"

using namespace brimora::app;
using namespace brimora::ui;
