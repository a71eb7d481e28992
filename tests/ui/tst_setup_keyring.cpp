#include "tst_setup_fixture.h"

#include "Application.h"
#include "FakeSecretStore.h"

#include <QAction>
#include <QFileInfo>

using brimora::FakeSecretStore;

namespace {
const QStringList RequestsOfSave = {"/update.php", "/ip.php", "/ip.php", "/update.php", "/ip.php"};
const QString InKeyring = QStringLiteral("Das Passwort liegt im Schlüsselbund der Sitzung.");
const QString InFile = QStringLiteral("verschleiert (nicht verschlüsselt) in Settings.cfg");
const QString PasswordMissing = QStringLiteral("Das Passwort des Kontos ist nicht verfügbar.");
const QString NotSavedWithoutPassword =
    QStringLiteral("Die Einstellungen wurden nicht gespeichert: das Passwort fehlt");

// A saved setup of anna whose password is in the keyring.
const QByteArray KeyringSetup = "Benutzername=anna\nPasswort=\nHostname=alpha.example\nEinstellungen=Ja\n"
                                "UpdateIntervall=5\n";

// The fixture over a fake keyring in the mode given, which it owns; none for a negative mode.
struct KeyringFixture {
    explicit KeyringFixture(int mode, std::chrono::milliseconds bound = std::chrono::milliseconds(400)) {
        std::unique_ptr<FakeSecretStore> owned;
        if (mode >= 0)
            owned = std::make_unique<FakeSecretStore>(FakeSecretStore::Mode(mode), bound);
        keyring = owned.get();
        f = std::make_unique<SetupFixture>(std::move(owned));
    }
    QString path() const { return QFileInfo(f->settingsPath()).absoluteFilePath(); }
    QString hint() const { return f->control<QLineEdit>("PasswortE")->toolTip(); }

    FakeSecretStore *keyring = nullptr;
    std::unique_ptr<SetupFixture> f;
};

// Whether every update request carried anna's password.
bool updatesCarryPassword(const FakeService &service) {
    for (const RecordedRequest &request : service.requests()) {
        if (request.path() == "/update.php" && !request.target().contains("user=anna&password=geheim&"))
            return false;
    }
    return true;
}
} // namespace

// The password in the desktop's keyring, seen through the program's windows over a fake keyring.
class TestSetupKeyring : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void firstRunSave_data();
    void firstRunSave();
    void startWithoutPassword_data();
    void startWithoutPassword();
    void prefill_data();
    void prefill();
};

void TestSetupKeyring::firstRunSave_data() {
    QTest::addColumn<int>("mode"); // -1: no keyring
    QTest::addColumn<QByteArray>("passwordLine");
    QTest::addColumn<QString>("hintBefore");
    QTest::addColumn<QString>("hintAfter");

    const QByteArray scrambled = "Passwort=" + ServiceFolder::PasswordScrambled + "\n";
    QTest::newRow("no keyring") << -1 << scrambled << "Beim Speichern kommt das Passwort verschleiert" << InFile;
    QTest::newRow("keyring stores") << int(FakeSecretStore::Mode::Works) << QByteArray("Passwort=\n")
                                    << "Beim Speichern kommt das Passwort in den Schlüsselbund" << InKeyring;
    // Where the keyring does not take it, the file does, and the save is one success all the same.
    QTest::newRow("keyring refuses") << int(FakeSecretStore::Mode::Unavailable) << scrambled
                                     << "Beim Speichern kommt das Passwort in den Schlüsselbund" << InFile;
    QTest::newRow("keyring never answers") << int(FakeSecretStore::Mode::NeverAnswers) << scrambled
                                           << "Beim Speichern kommt das Passwort in den Schlüsselbund" << InFile;
}

void TestSetupKeyring::firstRunSave() {
    QFETCH(int, mode);
    QFETCH(QByteArray, passwordLine);
    QFETCH(QString, hintBefore);
    QFETCH(QString, hintAfter);
    KeyringFixture k(mode);
    SetupFixture &f = *k.f;
    QVERIFY(f.ready());
    f.service.setReply("/userhosts.php", "Hosts<br>-----<br>alpha.example");

    QVERIFY(f.startFirstRun());
    QVERIFY2(k.hint().startsWith(hintBefore), qPrintable(k.hint()));
    QCOMPARE(f.control<QLineEdit>("PasswortE")->accessibleDescription(), k.hint());
    f.control<QLineEdit>("BenutzernameE")->setText("anna");
    f.control<QLineEdit>("PasswortE")->setText(ServiceFolder::Password);
    QVERIFY(f.clickAndWait("LoginB"));
    f.control<QComboBox>("Hostauswahl")->setCurrentIndex(0);
    QVERIFY(f.clickAndWait("Speichern"));

    QVERIFY(!f.setup->isVisible());
    QCOMPARE(f.boxes, QStringList());
    QCOMPARE(f.settingsBytes(), "\xEF\xBB\xBF[Brimora]\n" + f.serviceLine() + "Benutzername=anna\n" + passwordLine +
                                    "Hostname=alpha.example\nEinstellungen=Ja\nUpdateIntervall=1\n\n");
    QCOMPARE(f.requestPaths(), QStringList{"/userhosts.php"} + RequestsOfSave);
    QVERIFY(updatesCarryPassword(f.service));
    if (k.keyring) {
        QCOMPARE(k.keyring->storeCalls(), 1);
        QCOMPARE(k.keyring->lastKey().settingsPath, k.path());
        QCOMPARE(k.keyring->lastKey().user, QStringLiteral("anna"));
        QVERIFY(k.keyring->item(k.path(), "anna") ==
                (mode == int(FakeSecretStore::Mode::Works) ? ServiceFolder::Password : QString()));
    }

    // Opened again, the window tells where the password is now and shows it, without asking the keyring.
    const int lookups = k.keyring ? k.keyring->lookupCalls() : 0;
    f.service.clearRequests();
    f.cycle->earlyTick();
    QTRY_VERIFY(!f.cycle->isBusy());
    f.main->findChild<QAction *>("EinstellungenMenue")->trigger();
    QTRY_VERIFY(f.setup->isVisible());
    QVERIFY2(k.hint().contains(hintAfter), qPrintable(k.hint()));
    QVERIFY(f.control<QLineEdit>("PasswortE")->text() == ServiceFolder::Password); // never printed
    QCOMPARE(k.keyring ? k.keyring->lookupCalls() : 0, lookups);
    QVERIFY(!f.requestPaths().contains("/update.php") || updatesCarryPassword(f.service));
}

void TestSetupKeyring::startWithoutPassword_data() {
    QTest::addColumn<int>("mode");
    QTest::newRow("item missing") << int(FakeSecretStore::Mode::NotFound);
    QTest::newRow("keyring refuses") << int(FakeSecretStore::Mode::Unavailable);
    QTest::newRow("keyring never answers") << int(FakeSecretStore::Mode::NeverAnswers);
    QTest::newRow("no keyring") << -1;
}

// A saved setup whose password cannot be had: one message, the setup window unlocked with what the file
// holds, nothing sent; a login and save store the password anew.
void TestSetupKeyring::startWithoutPassword() {
    QFETCH(int, mode);
    KeyringFixture k(mode);
    SetupFixture &f = *k.f;
    QVERIFY(f.ready());
    QVERIFY(f.writeSettings(KeyringSetup));
    f.service.setReply("/userhosts.php", "Hosts<br>-----<br>alpha.example<br>beta.example");

    startClient(f.windows, brimora::testBuses());
    QTRY_VERIFY(f.setup->isVisible());
    QTRY_VERIFY(!f.cycle->isBusy());
    QTRY_COMPARE(f.boxes.size(), 1);
    QVERIFY(queuedWorkDone());

    QCOMPARE(f.boxes, QStringList{PasswordMissing});
    QCOMPARE(f.requestPaths(), QStringList());
    QCOMPARE(f.control<QLineEdit>("BenutzernameE")->text(), "anna");
    QVERIFY(f.control<QWidget>("LoginB")->isEnabled());
    QVERIFY(f.control<QWidget>("PasswortE")->isEnabled());
    QVERIFY(f.control<QWidget>("Gesperrt")->isHidden());

    // The ticks send nothing meanwhile, and tell it no second time.
    f.cycle->earlyTick();
    QTRY_VERIFY(!f.cycle->isBusy());
    QVERIFY(!f.requestPaths().contains("/update.php"));
    QCOMPARE(f.boxes.size(), 1);

    if (k.keyring)
        k.keyring->setMode(FakeSecretStore::Mode::Works);
    f.control<QLineEdit>("PasswortE")->setText(ServiceFolder::Password);
    QVERIFY(f.clickAndWait("LoginB"));
    f.control<QComboBox>("Hostauswahl")->setCurrentIndex(1);
    f.service.clearRequests();
    QVERIFY(f.clickAndWait("Speichern"));

    QVERIFY(!f.setup->isVisible());
    QCOMPARE(f.boxes.size(), 1);
    QCOMPARE(f.requestPaths(), RequestsOfSave);
    QVERIFY(updatesCarryPassword(f.service));
    QVERIFY(f.settingsBytes().contains(k.keyring ? "\nPasswort=\n" : "\nPasswort=" + ServiceFolder::PasswordScrambled));
    if (k.keyring)
        QVERIFY(k.keyring->item(k.path(), "anna") == ServiceFolder::Password);
}

void TestSetupKeyring::prefill_data() {
    QTest::addColumn<int>("mode");
    QTest::addColumn<bool>("saved");
    QTest::newRow("keyring answers") << int(FakeSecretStore::Mode::Works) << true;
    // The save waits for the keyring, then refuses an empty password with the reason.
    QTest::newRow("keyring never answers") << int(FakeSecretStore::Mode::NeverAnswers) << false;
    QTest::newRow("item missing") << int(FakeSecretStore::Mode::NotFound) << false;
}

// The setup window opened on a setup whose password is in the keyring fills the field a moment later;
// a save clicked before that waits for it, and never writes an empty password.
void TestSetupKeyring::prefill() {
    QFETCH(int, mode);
    QFETCH(bool, saved);
    KeyringFixture k(mode);
    SetupFixture &f = *k.f;
    QVERIFY(f.ready());
    QVERIFY(f.writeSettings(KeyringSetup));
    k.keyring->setItem(k.path(), "anna", ServiceFolder::Password);
    const QByteArray before = f.settingsBytes();

    f.setup->showNonModal();
    auto *password = f.control<QLineEdit>("PasswortE");
    QVERIFY(password->text().isEmpty());
    QCOMPARE(k.hint(), InKeyring);
    QVERIFY(!f.control<QWidget>("Gesperrt")->isHidden());
    QTest::mouseClick(f.control<QPushButton>("Speichern"), Qt::LeftButton);
    QCOMPARE(f.boxes, QStringList());
    QTRY_VERIFY_WITH_TIMEOUT(!f.setup->flow().isPrefillPending(), 5000);
    QTRY_VERIFY(!f.cycle->isBusy());
    QVERIFY(queuedWorkDone());

    QCOMPARE(k.keyring->lookupCalls(), 1);
    QCOMPARE(k.keyring->lastKey().user, QStringLiteral("anna"));
    if (saved) {
        QVERIFY(password->text() == ServiceFolder::Password);
        QCOMPARE(f.boxes, QStringList());
        QCOMPARE(f.requestPaths(), RequestsOfSave);
        QVERIFY(updatesCarryPassword(f.service));
        QVERIFY(f.settingsBytes().contains("\nPasswort=\n"));
        QVERIFY(!f.setup->isVisible());
    } else {
        QVERIFY(password->text().isEmpty());
        QCOMPARE(f.boxes, QStringList{NotSavedWithoutPassword});
        QCOMPARE(f.requestPaths(), QStringList());
        QCOMPARE(f.settingsBytes(), before);
        QCOMPARE(k.keyring->storeCalls(), 0);
        QVERIFY(f.setup->isVisible());
    }
}

int main(int argc, char *argv[]) {
    // The program's own application object: the failure report's boxes are recorded through its seam.
    Application app(argc, argv);
    TestSetupKeyring test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_setup_keyring.moc"
