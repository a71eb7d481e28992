#include "DemoServiceProcess.h"
#include "FakeNotificationServer.h"
#include "Scrambler.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

using namespace brimora;

// The real client program against the demo service program, started as a user would start it: from a
// fresh folder that holds only the program and a saved setup.
class TestEndToEnd : public QObject {
    Q_OBJECT

private slots:
    void startWithSavedSetup_data();
    void startWithSavedSetup();
};

void TestEndToEnd::startWithSavedSetup_data() {
    QTest::addColumn<QString>("host");
    QTest::addColumn<QString>("notice");

    QTest::newRow("host of the account") << u"office.demo.example"_qs << u"IP-Update erfolgreich"_qs;
    QTest::newRow("host unknown to the service") << u"gone.demo.example"_qs << u"IP-Update fehlgeschlagen"_qs;
}

void TestEndToEnd::startWithSavedSetup() {
    QFETCH(QString, host);
    QFETCH(QString, notice);

    DemoServiceProcess demoService;
    QVERIFY2(demoService.start(),
             qPrintable(DemoServiceProcess::programPath() + u": "_qs + QString::fromUtf8(demoService.output())));

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString program = dir.filePath(u"Brimora"_qs);
    QVERIFY2(QFile::copy(builtProgram(u"app/Brimora"_qs), program), "the client program is not built");

    const QByteArray settings =
        "\xEF\xBB\xBF[Brimora]\r\nBenutzername=demo\r\nPasswort=" + Verschluesseln(u"demo"_qs).toUtf8() +
        "\r\nHostname=" + host.toUtf8() +
        "\r\nEinstellungen=Ja\r\nUpdateIntervall=5\r\nDienstadresse=" + demoService.baseUrl().toUtf8() + "\r\n";
    QFile settingsFile(dir.filePath(u"Settings.cfg"_qs));
    QVERIFY(settingsFile.open(QIODevice::WriteOnly));
    QCOMPARE(settingsFile.write(settings), settings.size());
    settingsFile.close();

    FakeNotificationServer notifications;
    QVERIFY2(notifications.isRegistered(), "needs a private session bus: run under dbus-run-session");

    QProcess client;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(u"QT_QPA_PLATFORM"_qs, u"offscreen"_qs);
    client.setProcessEnvironment(environment);
    client.setProcessChannelMode(QProcess::MergedChannels);
    client.start(program, {});
    QVERIFY2(client.waitForStarted(10000), qPrintable(client.errorString()));

    // The notice is presented twice; the second replaces the first.
    QTRY_VERIFY_WITH_TIMEOUT(notifications.calls().size() >= 2, 30000);
    for (const NotifyCall &call : notifications.calls()) {
        QCOMPARE(call.summary, u"Brimora-Client"_qs);
        QCOMPARE(call.body, notice);
    }
    QTRY_VERIFY_WITH_TIMEOUT(demoService.logLines().size() >= 2, 10000);

    client.terminate();
    if (!client.waitForFinished(10000)) {
        client.kill();
        client.waitForFinished(5000);
    }

    // The start-up update, then the address query, and nothing more while the interval has not passed.
    const QStringList lines = demoService.logLines();
    QCOMPARE(lines.size(), 2);
    QVERIFY2(lines.at(0).contains(u"GET /update.php?user=demo&password=***&host="_qs + host + u" -> "_qs),
             qPrintable(lines.at(0)));
    QVERIFY2(lines.at(1).contains(u"GET /ip.php -> 127.0.0.1"_qs), qPrintable(lines.at(1)));

    // A start that only reads leaves the file as it was and the folder without leftovers.
    QVERIFY(settingsFile.open(QIODevice::ReadOnly));
    QCOMPARE(settingsFile.readAll(), settings);
    QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
             (QStringList{u"Brimora"_qs, u"Settings.cfg"_qs}));
}

QTEST_GUILESS_MAIN(TestEndToEnd)
#include "tst_endtoend.moc"
