#include "FakeLogind.h"
#include "FakeNetworkManager.h"
#include "NetworkWake.h"
#include "ServiceFolder.h"
#include "TestBuses.h"
#include "TestClock.h"
#include "UpdateCycle.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QElapsedTimer>
#include <QTest>

#include <memory>

using namespace brimora;
using namespace std::chrono_literals;

namespace {

// Shorter than the real 2 s, long enough that a burst of announcements fits into it.
constexpr std::chrono::milliseconds Settle = 400ms;
const QByteArray NewAddress = "198.51.100.1";

} // namespace

// Network changes and wake-ups from a fake NetworkManager and a fake logind on the private system bus,
// turned into early ticks of a real update cycle against a fake service.
class TestNetworkWake : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<FakeNetworkManager> m_networkManager;
    std::unique_ptr<FakeLogind> m_logind;
    std::unique_ptr<ServiceFolder> m_folder;

    // logind's wake-up, sent by another program on the bus: the subscription names no sender.
    static void strangerResumes() {
        const QString name = u"stranger"_qs;
        QDBusConnection stranger =
            QDBusConnection::connectToBus(QString::fromUtf8(qgetenv("DBUS_SYSTEM_BUS_ADDRESS")), name);
        QDBusMessage signal = QDBusMessage::createSignal(u"/org/freedesktop/login1"_qs,
                                                         u"org.freedesktop.login1.Manager"_qs, u"PrepareForSleep"_qs);
        signal << false;
        // Kept for the test's run: a message still queued when it goes would be lost.
        QVERIFY(stranger.send(signal));
    }

    void announce(const QString &event) {
        if (event == u"offline")
            m_networkManager->setLink(FakeNetworkManager::Link::Offline);
        else if (event == u"limited")
            m_networkManager->setLink(FakeNetworkManager::Link::Limited);
        else if (event == u"online")
            m_networkManager->setLink(FakeNetworkManager::Link::Online);
        else if (event == u"wifi")
            m_networkManager->setMedium(FakeNetworkManager::Medium::WiFi);
        else if (event == u"ethernet")
            m_networkManager->setMedium(FakeNetworkManager::Medium::Ethernet);
        else if (event == u"metered")
            m_networkManager->setMetered(true);
        else if (event == u"unmetered")
            m_networkManager->setMetered(false);
        else if (event == u"resume")
            m_logind->emitPrepareForSleep(false);
        else if (event == u"sleep")
            m_logind->emitPrepareForSleep(true);
        else if (event == u"resume from a stranger")
            strangerResumes();
        else
            QFAIL(qPrintable(u"unknown event "_qs + event));
    }

private Q_SLOTS:
    void initTestCase() {
        m_networkManager = std::make_unique<FakeNetworkManager>();
        QVERIFY2(m_networkManager->isRegistered(), "needs a private system bus: run through ctest");
        m_logind = std::make_unique<FakeLogind>();
        QVERIFY(m_logind->isRegistered());
    }

    void init() {
        m_folder = std::make_unique<ServiceFolder>();
        QVERIFY(m_folder->ready());
        // Every case starts online over Ethernet.
        m_networkManager->setLink(FakeNetworkManager::Link::Online);
        m_networkManager->setMedium(FakeNetworkManager::Medium::Ethernet);
        m_networkManager->setMetered(false);
    }
    void cleanup() { m_folder.reset(); }

    void earlyTick_data() {
        QTest::addColumn<bool>("saved");
        QTest::addColumn<bool>("busy");
        QTest::addColumn<QStringList>("events");
        QTest::addColumn<QByteArray>("address");
        QTest::addColumn<QStringList>("sent");

        const QStringList update{"/ip.php", "/update.php", "/ip.php"};
        const QStringList query{"/ip.php"};
        const QByteArray same = ServiceFolder::Address;
        QTest::newRow("offline, online again, new address")
            << true << false << QStringList{"offline", "online"} << NewAddress << update;
        QTest::newRow("ten changes in a burst")
            << true << false << QStringList{"wifi",     "ethernet", "wifi",     "ethernet", "wifi",
                                            "ethernet", "wifi",     "ethernet", "wifi",     "ethernet"}
            << same << query;
        QTest::newRow("offline only") << true << false << QStringList{"offline"} << NewAddress << QStringList();
        QTest::newRow("online again, offline before it settled")
            << true << false << QStringList{"offline", "online", "offline"} << NewAddress << QStringList();
        QTest::newRow("another property changes")
            << true << false << QStringList{"metered", "unmetered"} << NewAddress << QStringList();
        QTest::newRow("medium changes without global connectivity")
            << true << false << QStringList{"limited", "wifi"} << NewAddress << QStringList();
        QTest::newRow("resume") << true << false << QStringList{"resume"} << same << query;
        QTest::newRow("resume, then the network comes back")
            << true << false << QStringList{"resume", "offline", "online"} << NewAddress << update;
        QTest::newRow("resume from a stranger")
            << true << false << QStringList{"resume from a stranger"} << NewAddress << QStringList();
        QTest::newRow("going to sleep") << true << false << QStringList{"sleep"} << NewAddress << QStringList();
        // The forced update's own requests, nothing from the tick that came while it waited.
        QTest::newRow("change while a request waits")
            << true << true << QStringList{"offline", "online"} << same << update;
        QTest::newRow("no setup saved") << false << false << QStringList{"offline", "online", "resume"} << NewAddress
                                        << QStringList();
    }
    void earlyTick() {
        QFETCH(bool, saved);
        QFETCH(bool, busy);
        QFETCH(QStringList, events);
        QFETCH(QByteArray, address);
        QFETCH(QStringList, sent);
        FakeService &service = m_folder->service;
        QVERIFY(m_folder->writeSavedSetup("home.example", 5, saved ? QByteArray("Ja") : QByteArray()));
        UpdateCycle cycle(5s);
        cycle.start();
        QTRY_VERIFY(!cycle.isBusy());
        if (saved)
            QCOMPARE(cycle.lastAddress(), QString::fromLatin1(ServiceFolder::Address));
        service.clearRequests();
        service.setReply(QStringLiteral("/ip.php"), address);
        // No spacing here: the settle time alone has to make one tick of a burst.
        NetworkWake wake(testBuses(), {Settle, 0ms}, Clock::system());
        QTRY_VERIFY(wake.isWatchingNetwork());
        connect(&wake, &NetworkWake::tickDue, &wake, [&cycle] { cycle.earlyTick(); });

        if (busy) {
            service.setDelay(QStringLiteral("/update.php"), Settle * 3);
            cycle.forceUpdate();
            QVERIFY(cycle.isBusy());
        }
        for (const QString &event : events)
            announce(event);

        QTest::qWait(int((Settle * 3).count()));
        QTRY_VERIFY(!cycle.isBusy());
        QTRY_COMPARE(service.requestPaths(), sent);
    }

    // Two ticks lie at least the spacing apart on the wake's clock, which goes on while the machine
    // sleeps; the timers do not. An event inside the spacing is held, not dropped; time asleep counts
    // towards the spacing, so a wake-up long after a tick waits for the settle time only.
    void spacingCountsTimeAsleep_data() {
        QTest::addColumn<int>("asleepMs"); // how far the wake's clock runs ahead of the timers in between
        QTest::newRow("events right after a tick") << 0;
        QTest::newRow("wake-up inside the spacing") << 1000;
        QTest::newRow("wake-up after the spacing passed asleep") << 4000;
    }
    void spacingCountsTimeAsleep() {
        QFETCH(int, asleepMs);
        constexpr std::chrono::milliseconds settle = 100ms;
        constexpr std::chrono::milliseconds spacing = 3000ms;
        // Runs with the timers, plus the time the machine is said to have slept.
        TestClock clock(QDateTime::currentDateTime(), TestClock::Motion::WithTheMachine);
        QElapsedTimer monotonic;
        monotonic.start();
        NetworkWake wake(testBuses(), {settle, spacing}, clock);
        QTRY_VERIFY(wake.isWatchingNetwork());
        QList<std::chrono::milliseconds> ticks;      // on the wake's clock
        QList<std::chrono::milliseconds> timerTicks; // on the monotonic clock
        connect(&wake, &NetworkWake::tickDue, &wake, [&] {
            ticks << clock.sinceBoot();
            timerTicks << std::chrono::milliseconds(monotonic.elapsed());
        });

        m_logind->emitPrepareForSleep(false);
        QTRY_COMPARE(ticks.size(), 1);
        // Right after the tick the machine sleeps, wakes up, and its network comes up: that later event
        // is the one that matters.
        m_logind->emitPrepareForSleep(true);
        clock.sleep(std::chrono::milliseconds(asleepMs));
        m_logind->emitPrepareForSleep(false);
        m_networkManager->setLink(FakeNetworkManager::Link::Offline);
        m_networkManager->setLink(FakeNetworkManager::Link::Online);
        QTRY_COMPARE_WITH_TIMEOUT(ticks.size(), 2, 10000);
        const auto apart = ticks.at(1) - ticks.at(0);
        const auto timersApart = timerTicks.at(1) - timerTicks.at(0);
        const QByteArray gaps =
            QStringLiteral("%1 ms apart, %2 ms on the timers").arg(apart.count()).arg(timersApart.count()).toUtf8();
        // Rules about spacing, not about speed: a slow machine can only widen the gaps.
        QVERIFY2(apart >= spacing, gaps.constData());
        QVERIFY2(timersApart >= settle, gaps.constData());
        if (asleepMs > 0)
            QVERIFY2(timersApart < spacing, gaps.constData());
        QTest::qWait(500);
        QCOMPARE(ticks.size(), 2);
    }
};

QTEST_GUILESS_MAIN(TestNetworkWake)
#include "tst_networkwake.moc"
