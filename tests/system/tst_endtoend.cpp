#include "ClientProgram.h"
#include "FakeNotificationServer.h"
#include "FakeService.h"
#include "Scrambler.h"
#include "SilentBus.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QUrl>
#include <QtTest>

#include <csignal>

#include <sys/inotify.h>
#include <unistd.h>

using namespace brimora;

namespace {

// Ended while a request waited: status 0, and nothing followed (no notice, the folder as it was).
void endedWithoutTrace(const QProcess &client, const FakeNotificationServer &notifications,
                       const ProgramFolder &folder) {
    QCOMPARE(client.exitStatus(), QProcess::NormalExit);
    QCOMPARE(client.exitCode(), 0);
    QTest::qWait(200); // a notice sent at the end would arrive meanwhile
    QCOMPARE(notifications.calls().size(), 0);
    QCOMPARE(folder.settingsNow(), folder.settingsWritten());
    QCOMPARE(folder.entries(), (QStringList{u"Brimora"_qs, u"Brimora.rcc"_qs, u"Settings.cfg"_qs}));
}

} // namespace

// The real client program, started as a user would start it, against a service program, and ended the
// ways a desktop ends it.
class TestEndToEnd : public QObject {
    Q_OBJECT

private slots:
    void startWithSavedSetup_data();
    void startWithSavedSetup();
    void signalWhileRequestWaits_data();
    void signalWhileRequestWaits();
    void signalWhileLookupHangs_data();
    void signalWhileLookupHangs();
    void busesThatNeverAnswer_data();
    void busesThatNeverAnswer();
    void transportLibraryUnusable();
    void picturesBesideTheProgram_data();
    void picturesBesideTheProgram();
    void keyboardOnlyFirstRun();
};

void TestEndToEnd::startWithSavedSetup_data() {
    QTest::addColumn<QString>("host");
    QTest::addColumn<QString>("notice");
    QTest::addColumn<int>("ending");

    QTest::newRow("host of the account, ended by SIGTERM")
        << u"office.demo.example"_qs << u"IP-Update erfolgreich"_qs << SIGTERM;
    QTest::newRow("host unknown to the service, ended by SIGINT")
        << u"gone.demo.example"_qs << u"IP-Update fehlgeschlagen"_qs << SIGINT;
    QTest::newRow("host of the account, ended by SIGHUP")
        << u"home.demo.example"_qs << u"IP-Update erfolgreich"_qs << SIGHUP;
}

void TestEndToEnd::startWithSavedSetup() {
    QFETCH(QString, host);
    QFETCH(QString, notice);
    QFETCH(int, ending);

    DemoServiceProcess demoService;
    QVERIFY2(demoService.start(),
             qPrintable(DemoServiceProcess::programPath() + u": "_qs + QString::fromUtf8(demoService.output())));
    ProgramFolder folder;
    QVERIFY2(folder.make(host, demoService.baseUrl()), "the client program is not built");
    FakeNotificationServer notifications;
    QVERIFY2(notifications.isRegistered(), "needs a private session bus: run under dbus-run-session");

    QProcess client;
    start(client, folder.program());
    QVERIFY2(client.waitForStarted(10000), qPrintable(client.errorString()));

    // The notice is presented twice; the second replaces the first.
    QTRY_VERIFY_WITH_TIMEOUT(notifications.calls().size() >= 2, 30000);
    for (const NotifyCall &call : notifications.calls()) {
        QCOMPARE(call.summary, u"Brimora-Client"_qs);
        QCOMPARE(call.body, notice);
        // The notification service reads the icon from a file that exists while the program runs.
        QVERIFY2(QFile::exists(QUrl(call.appIcon).toLocalFile()), qPrintable(call.appIcon));
    }
    QTRY_VERIFY_WITH_TIMEOUT(demoService.logLines().size() >= 2, 10000);

    // Idle between ticks, the program ends through its event loop, in order and with status 0.
    QVERIFY2(msToEnd(client, ending) >= 0, "the program did not end");
    QCOMPARE(client.exitStatus(), QProcess::NormalExit);
    QCOMPARE(client.exitCode(), 0);
    QVERIFY(!client.readAll().contains("password=demo"));

    // The start-up update, then the address query, and nothing more while the interval has not passed.
    const QStringList lines = demoService.logLines();
    QCOMPARE(lines.size(), 2);
    QVERIFY2(lines.at(0).contains(u"GET /update.php?user=demo&password=***&host="_qs + host + u" -> "_qs),
             qPrintable(lines.at(0)));
    QVERIFY2(lines.at(1).contains(u"GET /ip.php -> 127.0.0.1"_qs), qPrintable(lines.at(1)));

    // A start that only reads leaves the file as it was and the folder without leftovers.
    QCOMPARE(folder.settingsNow(), folder.settingsWritten());
    QCOMPARE(folder.entries(), (QStringList{u"Brimora"_qs, u"Brimora.rcc"_qs, u"Settings.cfg"_qs}));
}

void TestEndToEnd::signalWhileRequestWaits_data() {
    QTest::addColumn<QString>("waitsOn");
    QTest::newRow("start-up update") << u"/update.php"_qs;
    QTest::newRow("its address query") << u"/ip.php"_qs;
}

void TestEndToEnd::signalWhileRequestWaits() {
    QFETCH(QString, waitsOn);
    FakeService service;
    QVERIFY(service.listen());
    service.setReply(u"/update.php"_qs, "OK\n");
    service.setReply(u"/ip.php"_qs, "203.0.113.7\n");
    service.setBehaviour(waitsOn, FakeService::Behaviour::Hang);
    ProgramFolder folder;
    QVERIFY2(folder.make(u"home.demo.example"_qs, service.baseUrl()), "the client program is not built");
    FakeNotificationServer notifications;
    QVERIFY(notifications.isRegistered());

    QProcess client;
    start(client, folder.program());
    QVERIFY2(client.waitForStarted(10000), qPrintable(client.errorString()));
    QTRY_VERIFY_WITH_TIMEOUT(service.requestPaths().contains(waitsOn), 30000);

    // The waiting request is cut short: the program ends at once, with status 0 and no notice.
    QVERIFY2(msToEnd(client, SIGTERM) >= 0, "the program did not end");
    endedWithoutTrace(client, notifications, folder);
}

void TestEndToEnd::signalWhileLookupHangs_data() {
    QTest::addColumn<int>("ending");
    QTest::newRow("SIGTERM") << SIGTERM;
    QTest::newRow("SIGINT") << SIGINT;
    QTest::newRow("SIGHUP") << SIGHUP;
}

// The name lookup of the start-up update never ends: the program still ends at once, and nothing follows.
void TestEndToEnd::signalWhileLookupHangs() {
    QFETCH(int, ending);
    ProgramFolder folder;
    QVERIFY2(folder.make(u"home.demo.example"_qs, u"https://dienst.hang.test"_qs), "the client program is not built");
    FakeNotificationServer notifications;
    QVERIFY(notifications.isRegistered());

    QProcess client;
    start(client, folder.program(), true);
    QVERIFY2(client.waitForStarted(10000), qPrintable(client.errorString()));
    // Long enough for the start-up update to be waiting in its lookup.
    QTest::qWait(1500);
    QCOMPARE(client.state(), QProcess::Running);
    // The lookup hangs only where the stand-in resolver is loaded; without it the lookup fails at once.
    QFile maps(u"/proc/%1/maps"_qs.arg(client.processId()));
    QVERIFY(maps.open(QIODevice::ReadOnly));
    QVERIFY(maps.readAll().contains(QFileInfo(QStringLiteral(BRIMORA_HANGING_RESOLVER)).fileName().toUtf8()));

    const qint64 ms = msToEnd(client, ending);
    QVERIFY2(ms >= 0, "the program did not end");
    QVERIFY2(ms < 1000, qPrintable(QString::number(ms) + u" ms"_qs));
    endedWithoutTrace(client, notifications, folder);
}

void TestEndToEnd::busesThatNeverAnswer_data() {
    QTest::addColumn<QString>("platform");
    QTest::addColumn<bool>("sessionSilent");
    QTest::addColumn<bool>("systemSilent");
    QTest::newRow("offscreen, session bus silent") << u"offscreen"_qs << true << false;
    QTest::newRow("offscreen, system bus silent") << u"offscreen"_qs << false << true;
    QTest::newRow("offscreen, both silent") << u"offscreen"_qs << true << true;
    QTest::newRow("X11, session bus silent") << u"xcb"_qs << true << false;
    QTest::newRow("X11, both silent") << u"xcb"_qs << true << true;
}

// A bus that accepts the connection and never answers, as a hung daemon does: the program starts, updates,
// tells the user through the other bus where that one answers, and ends at once on a signal.
void TestEndToEnd::busesThatNeverAnswer() {
    QFETCH(QString, platform);
    QFETCH(bool, sessionSilent);
    QFETCH(bool, systemSilent);
    QList<std::pair<QString, QString>> settings{{u"QT_QPA_PLATFORM"_qs, platform}};
    VirtualScreen screen;
    if (platform == u"xcb"_qs) {
        if (QStandardPaths::findExecutable(u"Xvfb"_qs).isEmpty())
            QSKIP("needs Xvfb (make deps installs it)");
        QVERIFY2(screen.start(), "Xvfb did not start");
        settings.append({u"DISPLAY"_qs, screen.display()});
    }
    SilentBus silent;
    QVERIFY(silent.listen());
    if (sessionSilent)
        settings.append({u"DBUS_SESSION_BUS_ADDRESS"_qs, QString::fromUtf8(silent.address())});
    if (systemSilent)
        settings.append({u"DBUS_SYSTEM_BUS_ADDRESS"_qs, QString::fromUtf8(silent.address())});

    FakeService service;
    QVERIFY(service.listen());
    service.setReply(u"/update.php"_qs, "OK\n");
    service.setReply(u"/ip.php"_qs, "203.0.113.7\n");
    ProgramFolder folder;
    QVERIFY2(folder.make(u"home.demo.example"_qs, service.baseUrl()), "the client program is not built");
    FakeNotificationServer notifications;
    QVERIFY(notifications.isRegistered());

    QProcess client;
    start(client, folder.program(), false, settings);
    QVERIFY2(client.waitForStarted(10000), qPrintable(client.errorString()));
    const auto showOutput = outputOnFailure(client);
    QTRY_VERIFY_WITH_TIMEOUT(service.requestPaths().contains(u"/ip.php"_qs), 30000);
    QCOMPARE(service.requestPaths(), (QStringList{u"/update.php"_qs, u"/ip.php"_qs}));
    QTRY_VERIFY_WITH_TIMEOUT(silent.connectionsTaken() == int(sessionSilent) + int(systemSilent), 10000);
    if (!sessionSilent)
        QTRY_VERIFY_WITH_TIMEOUT(notifications.calls().size() >= 2, 10000);

    const qint64 ms = msToEnd(client, SIGTERM);
    QVERIFY2(ms >= 0, "the program did not end");
    QVERIFY2(ms < 1000, qPrintable(QString::number(ms) + u" ms"_qs));
    QCOMPARE(client.exitStatus(), QProcess::NormalExit);
    QCOMPARE(client.exitCode(), 0);
    if (sessionSilent)
        QCOMPARE(notifications.calls().size(), 0);
    const QByteArray output = client.readAll();
    QVERIFY2(!output.contains("D-Bus") && !output.contains("dbus"), output.constData());
}

// libcurl is loaded by the first request: one that cannot be used fails that request, as a transport
// failure in the user's words, and the program goes on and ends as usual.
void TestEndToEnd::transportLibraryUnusable() {
    FakeService service;
    QVERIFY(service.listen());
    service.setReply(u"/update.php"_qs, "OK\n");
    ProgramFolder folder;
    QVERIFY2(folder.make(u"home.demo.example"_qs, service.baseUrl()), "the client program is not built");
    FakeNotificationServer notifications;
    QTemporaryDir state;
    QVERIFY(state.isValid());

    QProcess client;
    start(client, folder.program(), false,
          {{u"LD_LIBRARY_PATH"_qs, QStringLiteral(BRIMORA_STAND_IN_CURL_DIR)}, {u"XDG_STATE_HOME"_qs, state.path()}});
    QVERIFY2(client.waitForStarted(10000), qPrintable(client.errorString()));
    const auto showOutput = outputOnFailure(client);
    QFile history(state.filePath(u"brimora-client/history"_qs));
    const auto recorded = [&history] {
        history.close();
        return history.open(QIODevice::ReadOnly) ? QString::fromUtf8(history.readAll()) : QString();
    };
    QTRY_VERIFY_WITH_TIMEOUT(!recorded().isEmpty(), 30000);
    const QString failure = recorded();
    QVERIFY2(failure.contains(u"/update.php: Die Bibliothek für die Verbindung zum Dienst (libcurl) lässt sich "
                              u"nicht laden: curl_global_init fehlt"_qs),
             qPrintable(failure));
    QCOMPARE(client.state(), QProcess::Running);
    QCOMPARE(service.requestPaths(), QStringList());

    QVERIFY2(msToEnd(client, SIGTERM) >= 0, "the program did not end");
    QCOMPARE(client.exitStatus(), QProcess::NormalExit);
    QCOMPARE(client.exitCode(), 0);
}

// The setup window's pictures come from Brimora.rcc beside the program itself, also when it is started
// through a link from another folder, as the Debian package's launcher does; a start with a saved setup
// never reads the file. Without it the windows show without those pictures, and the program says so once
// and runs on.
void TestEndToEnd::picturesBesideTheProgram_data() {
    QTest::addColumn<bool>("firstRun"); // the setup window shows, with its logo and padlocks
    QTest::addColumn<bool>("throughLink");
    QTest::addColumn<bool>("present");
    QTest::newRow("first run") << true << false << true;
    QTest::newRow("first run, through a link from another folder") << true << true << true;
    QTest::newRow("first run, the file missing") << true << false << false;
    QTest::newRow("saved setup") << false << false << true;
}

void TestEndToEnd::picturesBesideTheProgram() {
    QFETCH(bool, firstRun);
    QFETCH(bool, throughLink);
    QFETCH(bool, present);
    FakeService service;
    QVERIFY(service.listen());
    service.setReply(u"/update.php"_qs, "OK\n");
    service.setReply(u"/ip.php"_qs, "203.0.113.7\n");
    ProgramFolder folder;
    QVERIFY2(firstRun ? folder.makeFirstRun(service.baseUrl())
                      : folder.make(u"home.demo.example"_qs, service.baseUrl()),
             "the client program is not built");
    if (!present)
        QVERIFY(folder.removePictures());
    QTemporaryDir linkFolder;
    const QString link = linkFolder.filePath(u"Brimora"_qs);
    if (throughLink)
        QVERIFY(QFile::link(folder.program(), link));
    FakeNotificationServer notifications;

    const QString pictures = QFileInfo(folder.program()).canonicalPath() + u"/Brimora.rcc"_qs;
    // The program reads the file into memory: watched from before the start, any read of it shows.
    const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    QVERIFY(watch >= 0);
    const auto closeWatch = qScopeGuard([watch] { ::close(watch); });
    QVERIFY(!present || ::inotify_add_watch(watch, QFile::encodeName(pictures).constData(), IN_ACCESS) >= 0);
    bool read = false;
    const auto picturesRead = [watch, &read] {
        char events[4096];
        read = read || ::read(watch, events, sizeof events) > 0;
        return read;
    };

    QProcess client;
    start(client, throughLink ? link : folder.program());
    QVERIFY2(client.waitForStarted(10000), qPrintable(client.errorString()));
    QString output;
    const auto said = [&client, &output] {
        output += QString::fromLocal8Bit(client.readAll());
        return output.count(u"Die Bilder der Fenster fehlen"_qs);
    };
    if (!firstRun) {
        // Started up: the address shown after the update.
        QTRY_VERIFY_WITH_TIMEOUT(service.requestPaths().contains(u"/ip.php"_qs), 20000);
        QTest::qWait(500);
        QVERIFY(!picturesRead());
    } else if (present) {
        QTRY_VERIFY_WITH_TIMEOUT(picturesRead(), 20000);
    } else {
        QTRY_COMPARE_WITH_TIMEOUT(said(), 1, 20000);
        QVERIFY2(output.contains(u"Die Bilder der Fenster fehlen: „"_qs + pictures +
                                 u"“ fehlt. Die Fenster zeigen sich ohne sie. Bitte installieren Sie Brimora-Client "
                                 u"erneut.\n"_qs),
                 qPrintable(output));
    }
    QCOMPARE(client.state(), QProcess::Running);
    QVERIFY2(msToEnd(client, SIGTERM) >= 0, "the program did not end");
    QCOMPARE(client.exitCode(), 0);
    QCOMPARE(said(), present ? 0 : 1);
}

// Real key presses on a real display (xdotool through XTest), as a user without a mouse makes the first
// run: the user name has the focus, Tab goes on, Return logs in, the arrow keys pick the host, Return in
// the interval saves. (The menu's keys are the main window's tests'; here it minimises itself after the
// save, as it should, and a display without a window manager gives it no focus back.)
void TestEndToEnd::keyboardOnlyFirstRun() {
    const QString xdotool = QStandardPaths::findExecutable(u"xdotool"_qs);
    if (xdotool.isEmpty() || QStandardPaths::findExecutable(u"Xvfb"_qs).isEmpty())
        QSKIP("needs Xvfb and xdotool (make deps installs them)");
    VirtualScreen screen;
    QVERIFY2(screen.start(), "Xvfb did not start");
    FakeService service;
    QVERIFY(service.listen());
    service.setReply(u"/userhosts.php"_qs, "Hosts<br>-----<br>alpha.example<br>beta.example");
    service.setReply(u"/update.php"_qs, "OK\n");
    service.setReply(u"/ip.php"_qs, "203.0.113.7\n");
    ProgramFolder folder;
    QVERIFY2(folder.makeFirstRun(service.baseUrl()), "the client program is not built");
    FakeNotificationServer notifications;

    QProcess client;
    start(client, folder.program(), false, {{u"QT_QPA_PLATFORM"_qs, u"xcb"_qs}, {u"DISPLAY"_qs, screen.display()}});
    QVERIFY2(client.waitForStarted(10000), qPrintable(client.errorString()));
    const auto showOutput = outputOnFailure(client);
    const auto keys = [&](const QStringList &arguments) {
        QProcess tool;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(u"DISPLAY"_qs, screen.display());
        tool.setProcessEnvironment(environment);
        tool.start(xdotool, arguments);
        return tool.waitForFinished(10000) && tool.exitCode() == 0;
    };
    // The setup window is up once its title can be found.
    QTRY_VERIFY_WITH_TIMEOUT(keys({u"search"_qs, u"--name"_qs, u"Brimora-Client-Setup"_qs}), 20000);
    QTest::qWait(300);
    QVERIFY(keys({u"type"_qs, u"--delay"_qs, u"20"_qs, u"anna"_qs}));
    QVERIFY(keys({u"key"_qs, u"Tab"_qs}));
    QVERIFY(keys({u"type"_qs, u"--delay"_qs, u"20"_qs, u"geheim"_qs}));
    QVERIFY(keys({u"key"_qs, u"Return"_qs}));
    QTRY_VERIFY_WITH_TIMEOUT(service.requestPaths().contains(u"/userhosts.php"_qs), 10000);
    QTest::qWait(300);
    // After the login the host list has the focus; Down twice picks the second host, Tab goes to the interval.
    QVERIFY(keys({u"key"_qs, u"--delay"_qs, u"50"_qs, u"Down"_qs, u"Down"_qs, u"Tab"_qs, u"Return"_qs}));
    QTRY_VERIFY_WITH_TIMEOUT(service.requestPaths().contains(u"/update.php"_qs), 10000);
    QTRY_VERIFY(folder.settingsNow().contains("Hostname=beta.example"));
    QVERIFY(folder.settingsNow().contains("Benutzername=anna"));
    QVERIFY2(msToEnd(client, SIGTERM) >= 0, "the program did not end");
    QCOMPARE(client.exitCode(), 0);
}

QTEST_GUILESS_MAIN(TestEndToEnd)
#include "tst_endtoend.moc"
