#include "ClientProgram.h"
#include "FakeLogind.h"
#include "FakeNameServer.h"
#include "FakeNotificationServer.h"
#include "FakeService.h"
#include "FakeStatusNotifierWatcher.h"
#include "NameCheck.h"
#include "NameWatch.h"
#include "StatusItem.h"

#include <QStandardPaths>
#include <QtTest>

using namespace brimora;
using State = UpdateStatus::State;
using dns::RecordType;

namespace {

const QString Host = u"home.dyn.example.net"_qs;
const QString Zone = u"dyn.example.net"_qs;
const QString ZoneServer = u"ns1.dyn.example.net"_qs;
const QString OwnAddress = u"203.0.113.5"_qs;

// The real client with a saved setup for a service of its own, on an X display of its own, its tray faked on the
// private session bus, and the name servers it asks faked on loopback: the machine's resolver stands in as a
// caching one on 127.0.0.1, the zone's own server on 127.0.0.2, both on one port.
struct ClientWithZone {
    bool start() {
        if (!screen.start() || !service.listen() || !tray.isRegistered() || !resolver.listen(u"127.0.0.1"_qs) ||
            !zone.listen(u"127.0.0.2"_qs, resolver.port()))
            return false;
        service.setReply(u"/update.php"_qs, "OK\n");
        service.setReply(u"/ip.php"_qs, OwnAddress.toUtf8() + '\n');
        resolver.setRecords(Zone, RecordType::NS, {ZoneServer}, 3600);
        resolver.setRecords(ZoneServer, RecordType::A, {zone.address()}, 3600);
        zone.setZone(Zone);
        zone.setRecords(Zone, RecordType::NS, {ZoneServer}, 3600);
        zone.setRecords(ZoneServer, RecordType::A, {zone.address()}, 3600);
        if (!folder.make(Host, service.baseUrl()))
            return false;
        ::start(client, folder.program(), false,
                {{u"QT_QPA_PLATFORM"_qs, u"xcb"_qs},
                 {u"DISPLAY"_qs, screen.display()},
                 {u"BRIMORA_TEST_RESOLVER"_qs, u"127.0.0.1:"_qs + QString::number(resolver.port())}});
        return client.waitForStarted(10000);
    }
    QString item() const { return tray.registeredItems().value(0); }
    QString toolTip() const { return toolTipOf(item()); }
    qsizetype updatesSent() const { return service.requestPaths().count(u"/update.php"_qs); }
    // The zone's server was asked for the host's address directly, without recursion, by the client.
    bool zoneAskedDirectly() const {
        for (const FakeNameServer::Question &question : zone.questions()) {
            if (question.name == Host && question.type == RecordType::A && !question.recursionDesired)
                return true;
        }
        return false;
    }

    VirtualScreen screen;
    FakeService service;
    FakeStatusNotifierWatcher tray;
    FakeNameServer resolver{FakeNameServer::Role::Recursive};
    FakeNameServer zone{FakeNameServer::Role::Authoritative};
    ProgramFolder folder;
    QProcess client;
};

} // namespace

// The whole program against name servers of the test's own: what the status icon says of the host name comes
// from the zone's own server, never from a cache, and no answer of theirs makes it send an update.
class TestNameResolution : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init();
    void staleCacheConfirmedAtTheZone();
    void zoneChangedElsewhere();
    void silentZoneServer();
};

void TestNameResolution::init() {
    for (const QString &tool : {u"Xvfb"_qs, u"xdotool"_qs})
        if (QStandardPaths::findExecutable(tool).isEmpty())
            QSKIP("needs Xvfb and xdotool (make deps installs them)");
}

void TestNameResolution::staleCacheConfirmedAtTheZone() {
    ClientWithZone run;
    // The resolver's cache still holds the address of before; the zone's server has the new one.
    run.resolver.setRecords(Host, RecordType::A, {u"198.51.100.9"_qs}, 3600);
    run.zone.setRecords(Host, RecordType::A, {OwnAddress}, 60);
    QVERIFY(run.start());
    const auto showOutput = outputOnFailure(run.client);

    QTRY_VERIFY_WITH_TIMEOUT(!run.item().isEmpty(), 20000);
    QTRY_VERIFY2_WITH_TIMEOUT(run.toolTip().contains(u"Namensauflösung: bestätigt, 203.0.113.5"_qs),
                              qPrintable(run.toolTip()), 20000);
    QVERIFY2(run.toolTip().contains(u"auf dem neuesten Stand"_qs), qPrintable(run.toolTip()));
    QVERIFY(iconDistance(run.item(), State::UpToDate) < 1.0);
    QVERIFY(run.zoneAskedDirectly());
    QCOMPARE(run.updatesSent(), 1);
    const qint64 ms = msToEnd(run.client, SIGTERM);
    QVERIFY2(ms >= 0, "the program did not end");
    QCOMPARE(run.client.exitCode(), 0);
}

void TestNameResolution::zoneChangedElsewhere() {
    FakeLogind logind;
    QVERIFY2(logind.isRegistered(), "needs a private system bus: run through ctest");
    FakeNotificationServer notices;
    QVERIFY(notices.isRegistered());
    ClientWithZone run;
    run.zone.setRecords(Host, RecordType::A, {OwnAddress}, 1);
    QVERIFY(run.start());
    const auto showOutput = outputOnFailure(run.client);
    QTRY_VERIFY_WITH_TIMEOUT(!run.item().isEmpty(), 20000);
    QTRY_VERIFY2_WITH_TIMEOUT(run.toolTip().contains(u"Namensauflösung: bestätigt, 203.0.113.5"_qs),
                              qPrintable(run.toolTip()), 20000);
    const qsizetype noticesBefore = notices.calls().size();

    // Someone points the host elsewhere while the machine's address stays. The record's lifetime is shorter
    // than the floor between two checks: the check after a wake-up past that floor sees it.
    run.zone.setRecords(Host, RecordType::A, {u"198.51.100.77"_qs}, 1);
    QTest::qWait(int(std::chrono::milliseconds(NameWatch::ShortestRecheck).count()) + 1000);
    for (int attempt = 0; attempt < 10; ++attempt) {
        logind.emitPrepareForSleep(false);
        if (QTest::qWaitFor([&] { return run.toolTip().contains(u"zeigt auf"_qs); }, 3000))
            break;
    }
    QVERIFY2(run.toolTip().contains(u"Namensauflösung: zeigt auf 198.51.100.77"_qs), qPrintable(run.toolTip()));
    QVERIFY(iconDistance(run.item(), State::PointsElsewhere) < 1.0);
    // One notice says so (the notifier presents each notice twice, the second replacing the first); no update
    // follows from the answer.
    QTRY_VERIFY(notices.calls().size() > noticesBefore);
    QTest::qWait(2000);
    const QList<NotifyCall> told = notices.calls().mid(noticesBefore);
    QVERIFY(told.size() <= 2);
    for (const NotifyCall &call : told)
        QVERIFY2(call.body.contains(u"198.51.100.77"_qs), qPrintable(call.body));
    QVERIFY(told.size() < 2 || told.at(1).replacesId != 0);
    QCOMPARE(run.updatesSent(), 1);
}

void TestNameResolution::silentZoneServer() {
    ClientWithZone run;
    run.zone.setBehaviour(FakeNameServer::Behaviour::Silent);
    QVERIFY(run.start());
    const auto showOutput = outputOnFailure(run.client);
    QTRY_VERIFY_WITH_TIMEOUT(!run.item().isEmpty(), 20000);
    QTRY_VERIFY2_WITH_TIMEOUT(run.toolTip().contains(u"Namensauflösung: nicht prüfbar ("_qs), qPrintable(run.toolTip()),
                              int(std::chrono::milliseconds(NameCheck::Deadline).count()) + 10000);
    QVERIFY(iconDistance(run.item(), State::Unchecked) < 1.0);
    // The next check is under way, waiting on the silent server, when the program is asked to end.
    run.zone.clearQuestions();
    QTRY_VERIFY_WITH_TIMEOUT(!run.zone.questions().isEmpty(), 20000);
    const qint64 ms = msToEnd(run.client, SIGTERM);
    QVERIFY2(ms >= 0 && ms < 1000, qPrintable(QString::number(ms)));
    QCOMPARE(run.client.exitCode(), 0);
    QCOMPARE(run.updatesSent(), 1);
}

QTEST_MAIN(TestNameResolution)
#include "tst_nameresolution.moc"
