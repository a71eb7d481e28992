/*
 * Drives NetworkWake with D-Bus announcements from two fakes and checks which HTTP requests or
 * ticks come out. In the table-driven test each tick goes to UpdateCycle::earlyTick, and the paths
 * the fake web service recorded are compared with the row's list. The second test leaves the cycle
 * out and times the ticks themselves. The bus fakes last for the whole run and carry their state
 * from case to case, so init() puts them back to a known state, while the settings folder and web
 * service are made anew. NetworkWake must be watching before anything is announced.
 */
#include "FakeLogind.h"
#include "FakeNetworkManager.h"
#include "FakeService.h"
#include "IniStore.h"
#include "NetworkWake.h"
#include "RecordingWindow.h"
#include "Scrambler.h"
#include "ServiceRequests.h"
#include "Settings.h"
#include "SettingsLocation.h"
#include "UpdateCycle.h"

#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <memory>

using namespace brimora;
using namespace std::chrono_literals;

namespace {

// Shorter than the real 2 s, long enough that a burst of announcements fits into it.
constexpr std::chrono::milliseconds Settle = 400ms;

} // namespace

// Network changes and wake-ups from a fake NetworkManager and a fake logind on the private system bus,
// turned into early ticks of a real update cycle against a fake service.
class TestNetworkWake : public QObject {
    Q_OBJECT

private:
    // Held by pointer so that the fakes are registered in initTestCase(), where a missing bus can
    // be reported as a failure, and not while the test object is constructed.
    std::unique_ptr<FakeNetworkManager> m_networkManager;
    std::unique_ptr<FakeLogind> m_logind;
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<FakeService> m_service;
    RecordingWindow m_window;

    // Writes a complete setup for the service of this case. A null flag leaves the SavedKey entry
    // out of the file altogether, which is how the "no setup saved" row is made; an empty but
    // non-null string would still be written.
    void writeSettings(const QString &flag) {
        useServiceAddress(m_dir->path(), m_service->baseUrl());
        IniStore store(settingsFilePath());
        store.writeString(settings::Section, settings::UserKey, QStringLiteral("anna"));
        store.writeString(settings::Section, settings::PasswordKey, Verschluesseln(QStringLiteral("geheim")));
        store.writeString(settings::Section, settings::HostKey, QStringLiteral("home.example"));
        if (!flag.isNull())
            store.writeString(settings::Section, settings::SavedKey, flag);
        store.writeString(settings::Section, settings::IntervalKey, QStringLiteral("5"));
        store.commit();
    }

    // The address query returns the given address, while the update request is answered with OK
    // whatever the address.
    void answer(const QByteArray &address) {
        m_service->setReply(QStringLiteral("/ip.php"), address);
        m_service->setReply(QStringLiteral("/update.php"), "OK");
    }

    // Translates an event name from the data table into a call on one of the fakes. logind's
    // PrepareForSleep carries true before the machine sleeps and false after it wakes, hence false
    // for "resume". A misspelt name marks the test as failed.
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
        else
            QFAIL(qPrintable(u"unknown event "_qs + event));
    }

private Q_SLOTS:
    // A failure here keeps QtTest from running any of the test functions, so they can rely on both
    // fakes being registered.
    void initTestCase() {
        m_networkManager = std::make_unique<FakeNetworkManager>();
        QVERIFY2(m_networkManager->isRegistered(), "needs a private system bus: run through ctest");
        m_logind = std::make_unique<FakeLogind>();
        QVERIFY(m_logind->isRegistered());
        // Must stay above the longest delay a case sets, 1200 ms in the busy row, or that reply
        // would end as a timeout.
        service::setTransferTimeout(5s);
    }

    void init() {
        m_dir = std::make_unique<QTemporaryDir>();
        QVERIFY(m_dir->isValid());
        m_service = std::make_unique<FakeService>();
        QVERIFY(m_service->listen());
        m_window = RecordingWindow();
        // Every case starts online over Ethernet.
        m_networkManager->setLink(FakeNetworkManager::Link::Online);
        m_networkManager->setMedium(FakeNetworkManager::Medium::Ethernet);
        m_networkManager->setMetered(false);
    }

    void earlyTick_data() {
        QTest::addColumn<bool>("saved");
        QTest::addColumn<bool>("busy");
        QTest::addColumn<QStringList>("events");
        QTest::addColumn<QByteArray>("address");
        QTest::addColumn<QStringList>("sent");

        const QStringList update{"/ip.php", "/update.php", "/ip.php"};
        const QStringList query{"/ip.php"};
        QTest::newRow("offline, online again, new address")
            << true << false << QStringList{"offline", "online"} << QByteArray("5.6.7.8") << update;
        // Starts with "wifi" because init() leaves the medium at Ethernet, so each of the ten
        // entries is a real change. Ten separate ticks would show as ten queries instead of one.
        QTest::newRow("ten changes in a burst")
            << true << false << QStringList{"wifi",     "ethernet", "wifi",     "ethernet", "wifi",
                                            "ethernet", "wifi",     "ethernet", "wifi",     "ethernet"}
            << QByteArray("1.2.3.4") << query;
        QTest::newRow("offline only") << true << false << QStringList{"offline"} << QByteArray("5.6.7.8")
                                      << QStringList();
        QTest::newRow("online again, offline before it settled")
            << true << false << QStringList{"offline", "online", "offline"} << QByteArray("5.6.7.8") << QStringList();
        QTest::newRow("another property changes")
            << true << false << QStringList{"metered", "unmetered"} << QByteArray("5.6.7.8") << QStringList();
        QTest::newRow("medium changes without global connectivity")
            << true << false << QStringList{"limited", "wifi"} << QByteArray("5.6.7.8") << QStringList();
        QTest::newRow("resume") << true << false << QStringList{"resume"} << QByteArray("1.2.3.4") << query;
        QTest::newRow("resume, then the network comes back")
            << true << false << QStringList{"resume", "offline", "online"} << QByteArray("5.6.7.8") << update;
        QTest::newRow("going to sleep") << true << false << QStringList{"sleep"} << QByteArray("5.6.7.8")
                                        << QStringList();
        // The forced update's own requests, nothing from the tick that came while it waited.
        QTest::newRow("change while a request waits")
            << true << true << QStringList{"offline", "online"} << QByteArray("1.2.3.4") << update;
        QTest::newRow("no setup saved") << false << false << QStringList{"offline", "online", "resume"}
                                        << QByteArray("5.6.7.8") << QStringList();
    }
    void earlyTick() {
        QFETCH(bool, saved);
        QFETCH(bool, busy);
        QFETCH(QStringList, events);
        QFETCH(QByteArray, address);
        QFETCH(QStringList, sent);
        UpdateCycle cycle(m_window, nullptr);
        if (saved) {
            writeSettings(QStringLiteral("Ja"));
            answer("1.2.3.4");
            cycle.FormShow();
            QCOMPARE(cycle.LastIP, QStringLiteral("1.2.3.4"));
        } else {
            writeSettings(QString());
            cycle.ReadEinstellungen();
        }
        // Drops the requests FormShow() caused, so that only those after this point are compared.
        // The answer for the early tick is set afterwards, because setting it sooner would let
        // FormShow() learn that address already.
        m_service->clearRequests();
        answer(address);
        // No spacing here: the settle time alone has to make one tick of a burst.
        NetworkWake::setIntervals(Settle, 0ms);
        // Declared after cycle and therefore destroyed before it, so the connection that refers to
        // cycle ends first.
        NetworkWake wake;
        // The watch may not be ready straight after construction, and an event announced before
        // then could be missed.
        QTRY_VERIFY(wake.isWatchingNetwork());
        connect(&wake, &NetworkWake::tickDue, &wake, [&cycle] { cycle.earlyTick(); });

        const auto announceAll = [&] {
            for (const QString &event : events)
                announce(event);
        };
        if (busy) {
            // Holds the update reply for 1200 ms, three times the settle time, so the tick comes
            // due at about 400 ms while the forced update is still waiting. The zero timer has to
            // be queued before the click: it fires once the event loop runs again, not at this
            // line.
            m_service->setDelay(QStringLiteral("/update.php"), Settle * 3);
            QTimer::singleShot(0, &wake, announceAll);
            cycle.UpdateErzwingenMenueClick();
        } else {
            announceAll();
        }

        // The fixed wait is needed for rows that expect no requests: an empty list would match at
        // once, before a wrong tick had time to show. The retrying comparison then gives slow
        // replies further time.
        QTest::qWait(int((Settle * 3).count()));
        QTRY_COMPARE(m_service->requestPaths(), sent);
    }

    void eventInsideTheSpacingIsHeldNotDropped() {
        constexpr std::chrono::milliseconds spacing = 1500ms;
        // The settle time is far below the spacing, so the gap measured between the two ticks
        // comes from the spacing and not from settling.
        NetworkWake::setIntervals(100ms, spacing);
        NetworkWake wake;
        QTRY_VERIFY(wake.isWatchingNetwork());
        QElapsedTimer clock;
        clock.start();
        QList<qint64> ticks;
        connect(&wake, &NetworkWake::tickDue, &wake, [&] { ticks << clock.elapsed(); });

        // The first tick opens the spacing period. Waiting for it before announcing more keeps the
        // later events from merging into the same tick.
        m_logind->emitPrepareForSleep(false);
        QTRY_COMPARE(ticks.size(), 1);
        // Right after the tick the network comes up: that later event is the one that matters.
        m_networkManager->setLink(FakeNetworkManager::Link::Offline);
        m_networkManager->setLink(FakeNetworkManager::Link::Online);
        m_logind->emitPrepareForSleep(false);
        // Three events follow the first tick, yet one further tick is expected for them. With the
        // first at 120 ms, for example, the second may not come before 1620 ms; the 10 s limit
        // leaves ample room for that.
        QTRY_COMPARE_WITH_TIMEOUT(ticks.size(), 2, 10000);
        // A rule about spacing, not about speed: a slow machine can only widen the gap.
        QVERIFY2(ticks.at(1) - ticks.at(0) >= spacing.count(),
                 qPrintable(QStringLiteral("%1 ms apart").arg(ticks.at(1) - ticks.at(0))));
        QTest::qWait(500);
        QCOMPARE(ticks.size(), 2);
    }
};

QTEST_GUILESS_MAIN(TestNetworkWake)
#include "tst_networkwake.moc"
