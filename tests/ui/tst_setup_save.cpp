#include "tst_setup_fixture.h"

#include "Application.h"
#include "FakeNotificationServer.h"

#include <QLabel>

namespace {
const QStringList RequestsOfSave = {"/update.php", "/ip.php", "/ip.php", "/update.php", "/ip.php"};
const QString ChooseHost = QStringLiteral("Bitte wählen Sie einen Hostnamen aus.");

void typeInterval(QSpinBox *interval, const QString &text) {
    interval->setFocus();
    QTest::keyClick(interval, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(interval, text);
}
} // namespace

class TestSetupSave : public QObject {
    Q_OBJECT
private Q_SLOTS:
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

void TestSetupSave::wholeFirstRun() {
    brimora::FakeNotificationServer notifications;
    QVERIFY(notifications.isRegistered());
    SetupFixture f;
    QVERIFY(f.ready());
    QVERIFY(f.writeSettings(""));
    f.service.setReply("/userhosts.php", "Hosts<br>-----<br>alpha.example<br>beta.example");

    f.whenModal([&] {
        QCOMPARE(QApplication::activeModalWidget(), f.setup);
        QTest::keyClicks(f.control<QLineEdit>("BenutzernameE"), "anna");
        QTest::keyClicks(f.control<QLineEdit>("PasswortE"), SavedPassword);
        QTest::mouseClick(f.control<QPushButton>("LoginB"), Qt::LeftButton);
        auto *hosts = f.control<QComboBox>("Hostauswahl");
        QVERIFY(!hosts->isHidden());
        hosts->setFocus();
        QTest::keyClick(hosts, Qt::Key_Down);
        QTest::keyClick(hosts, Qt::Key_Down);
        QCOMPARE(hosts->currentText(), "beta.example");
        typeInterval(f.control<QSpinBox>("Updateintervall"), "15");
        QTest::mouseClick(f.control<QPushButton>("Speichern"), Qt::LeftButton);
        QTRY_VERIFY(!f.setup->isVisible());
    });
    f.programm->show(); // the start-up finds no setup and opens the setup window modally

    QCOMPARE(f.boxes, QStringList());
    QCOMPARE(f.settingsBytes(), "\xEF\xBB\xBF[Brimora]\n" + f.serviceLine() +
                                    "Benutzername=anna\nPasswort=" + SavedPasswordScrambled +
                                    "\nHostname=beta.example\nEinstellungen=Ja\nUpdateIntervall=15\n\n");
    QCOMPARE(f.requestPaths(), QStringList{"/userhosts.php"} + RequestsOfSave);
    QVERIFY(f.service.requests().at(1).target().endsWith("&host=beta.example"));
    QCOMPARE(f.setup->flow().SettingsFlag, "Ja");

    QVERIFY(f.programm->isVisible());
    QCOMPARE(f.programm->findChild<QLabel *>("IPAdresseL")->text(), "203.0.113.7");
    QCOMPARE(f.programm->findChild<QLabel *>("InfoL")->text(), "IP-Update erfolgreich");
    QTRY_VERIFY(f.programm->isMinimized());

    QTRY_VERIFY(!notifications.calls().isEmpty());
    for (const brimora::NotifyCall &call : notifications.calls()) {
        QCOMPARE(call.summary, "Brimora-Client");
        QCOMPARE(call.body, "IP-Update erfolgreich");
    }
}

void TestSetupSave::closingBeforeSaveEndsProgram_data() {
    QTest::addColumn<bool>("escape");
    QTest::newRow("title bar") << false;
    QTest::newRow("Escape") << true;
}

void TestSetupSave::closingBeforeSaveEndsProgram() {
    QFETCH(bool, escape);

    // A file naming only the service is no saved setup, for the setup window as for the main window.
    SetupFixture f;
    QVERIFY(f.ready());
    QVERIFY(f.writeSettings(""));
    TProgramm *programm = f.programm;
    TSetupForm *setup = f.setup;
    QTimer::singleShot(0, setup, [&] {
        // Whatever happens here, both windows end up closed, so the program's run cannot hang.
        auto closeAll = qScopeGuard([&] {
            setup->close();
            programm->close();
        });
        QTRY_COMPARE(QApplication::activeModalWidget(), setup);
        QVERIFY(f.control<QWidget>("Hostauswahl")->isHidden());
        QVERIFY(f.control<QWidget>("Gesperrt")->isHidden());
        QVERIFY(f.control<QWidget>("LoginB")->isEnabled());
        if (escape)
            QTest::keyClick(setup, Qt::Key_Escape);
        else
            setup->close();
        QVERIFY(!setup->isVisible());
        QVERIFY(!programm->isVisible());
    });
    QCOMPARE(runBrimora(static_cast<Application &>(*qApp), [&] { return std::move(f.windows); }), 0);
    QCOMPARE(f.requestPaths(), QStringList());
}

void TestSetupSave::lockedSave_data() {
    QTest::addColumn<int>("stored");
    QTest::addColumn<QString>("typed"); // empty: the interval is left as shown
    QTest::addColumn<int>("written");

    QTest::newRow("interval changed") << 5 << "30" << 30;
    QTest::newRow("nothing changed") << 5 << "" << 5;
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
    QCOMPARE(interval->value(), qBound(1, stored, 60));
    if (!typed.isEmpty())
        typeInterval(interval, typed);

    QTest::mouseClick(f.control<QPushButton>("Speichern"), Qt::LeftButton);
    QTRY_VERIFY(!f.setup->isVisible());

    QCOMPARE(f.boxes, QStringList());
    QCOMPARE(f.settingsBytes(),
             "\xEF\xBB\xBF[Brimora]\n" + f.serviceLine() + f.savedSetup("alpha.example", written) + "\n");
    QCOMPARE(f.requestPaths(), RequestsOfSave);
    QVERIFY(f.programm->isVisible());
}

void TestSetupSave::failedUpdateDuringSave() {
    SetupFixture f;
    QVERIFY(f.ready());
    QVERIFY(f.writeSettings(""));
    f.service.setReply("/userhosts.php", "Hosts<br>-----<br>alpha.example");
    f.service.setReply("/update.php", "Not UTF-8: \xE4");

    f.whenModal([&] {
        f.control<QLineEdit>("BenutzernameE")->setText("anna");
        f.control<QLineEdit>("PasswortE")->setText(SavedPassword);
        QTest::mouseClick(f.control<QPushButton>("LoginB"), Qt::LeftButton);
        f.control<QComboBox>("Hostauswahl")->setCurrentIndex(0);
        QTest::mouseClick(f.control<QPushButton>("Speichern"), Qt::LeftButton);

        // The general failure report shows the update's failure; the save before it stands.
        QTRY_COMPARE(f.boxes.size(), 1);
        QVERIFY(!f.boxes.at(0).contains(SavedPassword));
        QVERIFY(f.boxes.at(0).startsWith("Keine Zuordnung für Unicode-Zeichen"));
        QVERIFY(f.setup->isVisible());
        QCOMPARE(f.setup->flow().SettingsFlag, "Ja");
        QVERIFY(f.settingsBytes().contains("\nHostname=alpha.example\nEinstellungen=Ja\nUpdateIntervall=1\n"));
        QCOMPARE(f.requestPaths(), (QStringList{"/userhosts.php", "/update.php"}));

        f.setup->close();
        QVERIFY(f.programm->isVisible());
    });
    f.programm->show();
    QVERIFY(f.programm->isVisible());
}

void TestSetupSave::noHostSelected_data() {
    QTest::addColumn<bool>("saved");
    QTest::newRow("after a login") << false;
    QTest::newRow("after locking a fresh list") << true;
}

void TestSetupSave::noHostSelected() {
    QFETCH(bool, saved);

    SetupFixture f;

    QVERIFY(f.ready());
    if (saved)
        QVERIFY(f.writeSettings(f.savedSetup("alpha.example", 5)));
    else
        QVERIFY(f.writeSettings(""));
    const QByteArray before = f.settingsBytes();
    f.setup->showNonModal();
    if (saved)
        QTest::mouseClick(f.control<QToolButton>("Gesperrt"), Qt::LeftButton);
    f.login("Hosts<br>-----<br>beta.example");
    if (saved)
        QTest::mouseClick(f.control<QToolButton>("Entsperrt"), Qt::LeftButton);
    f.service.clearRequests();

    QTest::mouseClick(f.control<QPushButton>("Speichern"), Qt::LeftButton);
    QTRY_COMPARE(f.boxes, QStringList{ChooseHost});
    QCOMPARE(f.settingsBytes(), before);
    QVERIFY(f.setup->isVisible());
    QCOMPARE(f.setup->flow().SettingsFlag, saved ? "Ja" : "");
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
    QVERIFY(f.control<QLineEdit>("PasswortE")->text() == SavedPassword); // never printed

    QTest::mouseClick(f.control<QToolButton>("Gesperrt"), Qt::LeftButton);
    QVERIFY(f.control<QWidget>("Gesperrt")->isHidden());
    QVERIFY(!f.control<QWidget>("Entsperrt")->isHidden());
    QVERIFY(f.control<QWidget>("BenutzernameE")->isEnabled());

    // Locking again does not reread the file; opening the window again does.
    QVERIFY(f.writeSettings(f.savedSetup("beta.example", 5)));
    QTest::mouseClick(f.control<QToolButton>("Entsperrt"), Qt::LeftButton);
    QVERIFY(!f.control<QWidget>("Gesperrt")->isHidden());
    QCOMPARE(hosts->currentText(), "alpha.example");
    f.setup->close();
    QVERIFY(f.programm->isVisible());
    f.setup->showNonModal();
    QCOMPARE(hosts->currentText(), "beta.example");

    // "Einstellungen" on the open window only brings it to the front.
    QTest::mouseClick(f.control<QToolButton>("Gesperrt"), Qt::LeftButton);
    QVERIFY(f.writeSettings(f.savedSetup("gamma.example", 5)));
    f.setup->showNonModal();
    QVERIFY(!f.control<QWidget>("Entsperrt")->isHidden());
    QCOMPARE(hosts->currentText(), "beta.example");
    QCOMPARE(f.requestPaths(), QStringList());
    QCOMPARE(f.boxes, QStringList());
}

int main(int argc, char *argv[]) {
    // The program's own application object: failures that leave a handler reach its failure report.
    Application app(argc, argv);
    TestSetupSave test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_setup_save.moc"

using namespace brimora::ui;
