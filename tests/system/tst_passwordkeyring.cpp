#include "ClientProgram.h"
#include "FakeNotificationServer.h"
#include "FakeService.h"
#include "KeyringDaemon.h"
#include "Scrambler.h"

#include <QStandardPaths>
#include <QtTest>

#include <csignal>
#include <memory>

using namespace brimora;

// The real client program with a keyring daemon of the test's own on its session bus: a first run made on
// a real display keeps the password there, and a restart's update carries it. Without a keyring on the bus
// the first run is as it always was: the password scrambled in the file.
class TestPasswordKeyring : public QObject {
    Q_OBJECT

private slots:
    void firstRunThenRestart_data();
    void firstRunThenRestart();
    void cleanupTestCase() {
        m_screen.reset();
        QCOMPARE(KeyringDaemon::stillRunning(), 0);
    }

private:
    // One X server for both runs: a second one started at once may not be listening yet on the number the
    // first one freed.
    std::unique_ptr<VirtualScreen> m_screen;
};

void TestPasswordKeyring::firstRunThenRestart_data() {
    QTest::addColumn<bool>("withKeyring");
    QTest::newRow("keyring on the bus") << true;
    QTest::newRow("no keyring") << false;
}

void TestPasswordKeyring::firstRunThenRestart() {
    QFETCH(bool, withKeyring);
    if (const QString missing = KeyringDaemon::missing(); withKeyring && !missing.isEmpty())
        QSKIP(qPrintable(missing));
    if (QStandardPaths::findExecutable(u"xdotool"_qs).isEmpty() || QStandardPaths::findExecutable(u"Xvfb"_qs).isEmpty())
        QSKIP("needs Xvfb and xdotool (make deps installs them)");
    KeyringDaemon keyring;
    QString why;
    if (withKeyring)
        QVERIFY2(keyring.start(&why), qPrintable(why));
    if (!m_screen) {
        m_screen = std::make_unique<VirtualScreen>();
        QVERIFY2(m_screen->start(), "Xvfb did not start");
    }
    const VirtualScreen &screen = *m_screen;
    FakeService service;
    QVERIFY(service.listen());
    service.setReply(u"/userhosts.php"_qs, "Hosts<br>-----<br>alpha.example");
    service.setReply(u"/update.php"_qs, "OK\n");
    service.setReply(u"/ip.php"_qs, "203.0.113.7\n");
    ProgramFolder folder;
    QVERIFY2(folder.makeFirstRun(service.baseUrl()), "the client program is not built");
    FakeNotificationServer notifications;

    QProcess client;
    start(client, folder.program(), false, {{u"QT_QPA_PLATFORM"_qs, u"xcb"_qs}, {u"DISPLAY"_qs, screen.display()}});
    QVERIFY2(client.waitForStarted(10000), qPrintable(client.errorString()));
    {
        const auto showOutput = outputOnFailure(client);
        const auto keys = [&](const QStringList &arguments) {
            return screen.xdotool(arguments).has_value();
        };
        QTRY_VERIFY_WITH_TIMEOUT(keys({u"search"_qs, u"--name"_qs, u"Brimora-Client-Setup"_qs}), 20000);
        QTest::qWait(300);
        QVERIFY(keys({u"type"_qs, u"--delay"_qs, u"20"_qs, u"anna"_qs}));
        QVERIFY(keys({u"key"_qs, u"Tab"_qs}));
        QVERIFY(keys({u"type"_qs, u"--delay"_qs, u"20"_qs, u"geheim"_qs}));
        QVERIFY(keys({u"key"_qs, u"Return"_qs}));
        QTRY_VERIFY_WITH_TIMEOUT(service.requestPaths().contains(u"/userhosts.php"_qs), 10000);
        QTest::qWait(300);
        // The host list has the focus: Down picks the host, Tab goes to the interval, Return saves.
        QVERIFY(keys({u"key"_qs, u"--delay"_qs, u"50"_qs, u"Down"_qs, u"Tab"_qs, u"Return"_qs}));
        QTRY_VERIFY_WITH_TIMEOUT(service.requestPaths().contains(u"/update.php"_qs), 20000);
        QTRY_VERIFY(folder.settingsNow().contains("Hostname=alpha.example"));
        // Not printed: the file may hold the password, scrambled.
        QCOMPARE(folder.settingsNow().contains("\nPasswort=\n"), withKeyring);
        QCOMPARE(folder.settingsNow().contains("\nPasswort=" + scramble(u"geheim"_qs).toLatin1() + "\n"), !withKeyring);
        QVERIFY2(msToEnd(client, SIGTERM) >= 0, "the program did not end");
        QCOMPARE(client.exitCode(), 0);
    }

    // Started again on the saved setup: its first request carries the keyring's password.
    const QByteArray saved = folder.settingsNow();
    // The first run's last requests may still wait in this loop to be recorded.
    QTest::qWait(500);
    service.clearRequests();
    start(client, folder.program());
    QVERIFY2(client.waitForStarted(10000), qPrintable(client.errorString()));
    const auto showOutput = outputOnFailure(client);
    QTRY_VERIFY_WITH_TIMEOUT(service.requestPaths().contains(u"/update.php"_qs), 20000);
    QCOMPARE(service.requestPaths().first(), u"/update.php"_qs);
    // Not printed when it differs: it holds the password.
    QVERIFY(service.requests().first().target() == "/update.php?user=anna&password=geheim&host=alpha.example");
    QVERIFY2(msToEnd(client, SIGTERM) >= 0, "the program did not end");
    QCOMPARE(client.exitCode(), 0);
    QVERIFY(!client.readAll().contains("geheim"));
    // The program never rewrote the file on its own.
    QCOMPARE(folder.settingsNow(), saved);
}

QTEST_GUILESS_MAIN(TestPasswordKeyring)
#include "tst_passwordkeyring.moc"
