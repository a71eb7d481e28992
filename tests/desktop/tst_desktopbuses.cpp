#include "DesktopBuses.h"
#include "SilentBus.h"

#include <QDBusConnectionInterface>
#include <QElapsedTimer>
#include <QtTest>

using namespace brimora;
using namespace std::chrono_literals;

namespace {

using Bus = DesktopBuses::Bus;
using State = DesktopBuses::State;

// The test's private bus, which stands in for both buses.
QByteArray privateBus() {
    return qgetenv("DBUS_SESSION_BUS_ADDRESS");
}

// What use() handed out.
struct Handed {
    int calls = 0;
    QString name;
    bool connected = false;
};

void record(DesktopBuses &buses, Bus bus, QObject *receiver, Handed &handed) {
    buses.use(bus, receiver, [&handed](const QDBusConnection &connection) {
        ++handed.calls;
        handed.name = connection.name();
        // A call over it proves it really talks to the bus.
        handed.connected = connection.interface()->isServiceRegistered(QStringLiteral("org.freedesktop.DBus"));
    });
}

// Restores the session bus's address a hidden bus replaced.
class SessionAddressGuard {
public:
    SessionAddressGuard() : m_address(privateBus()) {}
    ~SessionAddressGuard() { qputenv("DBUS_SESSION_BUS_ADDRESS", m_address); }

private:
    QByteArray m_address;
};

} // namespace

Q_DECLARE_METATYPE(SilentBus::Relay)

class TestDesktopBuses : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        QVERIFY2(!privateBus().isEmpty(), "needs a private session bus: run under dbus-run-session");
    }

    // A bus that accepts and never answers stalls neither the other bus nor Qt's own connections, even
    // with an earlier try stuck on such a bus, as libdbus's registration would (it holds a lock of the
    // whole library while it waits).
    void silentBusStallsNothingElse_data() {
        QTest::addColumn<bool>("sessionSilent");
        QTest::addColumn<bool>("systemSilent");
        QTest::newRow("both answer") << false << false;
        QTest::newRow("session bus silent") << true << false;
        QTest::newRow("system bus silent") << false << true;
        QTest::newRow("both silent") << true << true;
    }
    void silentBusStallsNothingElse() {
        QFETCH(bool, sessionSilent);
        QFETCH(bool, systemSilent);
        SilentBus silent;
        QVERIFY(silent.listen());
        DesktopBuses stuck({silent.address(), silent.address()});
        QTRY_COMPARE(silent.connectionsTaken(), 2);

        DesktopBuses buses(
            {sessionSilent ? silent.address() : privateBus(), systemSilent ? silent.address() : privateBus()});
        QObject receiver;
        Handed session;
        Handed system;
        record(buses, Bus::Session, &receiver, session);
        record(buses, Bus::System, &receiver, system);
        if (!sessionSilent)
            QTRY_COMPARE(session.calls, 1);
        if (!systemSilent)
            QTRY_COMPARE(system.calls, 1);
        QTest::qWait(300);
        QCOMPARE(session.calls, sessionSilent ? 0 : 1);
        QCOMPARE(system.calls, systemSilent ? 0 : 1);
        QCOMPARE(buses.state(Bus::Session), sessionSilent ? State::Trying : State::Answered);
        QCOMPARE(buses.state(Bus::System), systemSilent ? State::Trying : State::Answered);
        QCOMPARE(session.connected, !sessionSilent);
        QCOMPARE(system.connected, !systemSilent);
        // The system bus is always a connection of the program's own, never one a library shares.
        if (!systemSilent)
            QCOMPARE(system.name, QStringLiteral("brimora_system"));

        // Qt connects on its own as before: the stuck tries hold nothing it needs.
        const QDBusConnection own = QDBusConnection::connectToBus(QString::fromUtf8(privateBus()), u"own"_qs);
        QVERIFY(own.isConnected());
        QDBusConnection::disconnectFromBus(u"own"_qs);
    }

    // Settling waits for the session bus only as long as the bound; one that has not answered by then is
    // hidden from Qt's own uses, which would otherwise connect to it synchronously.
    void settlingHidesOnlyASilentSessionBus_data() {
        QTest::addColumn<bool>("silent");
        QTest::addColumn<int>("messages"); // passed on per connection, < 0: all
        QTest::newRow("answering") << false << -1;
        QTest::newRow("silent") << true << -1;
        // Qt's own uses would call it after Hello and wait.
        QTest::newRow("answers Hello only") << true << 1;
    }
    void settlingHidesOnlyASilentSessionBus() {
        QFETCH(bool, silent);
        QFETCH(int, messages);
        const SessionAddressGuard guard;
        SilentBus silentBus;
        QVERIFY(silentBus.listen());
        if (messages >= 0)
            silentBus.relayTo(SilentBus::socketPathOf(privateBus()), {messages, -1, {}});
        QElapsedTimer clock;
        clock.start();
        DesktopBuses buses({silent ? silentBus.address() : privateBus(), privateBus()}, 300ms);
        const qint64 waited = clock.elapsed();
        if (silent) {
            QVERIFY2(waited >= 300, qPrintable(QString::number(waited)));
            QCOMPARE(qgetenv("DBUS_SESSION_BUS_ADDRESS"), QByteArray("hidden:"));
        } else {
            QCOMPARE(qgetenv("DBUS_SESSION_BUS_ADDRESS"), privateBus());
        }
        // Either way the system bus is tried once the session bus has settled.
        QObject receiver;
        Handed system;
        record(buses, Bus::System, &receiver, system);
        QTRY_COMPARE(system.calls, 1);
        QVERIFY(system.connected);
    }

    // A session bus that answers after start-up has been settled is still ours, through a connection of
    // our own to its address; a receiver that is gone by then gets nothing.
    void lateSessionBusIsStillUsed() {
        const SessionAddressGuard guard;
        const QByteArray realBus = privateBus();
        SilentBus late;
        QVERIFY(late.listen());
        DesktopBuses buses({late.address(), realBus}, 100ms);
        QCOMPARE(qgetenv("DBUS_SESSION_BUS_ADDRESS"), QByteArray("hidden:"));

        QObject staying;
        auto *going = new QObject;
        Handed stayed;
        Handed went;
        record(buses, Bus::Session, &staying, stayed);
        record(buses, Bus::Session, going, went);
        delete going;
        late.relayTo(SilentBus::socketPathOf(realBus));
        QTRY_COMPARE(stayed.calls, 1);
        QVERIFY(stayed.connected);
        QCOMPARE(stayed.name, QStringLiteral("brimora_session"));
        QCOMPARE(went.calls, 0);

        // Who asks afterwards gets the same connection at once.
        Handed after;
        record(buses, Bus::Session, &staying, after);
        QCOMPARE(after.calls, 1);
        QCOMPARE(after.name, QStringLiteral("brimora_session"));
    }

    // A bus that answers its trial and falls silent for the connection after it: Qt's connection is cut
    // within the bound, the bus counts as failed, and Qt's bus thread is free for other connections again.
    // One that is only slow is used.
    void busFallingSilentAfterItsTrial_data() {
        QTest::addColumn<SilentBus::Relay>("relay");
        QTest::addColumn<bool>("answers");
        QTest::newRow("silent after the trial") << SilentBus::Relay{-1, 1, {}} << false;
        QTest::newRow("300 ms per reply") << SilentBus::Relay{-1, -1, 300ms} << true;
    }
    void busFallingSilentAfterItsTrial() {
        QFETCH(SilentBus::Relay, relay);
        QFETCH(bool, answers);
        // Qt hands out a connection of that name as it stands, whatever its address: made anew here.
        QDBusConnection::disconnectFromBus(u"brimora_system"_qs);
        SilentBus bus;
        QVERIFY(bus.listen());
        bus.relayTo(SilentBus::socketPathOf(privateBus()), relay);
        QElapsedTimer clock;
        clock.start();
        DesktopBuses buses({QByteArray(), bus.address()});
        QObject receiver;
        Handed system;
        record(buses, Bus::System, &receiver, system);
        QTRY_VERIFY_WITH_TIMEOUT(buses.state(Bus::System) != State::Trying, 15000);
        QCOMPARE(buses.state(Bus::System), answers ? State::Answered : State::Failed);
        if (!answers)
            QVERIFY2(clock.elapsed() < 3000, qPrintable(QString::number(clock.elapsed())));
        QTRY_COMPARE(system.calls, answers ? 1 : 0);
        QCOMPARE(system.connected, answers);
        QVERIFY(!DesktopBuses::connecting());

        clock.restart();
        const QDBusConnection own = QDBusConnection::connectToBus(QString::fromUtf8(privateBus()), u"own"_qs);
        QVERIFY(own.isConnected());
        QVERIFY2(clock.elapsed() < 1000, qPrintable(QString::number(clock.elapsed())));
        QDBusConnection::disconnectFromBus(u"own"_qs);
        if (answers)
            QDBusConnection::disconnectFromBus(u"brimora_system"_qs);
    }

    // Without an address there is no bus to try, and nobody waits for one.
    void absentBus() {
        QElapsedTimer clock;
        clock.start();
        DesktopBuses buses({QByteArray(), privateBus()}, 5s);
        QVERIFY(clock.elapsed() < 5000);
        QCOMPARE(buses.state(Bus::Session), State::Absent);
        QCOMPARE(qgetenv("DBUS_SESSION_BUS_ADDRESS"), privateBus());
        QObject receiver;
        Handed session;
        record(buses, Bus::Session, &receiver, session);
        QTest::qWait(100);
        QCOMPARE(session.calls, 0);
    }
};

QTEST_GUILESS_MAIN(TestDesktopBuses)
#include "tst_desktopbuses.moc"
