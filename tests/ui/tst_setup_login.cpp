/*
 * Drives the setup window's login against the fixture's service and checks what the user then
 * sees: the host drop-down, the message boxes and which fields are hidden or locked. Each test
 * builds its own SetupFixture, so no state passes between tests, and checks ready() before
 * touching a window. The usual path is to show the window, fill in the fields, log in with a
 * prepared reply, then compare the boxes, requests and widgets.
 */
#include "tst_setup_fixture.h"

namespace {
// Expected when the reply holds fewer than four characters, line breaks at its end not counted.
const QString NoHostNames = QStringLiteral("Es wurden keine Hostnamen gefunden");
// Expected for a reply that is not valid UTF-8 and for a broken connection alike.
const QString SomethingFailed = QStringLiteral("Es ist ein Fehler aufgetreten");
} // namespace

class TestSetupLogin : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void login_data();
    void login();
    void fieldsGoAsTyped();
    void emptyPasswordAsksNoService();
    void secondLoginReplacesList();
    void transportFailure();
};

void TestSetupLogin::login_data() {
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<QStringList>("hosts"); // the drop-down's entries afterwards
    QTest::addColumn<QString>("box");       // empty: a successful login

    // The first two lines are a heading and never reach the list, so four lines leave two hosts.
    QTest::newRow("<br> splits") << QByteArray("Hosts<br>-----<br>alpha<br>beta") << QStringList{"alpha", "beta"} << "";
    QTest::newRow("trailing <br> gives an empty entry")
        << QByteArray("Hosts<br>-----<br>alpha<br>beta<br>") << QStringList{"alpha", "beta", ""} << "";
    // Only the lower-case tag separates entries. The line break at the end adds no empty entry,
    // unlike a trailing <br>.
    QTest::newRow("<BR> does not split") << QByteArray("Hosts\n-----\nalpha<BR>beta\n") << QStringList{"alpha<BR>beta"}
                                         << "";
    // CR LF, LF and CR each count as one break. The reply splits into Hosts, -----, alpha, beta,
    // an empty line and gamma; dropping the first two leaves four entries, the empty one included.
    QTest::newRow("line breaks split") << QByteArray("Hosts\r\n-----\nalpha\rbeta\r\n\ngamma")
                                       << QStringList{"alpha", "beta", "", "gamma"} << "";
    // Nothing is left after the heading, yet this is a successful login with an empty list, not an
    // error.
    QTest::newRow("fewer than three lines") << QByteArray("Hosts<br>-----") << QStringList{} << "";
    QTest::newRow("four characters pass") << QByteArray("abcd") << QStringList{} << "";
    QTest::newRow("three characters") << QByteArray("abc") << QStringList{} << NoHostNames;
    // Five bytes arrive, but the line break does not count towards the four characters needed.
    QTest::newRow("three characters and a line break") << QByteArray("abc\r\n") << QStringList{} << NoHostNames;
    QTest::newRow("empty body") << QByteArray() << QStringList{} << NoHostNames;
    // The byte F6 never occurs in valid UTF-8, so the whole reply is refused and no part of it is
    // listed.
    QTest::newRow("not UTF-8") << QByteArray("Hosts<br>-----<br>K\xF6ln") << QStringList{} << SomethingFailed;
}

void TestSetupLogin::login() {
    QFETCH(QByteArray, reply);
    QFETCH(QStringList, hosts);
    QFETCH(QString, box);

    SetupFixture f;

    QVERIFY(f.ready());
    f.setup->showNonModal();
    f.control<QLineEdit>("BenutzernameE")->setText("anna");
    f.control<QLineEdit>("PasswortE")->setText(ServiceFolder::Password);
    QVERIFY(f.login(reply));

    const auto *list = f.control<QComboBox>("Hostauswahl");
    QCOMPARE(f.boxes, box.isEmpty() ? QStringList() : QStringList{box});
    QCOMPARE(f.requestPaths(), QStringList{"/userhosts.php"});

    QStringList entries;
    for (int i = 0; i < list->count(); ++i)
        entries << list->itemText(i);
    QCOMPARE(entries, hosts);
    // QComboBox selects the first item added to an empty list by itself, so the window has to
    // clear the choice for the user to make one.
    QCOMPARE(list->currentIndex(), -1);

    // Success and failure are opposites here: success shows the host controls and locks the name
    // and password, failure does the reverse. The login button stays enabled in both cases.
    const bool listed = box.isEmpty();
    for (const char *name : {"HostnameL", "Hostauswahl", "UpdateL", "Updateintervall", "MinutenL", "Speichern"})
        QVERIFY2(f.control<QWidget>(name)->isHidden() != listed, name);
    QCOMPARE(f.control<QWidget>("BenutzernameE")->isEnabled(), !listed);
    QCOMPARE(f.control<QWidget>("PasswortE")->isEnabled(), !listed);
    QVERIFY(f.control<QWidget>("LoginB")->isEnabled());
    QCOMPARE(f.control<QLineEdit>("BenutzernameE")->text(), "anna");
}

void TestSetupLogin::fieldsGoAsTyped() {
    SetupFixture f;
    QVERIFY(f.ready());
    f.setup->showNonModal();
    // The spaces and the ampersand would damage the query if sent raw; they must arrive as %20 and
    // %26.
    QTest::keyClicks(f.control<QLineEdit>("BenutzernameE"), " anna & co ");
    QTest::keyClicks(f.control<QLineEdit>("PasswortE"), " pw ");
    QVERIFY(f.login("Hosts<br>-----<br>alpha"));

    QCOMPARE(f.service.requests().size(), 1);
    // Neither trimmed; only an empty password is refused before the service is asked.
    QVERIFY(f.service.requests().at(0).target() == "/userhosts.php?user=%20anna%20%26%20co%20&password=%20pw%20");
}

void TestSetupLogin::emptyPasswordAsksNoService() {
    SetupFixture f;
    QVERIFY(f.ready());
    f.setup->showNonModal();
    f.control<QLineEdit>("BenutzernameE")->setText("anna");

    QTest::mouseClick(f.control<QPushButton>("LoginB"), Qt::LeftButton);

    QCOMPARE(f.boxes, QStringList{"Das Passwort fehlt"});
    // Queued work runs first, so a request sent with a delay would still be caught by the next
    // check.
    QVERIFY(queuedWorkDone());
    QCOMPARE(f.requestPaths(), QStringList());
    QVERIFY(f.control<QWidget>("Hostauswahl")->isHidden());
    QVERIFY(f.control<QWidget>("PasswortE")->isEnabled());
}

void TestSetupLogin::secondLoginReplacesList() {
    SetupFixture f;
    QVERIFY(f.ready());
    f.setup->showNonModal();
    auto *list = f.control<QComboBox>("Hostauswahl");
    f.control<QLineEdit>("PasswortE")->setText(ServiceFolder::Password);
    QVERIFY(f.login("Hosts<br>-----<br>alpha<br>beta"));
    // Picks beta so that the check for -1 below proves the second login dropped an existing
    // choice.
    list->setCurrentIndex(1);

    QVERIFY(f.login("Hosts<br>-----<br>gamma"));
    QCOMPARE(list->count(), 1);
    QCOMPARE(list->itemText(0), "gamma");
    QCOMPARE(list->currentIndex(), -1);

    // Failed logins leave the list, its choice and the layout as they were.
    list->setCurrentIndex(0);
    // Two different failures in a row: a reply that is too short, then one that cannot be decoded.
    QVERIFY(f.login("abc"));
    QVERIFY(f.login("Hosts<br>\xFF"));
    QCOMPARE(f.boxes, (QStringList{NoHostNames, SomethingFailed}));
    QCOMPARE(list->count(), 1);
    QCOMPARE(list->currentIndex(), 0);
    QVERIFY(!list->isHidden());
    QVERIFY(!f.control<QWidget>("BenutzernameE")->isEnabled());
}

void TestSetupLogin::transportFailure() {
    SetupFixture f;
    QVERIFY(f.ready());
    // A service that takes the connection and hangs it up without a reply.
    f.service.setBehaviour("/userhosts.php", FakeService::Behaviour::CloseMidReply);
    // The prepared reply is a valid host list, so only the broken connection can cause the
    // failure.
    f.service.setReply("/userhosts.php", "Hosts<br>-----<br>alpha<br>beta<br>gamma<br>delta");
    f.setup->showNonModal();
    f.control<QLineEdit>("PasswortE")->setText(ServiceFolder::Password);
    QVERIFY(f.clickAndWait("LoginB"));

    QCOMPARE(f.boxes, QStringList{SomethingFailed});
    QVERIFY(f.control<QWidget>("Hostauswahl")->isHidden());
    // Both fields stay editable, so the user can correct them and try again.
    QVERIFY(f.control<QWidget>("BenutzernameE")->isEnabled());
    QVERIFY(f.control<QWidget>("PasswortE")->isEnabled());
}

QTEST_MAIN(TestSetupLogin)
#include "tst_setup_login.moc"

using namespace brimora::ui;
