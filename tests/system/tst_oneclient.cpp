#include "ClientProgram.h"
#include "FakeService.h"
#include "SingleInstance.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusReply>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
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

} // namespace

// The real client program started twice for the same settings file, and beside one for another file.
class TestOneClient : public QObject {
    Q_OBJECT

private slots:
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
        QList<std::pair<QString, QString>> settings;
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

        // A second start of the same folder ends at once (a generous bound), quietly, and asks the service nothing.
        QProcess second;
        QElapsedTimer clock;
        clock.start();
        start(second, one.folder.program(), false, settings);
        QVERIFY2(second.waitForStarted(10000), qPrintable(second.errorString()));
        const auto secondOutput = outputOnFailure(second);
        QVERIFY2(second.waitForFinished(10000), "the second start did not end");
        QVERIFY2(clock.elapsed() < 3000, qPrintable(QString::number(clock.elapsed()) + u" ms"_qs));
        QCOMPARE(second.exitStatus(), QProcess::NormalExit);
        QCOMPARE(second.exitCode(), 0);
        QCOMPARE(second.readAll(), QByteArray());
        QTest::qWait(200); // a request it sent before it ended would be in by now
        QVERIFY(startedUp(one.service));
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
