#include "ClientProgram.h"
#include "FakeService.h"
#include "FakeStatusNotifierWatcher.h"
#include "StatusIcon.h"
#include "StatusItem.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QSemaphore>
#include <QStandardPaths>
#include <QThread>
#include <QtTest>

using namespace brimora;
using State = UpdateStatus::State;

namespace {

struct MenuEntry {
    int id = 0;
    QString label;
};

// The entries of the item's menu, as com.canonical.dbusmenu lays them out; separators left out.
QList<MenuEntry> menuOf(const QString &item) {
    const QDBusMessage reply =
        callItem(item, u"/MenuBar"_qs, u"com.canonical.dbusmenu"_qs, u"GetLayout"_qs, {0, -1, QStringList()});
    QList<MenuEntry> entries;
    if (reply.arguments().size() < 2)
        return entries;
    const QDBusArgument root = reply.arguments().at(1).value<QDBusArgument>();
    int id = 0;
    QVariantMap properties;
    root.beginStructure();
    root >> id >> properties;
    root.beginArray();
    while (!root.atEnd()) {
        QDBusVariant child;
        root >> child;
        const QDBusArgument node = child.variant().value<QDBusArgument>();
        QVariantMap childProperties;
        MenuEntry entry;
        node.beginStructure();
        node >> entry.id >> childProperties;
        node.endStructure();
        if (childProperties.value(u"type"_qs).toString() == u"separator"_qs)
            continue;
        entry.label = childProperties.value(u"label"_qs).toString().remove(u'_');
        entries << entry;
    }
    root.endArray();
    root.endStructure();
    return entries;
}

bool choose(const QString &item, const QString &label) {
    for (const MenuEntry &entry : menuOf(item)) {
        if (entry.label == label) {
            return callItem(item, u"/MenuBar"_qs, u"com.canonical.dbusmenu"_qs, u"Event"_qs,
                            {entry.id, u"clicked"_qs, QVariant::fromValue(QDBusVariant(0)), 0u})
                       .type() == QDBusMessage::ReplyMessage;
        }
    }
    return false;
}

// The client with a saved setup for a service of its own, on an X display of its own.
struct ClientOnScreen {
    bool start() {
        if (!screen.start() || !service.listen())
            return false;
        service.setReply(u"/update.php"_qs, "OK\n");
        service.setReply(u"/ip.php"_qs, "203.0.113.7\n");
        if (!folder.make(u"home.demo.example"_qs, service.baseUrl()))
            return false;
        ::start(client, folder.program(), false,
                {{u"QT_QPA_PLATFORM"_qs, u"xcb"_qs}, {u"DISPLAY"_qs, screen.display()}});
        return client.waitForStarted(10000);
    }
    // SIGTERM ends it, with status 0; how long that took in ms, or -1.
    qint64 end() {
        const qint64 ms = msToEnd(client, SIGTERM);
        return ms >= 0 && client.exitStatus() == QProcess::NormalExit && client.exitCode() == 0 ? ms : -1;
    }

    VirtualScreen screen;
    FakeService service;
    ProgramFolder folder;
    QProcess client;
};

// Counts a D-Bus signal.
class SignalCounter : public QObject {
    Q_OBJECT
public:
    int count = 0;
public Q_SLOTS:
    void seen() { ++count; }
};

} // namespace

// The real client on an X display of the test's own, with a tray that speaks StatusNotifierItem faked on the
// private session bus.
class TestTrayIcon : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init();
    void itemFollowsTheCycle();
    void noTrayNoItem();
    void frozenTrayLeftAlone();
    void trayComesLater_data();
    void trayComesLater();
};

void TestTrayIcon::init() {
    for (const QString &tool : {u"Xvfb"_qs, u"xdotool"_qs, u"xwininfo"_qs}) {
        if (QStandardPaths::findExecutable(tool).isEmpty())
            QSKIP("needs Xvfb, xdotool and xwininfo (make deps installs them)");
    }
}

void TestTrayIcon::itemFollowsTheCycle() {
    FakeStatusNotifierWatcher watcher;
    QVERIFY2(watcher.isRegistered(), "needs a private session bus: run under dbus-run-session");
    ClientOnScreen run;
    QVERIFY(run.start());
    const auto showOutput = outputOnFailure(run.client);

    QTRY_COMPARE_WITH_TIMEOUT(watcher.registeredItems().size(), 1, 20000);
    const QString item = watcher.registeredItems().constFirst();

    // Start-up with a saved setup: up to date.
    QTRY_VERIFY_WITH_TIMEOUT(toolTipOf(item).contains(u"auf dem neuesten Stand"_qs), 10000);
    const QString upToDate = toolTipOf(item);
    for (const QString &line : {u"Hostname: home.demo.example"_qs, u"IP-Adresse: 203.0.113.7"_qs,
                                u"Ergebnis: IP-Update erfolgreich"_qs, u"Letztes Update: "_qs})
        QVERIFY2(upToDate.contains(line), qPrintable(upToDate));
    QVERIFY(!upToDate.contains(u"noch keine"_qs));
    QVERIFY(iconDistance(item, State::UpToDate) < 1.0);

    // The menu holds the main window's entries, and its "Update erzwingen" asks what the main menu's does.
    QStringList labels;
    for (const MenuEntry &entry : menuOf(item))
        labels << entry.label;
    QCOMPARE(labels, (QStringList{u"Update erzwingen"_qs, u"Einstellungen"_qs, u"Info"_qs, u"Verlauf"_qs,
                                  u"Beim Anmelden starten"_qs, u"Beenden"_qs}));
    QVERIFY(run.screen.xdotool({u"search"_qs, u"--name"_qs, u"^Brimora-Client$"_qs, u"windowfocus"_qs, u"--sync"_qs}));
    // Quick requests leave the icon as it is: no blink to "waiting" and back.
    SignalCounter newIcons;
    QVERIFY(
        QDBusConnection::sessionBus().connect(item, ItemPath, ItemInterface, u"NewIcon"_qs, &newIcons, SLOT(seen())));
    run.service.clearRequests();
    QVERIFY(run.screen.xdotool({u"key"_qs, u"F5"_qs}));
    QTRY_COMPARE_WITH_TIMEOUT(run.service.requestPaths().size(), 3, 10000);
    const QStringList fromMainMenu = run.service.requestPaths();
    QTest::qWait(300);
    run.service.clearRequests();
    QVERIFY(choose(item, u"Update erzwingen"_qs));
    QTRY_COMPARE_WITH_TIMEOUT(run.service.requestPaths().size(), fromMainMenu.size(), 10000);
    QTest::qWait(300);
    QCOMPARE(run.service.requestPaths(), fromMainMenu);
    QCOMPARE(newIcons.count, 0);

    // "Verlauf" opens its window over the main window; activating the item brings the main window to the front.
    QVERIFY(choose(item, u"Verlauf"_qs));
    const std::optional<QByteArray> history =
        run.screen.xdotool({u"search"_qs, u"--sync"_qs, u"--name"_qs, u"^Verlauf – Brimora-Client$"_qs});
    QVERIFY(history);
    const std::optional<QByteArray> mainWindow =
        run.screen.xdotool({u"search"_qs, u"--name"_qs, u"^Brimora-Client$"_qs});
    QVERIFY(mainWindow);
    QTRY_VERIFY(run.screen.above(*history, *mainWindow));
    QVERIFY(callItem(item, ItemPath, ItemInterface, u"Activate"_qs, {0, 0}).type() == QDBusMessage::ReplyMessage);
    QTRY_VERIFY(run.screen.above(*mainWindow, *history));

    // A failing service: the icon and the tooltip say so, with the reason the error box gives.
    run.service.setReply(u"/update.php"_qs, "kaputt", 500);
    QVERIFY(choose(item, u"Update erzwingen"_qs));
    QTRY_VERIFY_WITH_TIMEOUT(toolTipOf(item).contains(u"Fehler"_qs), 10000);
    QVERIFY2(toolTipOf(item).contains(u"Grund: "_qs), qPrintable(toolTipOf(item)));
    QVERIFY(iconDistance(item, State::Failed) < 1.0);

    // A request that waits: the icon says the service is being asked.
    run.service.setBehaviour(u"/ip.php"_qs, FakeService::Behaviour::Hang);
    QVERIFY(choose(item, u"Update erzwingen"_qs));
    QTRY_VERIFY_WITH_TIMEOUT(toolTipOf(item).contains(u"wartet auf den Dienst"_qs), 10000);
    QVERIFY(iconDistance(item, State::Waiting) < 1.0);

    QVERIFY2(run.end() >= 0, "the program did not end with status 0");
}

// No tray on the desktop: the client runs as before, registers nothing and says nothing about it.
void TestTrayIcon::noTrayNoItem() {
    ClientOnScreen run;
    QVERIFY(run.start());
    const auto showOutput = outputOnFailure(run.client);
    QTRY_VERIFY_WITH_TIMEOUT(run.service.requestPaths().contains(u"/update.php"_qs), 20000);
    QTest::qWait(1000);
    const QStringList names = QDBusConnection::sessionBus().interface()->registeredServiceNames().value();
    for (const QString &name : names)
        QVERIFY2(!name.startsWith(u"org.kde.StatusNotifierItem"_qs), qPrintable(name));
    QVERIFY2(run.end() >= 0, "the program did not end with status 0");
    QCOMPARE(run.client.readAll(), QByteArray());
}

// A tray whose watcher holds the name and never answers: the toolkit's own calls to it would block for
// 25 s each, so the client shows no icon and goes on as without a tray.
void TestTrayIcon::frozenTrayLeftAlone() {
    FakeStatusNotifierWatcher watcher;
    QVERIFY(watcher.isRegistered());
    QThread frozen;
    watcher.moveToThread(&frozen);
    frozen.start();
    QSemaphore thaw;
    QMetaObject::invokeMethod(
        &watcher, [&thaw] { thaw.acquire(); }, Qt::QueuedConnection);
    const auto unfreeze = qScopeGuard([&] {
        thaw.release();
        // Back home before it goes: the bus connection's bookkeeping runs in the object's thread.
        QThread *home = QThread::currentThread();
        QMetaObject::invokeMethod(
            &watcher, [&watcher, home] { watcher.moveToThread(home); }, Qt::BlockingQueuedConnection);
        frozen.quit();
        frozen.wait();
    });
    ClientOnScreen run;
    QVERIFY(run.start());
    const auto showOutput = outputOnFailure(run.client);
    QTRY_VERIFY_WITH_TIMEOUT(run.service.requestPaths().contains(u"/ip.php"_qs), 20000);
    // Past the client's wait for the watcher, and with a forced update to show it still takes input.
    QTest::qWait(2500);
    run.service.clearRequests();
    QVERIFY(run.screen.xdotool({u"search"_qs, u"--name"_qs, u"^Brimora-Client$"_qs, u"windowfocus"_qs, u"--sync"_qs}));
    QVERIFY(run.screen.xdotool({u"key"_qs, u"F5"_qs}));
    QTRY_VERIFY_WITH_TIMEOUT(run.service.requestPaths().contains(u"/update.php"_qs), 5000);
    const qint64 ending = run.end();
    QVERIFY2(ending >= 0 && ending < 2000, qPrintable(QString::number(ending) + u" ms"_qs));
    QCOMPARE(run.client.readAll(), QByteArray());
}

// The panel starts after the client, as at a login with autostart: the icon comes once the tray is there.
void TestTrayIcon::trayComesLater_data() {
    QTest::addColumn<bool>("watcherFirst");
    QTest::newRow("watcher without a host, then the host") << true;
    QTest::newRow("no watcher, then watcher and host") << false;
}

void TestTrayIcon::trayComesLater() {
    QFETCH(bool, watcherFirst);
    std::optional<FakeStatusNotifierWatcher> watcher;
    if (watcherFirst)
        watcher.emplace(false);
    ClientOnScreen run;
    QVERIFY(run.start());
    const auto showOutput = outputOnFailure(run.client);
    QTRY_VERIFY_WITH_TIMEOUT(run.service.requestPaths().contains(u"/ip.php"_qs), 20000);
    QTest::qWait(1000);
    if (watcher) {
        QVERIFY(watcher->registeredItems().isEmpty());
        watcher->registerHost();
    } else {
        watcher.emplace(true);
        QVERIFY(watcher->isRegistered());
    }
    QTRY_COMPARE_WITH_TIMEOUT(watcher->registeredItems().size(), 1, 10000);
    QTRY_VERIFY_WITH_TIMEOUT(toolTipOf(watcher->registeredItems().constFirst()).contains(u"auf dem neuesten Stand"_qs),
                             10000);
    QVERIFY2(run.end() >= 0, "the program did not end with status 0");
}

QTEST_MAIN(TestTrayIcon)
#include "tst_trayicon.moc"
