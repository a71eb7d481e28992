/*
 * Checks the demo account's service from two sides: served inside the test process, and as the
 * separate program that writes a log. The table-driven tests send requests through the client's
 * own call functions and compare what the client makes of the replies, or pass request targets
 * straight to the masking function. The last test starts the program on an existing settings file,
 * then makes three requests in a fixed order, because the log lines are checked by position.
 */
#include "DemoAccount.h"
#include "DemoServiceProcess.h"
#include "FakeService.h"
#include "IniStore.h"
#include "ReplyText.h"
#include "ServiceCalls.h"
#include "ServiceFolder.h"
#include "SettingsLocation.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

using namespace brimora;
using namespace std::chrono_literals;

namespace {

// Travels through the test table as int; the switch in answers() treats every value other than the
// first two as a login.
enum Request { AddressQuery, UpdateRequest, LoginRequest };

// Order matters: the login row compares this whole list with the offered names, position by
// position.
const QStringList demoHosts = {u"home.demo.example"_qs, u"office.demo.example"_qs, u"nas.demo.example"_qs};

} // namespace

class TestDemoService : public QObject {
    Q_OBJECT

private slots:
    void answers_data();
    void answers();
    void maskedTarget_data();
    void maskedTarget();
    void programSetsAddressAndMasksPassword();
};

void TestDemoService::answers_data() {
    QTest::addColumn<int>("request");
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("pass");
    QTest::addColumn<QString>("host");
    // Address and update: the client's reading of the reply; login: the host names it offers.
    QTest::addColumn<QStringList>("expected");

    QTest::newRow("address is the caller's")
        << int(AddressQuery) << QString() << QString() << QString() << QStringList{u"127.0.0.1"_qs};
    QTest::newRow("login lists the hosts") << int(LoginRequest) << u"demo"_qs << u"demo"_qs << QString() << demoHosts;
    // A refused login is expected as an empty list, since answers() turns a missing host list into
    // one.
    QTest::newRow("login, wrong password")
        << int(LoginRequest) << u"demo"_qs << u"dem0"_qs << QString() << QStringList();
    QTest::newRow("login, password in other case")
        << int(LoginRequest) << u"demo"_qs << u"Demo"_qs << QString() << QStringList();
    QTest::newRow("login, other user") << int(LoginRequest) << u"gast"_qs << u"demo"_qs << QString() << QStringList();
    QTest::newRow("login, user with trailing space")
        << int(LoginRequest) << u"demo "_qs << u"demo"_qs << QString() << QStringList();
    for (const QString &host : demoHosts)
        QTest::addRow("update %s", qPrintable(host))
            << int(UpdateRequest) << u"demo"_qs << u"demo"_qs << host << QStringList{u"OK"_qs};
    // The comparison is exact, so an error text keeps its final line break while a successful
    // update reads as plain "OK".
    QTest::newRow("update, wrong password")
        << int(UpdateRequest) << u"demo"_qs << u"geheim"_qs << u"home.demo.example"_qs
        << QStringList{u"Fehler: Benutzername oder Passwort falsch\n"_qs};
    // "demo.example" is the common ending of all three demo hosts, so a match on the ending alone
    // would fail this row.
    QTest::newRow("update, unknown host") << int(UpdateRequest) << u"demo"_qs << u"demo"_qs << u"demo.example"_qs
                                          << QStringList{u"Fehler: Hostname nicht im Konto\n"_qs};
    QTest::newRow("update, no host") << int(UpdateRequest) << u"demo"_qs << u"demo"_qs << QString()
                                     << QStringList{u"Fehler: Hostname nicht im Konto\n"_qs};
}

// Through the client's own requests, so the demo answers what the client really reads.
void TestDemoService::answers() {
    QFETCH(int, request);
    QFETCH(QString, user);
    QFETCH(QString, pass);
    QFETCH(QString, host);
    QFETCH(QStringList, expected);

    ServiceFolder folder;
    QVERIFY(folder.ready());
    demo::serveDemoAccount(folder.service);

    QStringList got;
    switch (request) {
    case AddressQuery:
        got = {servicecalls::addressQuery(10s)};
        break;
    case UpdateRequest:
        got = {servicecalls::updateRequest(user, pass, host, 10s)};
        break;
    default:
        // hostNamesOf() gives no value for a refused login; value_or makes that comparable with
        // the table's lists.
        got = service::hostNamesOf(servicecalls::loginRequest(user, pass, 10s)).value_or(QStringList());
        break;
    }
    QCOMPARE(got, expected);
}

void TestDemoService::maskedTarget_data() {
    QTest::addColumn<QByteArray>("target");
    QTest::addColumn<QByteArray>("masked");

    QTest::newRow("update") << QByteArray("/update.php?user=demo&password=geheim&host=home.demo.example")
                            << QByteArray("/update.php?user=demo&password=***&host=home.demo.example");
    // The password runs to the end of the target here, and its encoded & and = (%26, %3D) belong
    // to the value, so nothing after "password=" may remain.
    QTest::newRow("login, password last") << QByteArray("/userhosts.php?user=demo&password=a%26b%3Dc")
                                          << QByteArray("/userhosts.php?user=demo&password=***");
    // An empty password gets the same three stars, so the log does not tell it from a filled one.
    QTest::newRow("empty password") << QByteArray("/update.php?user=demo&password=&host=h")
                                    << QByteArray("/update.php?user=demo&password=***&host=h");
    // Only the parameter's name counts: "password" as the user's value stays readable.
    QTest::newRow("user named password") << QByteArray("/userhosts.php?user=password&password=x")
                                         << QByteArray("/userhosts.php?user=password&password=***");
    QTest::newRow("no query") << QByteArray("/ip.php") << QByteArray("/ip.php");
}

void TestDemoService::maskedTarget() {
    QFETCH(QByteArray, target);
    QFETCH(QByteArray, masked);
    QCOMPARE(demo::maskedTarget(target), masked);
}

// The program as make demo starts it: it points a kept Settings.cfg at itself and logs without passwords.
void TestDemoService::programSetsAddressAndMasksPassword() {
    QTemporaryDir demoDir;
    QTemporaryDir clientDir;
    QVERIFY(demoDir.isValid() && clientDir.isValid());
    const QString settings = demoDir.filePath(u"Settings.cfg"_qs);
    {
        // The inner scope closes the file, so its content is on disk before the program starts.
        QFile file(settings);
        QVERIFY(file.open(QIODevice::WriteOnly));
        // A byte order mark, CRLF line ends, an outdated address and a foreign section: only the
        // address may differ afterwards.
        file.write("\xEF\xBB\xBF[Brimora]\r\nBenutzername=demo\r\nDienstadresse=http://127.0.0.1:1\r\n"
                   "Hostname=nas.demo.example\r\n[Andere]\r\nSchluessel=Wert\r\n");
    }

    DemoServiceProcess demoService;
    QVERIFY2(demoService.start({u"--settings"_qs, settings}),
             qPrintable(DemoServiceProcess::programPath() + u": "_qs + QString::fromUtf8(demoService.output())));

    const IniStore store(settings);
    QCOMPARE(store.readString(u"Brimora"_qs, u"Dienstadresse"_qs, QString()), demoService.baseUrl());
    QCOMPARE(store.readString(u"Brimora"_qs, u"Benutzername"_qs, QString()), u"demo"_qs);
    QCOMPARE(store.readString(u"Brimora"_qs, u"Hostname"_qs, QString()), u"nas.demo.example"_qs);
    QCOMPARE(store.readString(u"Andere"_qs, u"Schluessel"_qs, QString()), u"Wert"_qs);

    // The space and the & make the percent-encoded form differ from the plain one, so the two
    // searches at the end look for different bytes.
    const QString password = u"Geheim-Pw 7&x"_qs;
    // Must come before the requests, which take no address themselves; the client side has a
    // folder of its own, apart from the program's settings.
    useServiceAddress(clientDir.path(), demoService.baseUrl());
    QCOMPARE(service::hostNamesOf(servicecalls::loginRequest(u"demo"_qs, password, 10s)), std::nullopt);
    QCOMPARE(servicecalls::updateRequest(u"demo"_qs, u"demo"_qs, u"home.demo.example"_qs, 10s), u"OK"_qs);
    QCOMPARE(servicecalls::addressQuery(10s), u"127.0.0.1"_qs);

    // The log comes from another process and may lag behind the replies, so wait for all three
    // lines before reading them by index.
    QTRY_COMPARE_WITH_TIMEOUT(demoService.logLines().size(), 3, 10000);
    const QStringList lines = demoService.logLines();
    // Comparing only the end leaves open what the program writes before the request.
    QVERIFY2(lines.at(0).endsWith(u"GET /userhosts.php?user=demo&password=*** -> ERR"_qs), qPrintable(lines.at(0)));
    QVERIFY2(lines.at(1).endsWith(u"GET /update.php?user=demo&password=***&host=home.demo.example -> OK"_qs),
             qPrintable(lines.at(1)));
    QVERIFY2(lines.at(2).endsWith(u"GET /ip.php -> 127.0.0.1"_qs), qPrintable(lines.at(2)));
    const QByteArray output = demoService.output();
    // Searches the whole output, not just the three request lines.
    QVERIFY(!output.contains(password.toUtf8()));
    QVERIFY(!output.contains(service::percentEncoded(password)));
}

QTEST_GUILESS_MAIN(TestDemoService)
#include "tst_demoservice.moc"
