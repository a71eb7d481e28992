#include "ClientProgram.h"
#include "FakeService.h"
#include "SilentBus.h"
#include "SingleInstance.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusContext>
#include <QDBusMessage>
#include <QDBusReply>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>

using namespace brimora;

namespace {

// A client program in a folder of its own, with a saved setup for a service of its own.
struct Client {
    bool make() {
        if (!service.listen())
            return false;
        service.setReply(u"/update.php"_qs, "OK\n");
        service.setReply(u"/ip.php"_qs, "203.0.113.7\n");
        return folder.make(u"home.demo.example"_qs, service.baseUrl());
    }
    QString settingsPath() const { return QFileInfo(folder.program()).dir().filePath(u"Settings.cfg"_qs); }

    FakeService service;
    ProgramFolder folder;
};

bool startedUp(const FakeService &service) {
    return service.requestPaths() == QStringList{u"/update.php"_qs, u"/ip.php"_qs};
}

// A program on the client's bus name that never answers Activate.
class FrozenApplication : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Application")
public:
    int calls = 0;

public slots:
    Q_SCRIPTABLE void Activate(const QVariantMap &) {
        ++calls;
        setDelayedReply(true);
    }
};

using Settings = QList<std::pair<QString, QString>>;

// A later start of the running client's folder steps back and asks the service nothing. When the running
// client answered, it ends at once (a generous bound) and quietly; else its box stays until it is closed,
// here by SIGTERM, and it ends with 1.
void stepsBack(const Client &running, const Settings &settings, bool answered) {
    QProcess second;
    QElapsedTimer clock;
    clock.start();
    start(second, running.folder.program(), false, settings);
    QVERIFY2(second.waitForStarted(10000), qPrintable(second.errorString()));
    const auto secondOutput = outputOnFailure(second);
    if (answered) {
        QVERIFY2(second.waitForFinished(10000), "the second start did not end");
        QVERIFY2(clock.elapsed() < 3000, qPrintable(QString::number(clock.elapsed()) + u" ms"_qs));
        QCOMPARE(second.exitCode(), 0);
    } else {
        // The bound to reach the running client is 3 s; the box stays after it.
        QVERIFY2(!second.waitForFinished(4000), "the second start ended without its box");
        QVERIFY2(msToEnd(second, SIGTERM) >= 0, "the second start did not end");
        QCOMPARE(second.exitCode(), 1);
    }
    QCOMPARE(second.exitStatus(), QProcess::NormalExit);
    // The offscreen platform's own remark on the box aside, nothing is written.
    QByteArray output = second.readAll();
    output.replace("This plugin does not support propagateSizeHints()\n", "");
    QCOMPARE(output, QByteArray());
    QTest::qWait(200); // a request it sent before it ended would be in by now
    QVERIFY(startedUp(running.service));
}

// The private bus's address, which stands in for both buses.
QByteArray privateBus() {
    return qgetenv("DBUS_SESSION_BUS_ADDRESS");
}

} // namespace

Q_DECLARE_METATYPE(SilentBus::Relay)

// The real client program started twice for the same settings file, and beside one for another file.
class TestOneClient : public QObject {
    Q_OBJECT

private slots:
    // Whatever a bus does after it accepted the connection, the start-up update goes out at once and SIGTERM
    // ends the program at once: nothing of the program waits on a bus.
    void startsWhateverTheBusesDo_data() {
        QTest::addColumn<bool>("session");
        QTest::addColumn<SilentBus::Relay>("relay");
        // How long the program runs before the signal: a slow bus's connection is under way by then.
        QTest::addColumn<int>("runMs");
        const SilentBus::Relay helloOnly{1, -1, {}};
        const SilentBus::Relay trialOnly{-1, 1, {}};
        const SilentBus::Relay slow{-1, -1, std::chrono::seconds(1)};
        QTest::newRow("session bus answers Hello only") << true << helloOnly << 300;
        QTest::newRow("system bus answers Hello only") << false << helloOnly << 300;
        QTest::newRow("session bus stalls after the trial") << true << trialOnly << 300;
        QTest::newRow("system bus stalls after the trial") << false << trialOnly << 300;
        QTest::newRow("session bus replies after 1 s") << true << slow << 5000;
        QTest::newRow("system bus replies after 1 s") << false << slow << 5000;
    }
    void startsWhateverTheBusesDo() {
        QFETCH(bool, session);
        QFETCH(SilentBus::Relay, relay);
        QFETCH(int, runMs);
        SilentBus bus;
        QVERIFY(bus.listen());
        bus.relayTo(SilentBus::socketPathOf(privateBus()), relay);
        Client one;
        QVERIFY2(one.make(), "the client program is not built");
        QProcess client;
        QElapsedTimer clock;
        clock.start();
        start(client, one.folder.program(), false,
              {{session ? u"DBUS_SESSION_BUS_ADDRESS"_qs : u"DBUS_SYSTEM_BUS_ADDRESS"_qs,
                QString::fromUtf8(bus.address())}});
        QVERIFY2(client.waitForStarted(10000), qPrintable(client.errorString()));
        const auto output = outputOnFailure(client);
        // Generous bounds: they show that nothing hangs, the bench measures.
        QTRY_VERIFY_WITH_TIMEOUT(startedUp(one.service), 10000);
        QVERIFY2(clock.elapsed() < 3000, qPrintable(QString::number(clock.elapsed()) + u" ms to the update"_qs));
        QTest::qWait(runMs);
        const qint64 ended = msToEnd(client, SIGTERM);
        QVERIFY2(ended >= 0, "the program did not end");
        QVERIFY2(ended < 1000, qPrintable(QString::number(ended) + u" ms to end"_qs));
        QCOMPARE(client.exitStatus(), QProcess::NormalExit);
        QCOMPARE(client.exitCode(), 0);
    }

    void secondStartHandsOver_data() {
        QTest::addColumn<bool>("busHidden");
        QTest::newRow("session bus") << false;
        QTest::newRow("no session bus: the lock file") << true;
    }
    void secondStartHandsOver() {
        QFETCH(bool, busHidden);
        QVERIFY2(QDBusConnection::sessionBus().isConnected(),
                 "needs a private session bus: run under dbus-run-session");
        QTemporaryDir nowhere;
        Settings settings;
        if (busHidden)
            settings.append({u"DBUS_SESSION_BUS_ADDRESS"_qs, u"unix:path="_qs + nowhere.filePath(u"bus"_qs)});

        Client one;
        QVERIFY2(one.make(), "the client program is not built");
        QProcess first;
        start(first, one.folder.program(), false, settings);
        QVERIFY2(first.waitForStarted(10000), qPrintable(first.errorString()));
        const auto firstOutput = outputOnFailure(first);
        QTRY_VERIFY_WITH_TIMEOUT(startedUp(one.service), 30000);

        const QString name = SingleInstance::busNameFor(one.settingsPath());
        QDBusConnectionInterface *bus = QDBusConnection::sessionBus().interface();
        QCOMPARE(bus->isServiceRegistered(name).value(), !busHidden);
        if (!busHidden) {
            // What a second start calls: the running client answers it.
            const QDBusMessage activate =
                QDBusMessage::createMethodCall(name, u'/' + QString(name).replace(u'.', u'/'),
                                               u"org.freedesktop.Application"_qs, u"Activate"_qs)
                << QVariantMap();
            const QDBusReply<void> reply = QDBusConnection::sessionBus().call(activate, QDBus::Block, 5000);
            QVERIFY2(reply.isValid(), qPrintable(reply.error().message()));
        }

        stepsBack(one, settings, !busHidden);
        if (QTest::currentTestFailed())
            return;
        QCOMPARE(first.state(), QProcess::Running);

        // A client of another folder runs beside the first.
        Client two;
        QVERIFY(two.make());
        QProcess other;
        start(other, two.folder.program(), false, settings);
        QVERIFY2(other.waitForStarted(10000), qPrintable(other.errorString()));
        const auto otherOutput = outputOnFailure(other);
        QTRY_VERIFY_WITH_TIMEOUT(startedUp(two.service), 30000);
        QVERIFY(startedUp(one.service));

        for (QProcess *client : {&first, &other}) {
            QVERIFY2(msToEnd(*client, SIGTERM) >= 0, "the program did not end");
            QCOMPARE(client->exitStatus(), QProcess::NormalExit);
            QCOMPARE(client->exitCode(), 0);
        }
    }

    // A program that holds the client's bus name and never answers keeps nobody from running: the lock file
    // decides. The client says once that it cannot be raised.
    void squatterOnTheName() {
        Client one;
        QVERIFY2(one.make(), "the client program is not built");
        const QString name = SingleInstance::busNameFor(one.settingsPath());
        const QString connectionName = u"squatter"_qs;
        QDBusConnection squatter = QDBusConnection::connectToBus(QString::fromUtf8(privateBus()), connectionName);
        const auto disconnect = qScopeGuard([&] { QDBusConnection::disconnectFromBus(connectionName); });
        FrozenApplication frozen;
        QVERIFY(squatter.registerObject(u'/' + QString(name).replace(u'.', u'/'), &frozen,
                                        QDBusConnection::ExportScriptableSlots));
        QVERIFY(squatter.registerService(name));

        QProcess client;
        start(client, one.folder.program());
        QVERIFY2(client.waitForStarted(10000), qPrintable(client.errorString()));
        const auto output = outputOnFailure(client);
        QTRY_VERIFY_WITH_TIMEOUT(startedUp(one.service), 10000);
        QCOMPARE(frozen.calls, 0);
        QTest::qWait(300);
        QVERIFY2(msToEnd(client, SIGTERM) >= 0, "the program did not end");
        QCOMPARE(client.exitCode(), 0);
        const QList<QByteArray> lines = client.readAll().split('\n');
        QCOMPARE(lines.count(QByteArray("Der Busname dieses Clients gehört einem anderen Programm: ein weiterer Start "
                                        "kann sein Fenster nicht nach vorn holen. Der Client läuft trotzdem.")),
                 1);
    }

    // A client on the session bus and one without for the same file: the first one runs, the other steps back
    // with its box, whichever came first.
    void withAndWithoutBusOneRuns_data() {
        QTest::addColumn<bool>("firstOnBus");
        QTest::newRow("first on the bus") << true;
        QTest::newRow("first without a bus") << false;
    }
    void withAndWithoutBusOneRuns() {
        QFETCH(bool, firstOnBus);
        QTemporaryDir nowhere;
        const Settings withoutBus{{u"DBUS_SESSION_BUS_ADDRESS"_qs, u"unix:path="_qs + nowhere.filePath(u"bus"_qs)}};
        Client one;
        QVERIFY2(one.make(), "the client program is not built");
        QProcess first;
        start(first, one.folder.program(), false, firstOnBus ? Settings() : withoutBus);
        QVERIFY2(first.waitForStarted(10000), qPrintable(first.errorString()));
        const auto firstOutput = outputOnFailure(first);
        QTRY_VERIFY_WITH_TIMEOUT(startedUp(one.service), 30000);

        stepsBack(one, firstOnBus ? withoutBus : Settings(), false);
        if (QTest::currentTestFailed())
            return;
        QCOMPARE(first.state(), QProcess::Running);
        QVERIFY2(msToEnd(first, SIGTERM) >= 0, "the program did not end");
        QCOMPARE(first.exitCode(), 0);
    }

    // On a real window system the second start brings the first one's main window to the front, here over
    // its "Verlauf" window.
    void secondStartRaisesTheWindow() {
        for (const QString &tool : {u"Xvfb"_qs, u"xdotool"_qs, u"xwininfo"_qs}) {
            if (QStandardPaths::findExecutable(tool).isEmpty())
                QSKIP("needs Xvfb, xdotool and xwininfo (make deps installs them)");
        }
        VirtualScreen screen;
        QVERIFY2(screen.start(), "Xvfb did not start");
        const QList<std::pair<QString, QString>> onScreen{{u"QT_QPA_PLATFORM"_qs, u"xcb"_qs},
                                                          {u"DISPLAY"_qs, screen.display()}};
        Client one;
        QVERIFY2(one.make(), "the client program is not built");
        QProcess first;
        start(first, one.folder.program(), false, onScreen);
        QVERIFY2(first.waitForStarted(10000), qPrintable(first.errorString()));
        const auto firstOutput = outputOnFailure(first);
        QTRY_VERIFY_WITH_TIMEOUT(startedUp(one.service), 30000);

        const std::optional<QByteArray> mainWindow =
            screen.xdotool({u"search"_qs, u"--name"_qs, u"^Brimora-Client$"_qs});
        QVERIFY(mainWindow);
        QVERIFY(screen.xdotool({u"windowfocus"_qs, u"--sync"_qs, QString::fromLatin1(*mainWindow)}));
        QVERIFY(screen.xdotool({u"key"_qs, u"ctrl+h"_qs}));
        const std::optional<QByteArray> history =
            screen.xdotool({u"search"_qs, u"--sync"_qs, u"--name"_qs, u"^Verlauf – Brimora-Client$"_qs});
        QVERIFY(history);
        QTRY_VERIFY(screen.above(*history, *mainWindow));

        QProcess second;
        start(second, one.folder.program(), false, onScreen);
        QVERIFY2(second.waitForFinished(10000), "the second start did not end");
        QCOMPARE(second.exitCode(), 0);
        QTRY_VERIFY(screen.above(*mainWindow, *history));
        QVERIFY(startedUp(one.service));

        QVERIFY2(msToEnd(first, SIGTERM) >= 0, "the program did not end");
        QCOMPARE(first.exitCode(), 0);
    }
};

QTEST_GUILESS_MAIN(TestOneClient)
#include "tst_oneclient.moc"
