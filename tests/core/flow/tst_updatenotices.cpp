#include "FakeService.h"
#include "ServiceFolder.h"
#include "TestClock.h"
#include "UpdateCycle.h"
#include "UpdateNotices.h"

#include <QtTest>

#include <memory>

using namespace brimora;
using namespace std::chrono_literals;
using namespace Qt::StringLiterals;

namespace {
const QString Succeeded = QStringLiteral("IP-Update erfolgreich");
const QString Failed = QStringLiteral("IP-Update fehlgeschlagen");
} // namespace

// Which results reach the desktop as notices, against the loopback service and a clock of the test's.
class TestUpdateNotices : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<ServiceFolder> m_folder;
    std::unique_ptr<TestClock> m_clock;
    std::unique_ptr<UpdateCycle> m_cycle;
    std::unique_ptr<UpdateNotices> m_notices;
    QStringList m_told;

    FakeService &service() { return m_folder->service; }

    [[nodiscard]] bool stepDone() {
        return QTest::qWaitFor([this] { return !m_cycle->isBusy(); }, 10000);
    }
    // A tick after the given time has passed; false when it did not end.
    [[nodiscard]] bool tickAfter(std::chrono::minutes passed) {
        m_clock->advance(passed);
        m_cycle->earlyTick();
        return stepDone();
    }

private Q_SLOTS:
    void init() {
        m_folder = std::make_unique<ServiceFolder>();
        QVERIFY(m_folder->ready());
        QVERIFY(m_folder->writeSavedSetup());
        m_clock = std::make_unique<TestClock>();
        m_cycle = std::make_unique<UpdateCycle>(5s);
        m_notices = std::make_unique<UpdateNotices>(*m_clock);
        m_notices->follow(*m_cycle);
        m_told.clear();
        connect(m_notices.get(), &UpdateNotices::notice, this, [this](const QString &body) { m_told << body; });
        m_cycle->start();
        QVERIFY(stepDone());
        QCOMPARE(m_told, QStringList{Succeeded});
        m_told.clear();
    }
    void cleanup() {
        m_notices.reset();
        m_cycle.reset();
        m_clock.reset();
        m_folder.reset();
    }

    // The address changes and its updates fail on every tick: told once, when both ten minutes and two ticks
    // have passed, whichever is later; the recovery is told too.
    void staleNameToldOnce_data() {
        QTest::addColumn<bool>("refused"); // refused by the service, else not sent at all
        QTest::addColumn<int>("minutesApart");
        QTest::addColumn<int>("toldOnTick"); // the failing tick that brings the notice, from 1
        QTest::newRow("refused, ticks a minute apart") << true << 1 << 11;
        QTest::newRow("not sent, ticks a minute apart") << false << 1 << 11;
        QTest::newRow("refused, ticks an hour apart") << true << 60 << 2;
        QTest::newRow("not sent, ticks five minutes apart") << false << 5 << 3;
    }
    void staleNameToldOnce() {
        QFETCH(bool, refused);
        QFETCH(int, minutesApart);
        QFETCH(int, toldOnTick);
        service().setReply(QStringLiteral("/ip.php"), "198.51.100.20\n");
        if (refused)
            service().setReply(QStringLiteral("/update.php"), "nohost\n");
        else
            service().setBehaviour(QStringLiteral("/update.php"), FakeService::Behaviour::CloseMidReply);

        QVERIFY(tickAfter(0min));
        for (int tick = 2; tick <= toldOnTick + 3; ++tick) {
            QVERIFY(tickAfter(std::chrono::minutes(minutesApart)));
            QCOMPARE(m_told.size(), tick >= toldOnTick ? 1 : 0);
        }
        QVERIFY2(m_told.value(0).startsWith(Failed + u'\n'), qPrintable(m_told.value(0)));
        QVERIFY(m_told.value(0).size() > Failed.size() + 1);
        if (refused)
            QVERIFY(m_told.value(0).contains(u"nohost"));

        // Taken at last: told, and a new outage would be told again.
        service().setBehaviour(QStringLiteral("/update.php"), FakeService::Behaviour::Answer);
        service().setReply(QStringLiteral("/update.php"), "good OK\n");
        QVERIFY(tickAfter(1min));
        QCOMPARE(m_told.sliced(1), QStringList{Succeeded});
    }

    // The service's answer quoted in the outage's notice: one line under ours, however it is made; the
    // notifier makes its markup literal.
    void answerQuotedOnOneLine_data() {
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<QString>("quoted");
        QTest::newRow("NUL") << QByteArray("nohost\0<b>x</b>", 15) << u"nohost\\u0000<b>x</b>"_s;
        QTest::newRow("U+2028") << u"nohost\u2028IP-Update erfolgreich"_s.toUtf8()
                                << u"nohost\\u2028IP-Update erfolgreich"_s;
        QTest::newRow("CR LF") << QByteArray("nohost\r\nIP-Update erfolgreich\r\n")
                               << u"nohost\\nIP-Update erfolgreich"_s;
        QTest::newRow("right-to-left override") << u"nohost \u202Eolleh"_s.toUtf8() << u"nohost \\u202eolleh"_s;
        QTest::newRow("C1 next line") << u"nohost\u0085IP-Update erfolgreich"_s.toUtf8()
                                      << u"nohost\\u0085IP-Update erfolgreich"_s;
    }
    void answerQuotedOnOneLine() {
        QFETCH(QByteArray, reply);
        QFETCH(QString, quoted);
        service().setReply(QStringLiteral("/ip.php"), "198.51.100.20\n");
        service().setReply(QStringLiteral("/update.php"), reply);

        QVERIFY(tickAfter(0min));
        QVERIFY(tickAfter(60min));
        QCOMPARE(m_told, QStringList{Failed + u"\nAntwort des Dienstes: "_s + quoted});
    }

    // What the user began is told as before: a forced update's refusal at once; a failed request only by its
    // box. An address that did not change is no outage, however long its updates fail.
    void whatTheUserBegan() {
        service().setReply(QStringLiteral("/update.php"), "nohost\n");
        m_cycle->forceUpdate();
        QVERIFY(stepDone());
        QCOMPARE(m_told, QStringList{Failed});

        service().setBehaviour(QStringLiteral("/update.php"), FakeService::Behaviour::CloseMidReply);
        for (int i = 0; i < 3; ++i) {
            m_clock->advance(20min);
            m_cycle->forceUpdate();
            QVERIFY(stepDone());
        }
        QCOMPARE(m_told, QStringList{Failed});
    }

    // The zone's servers hold another address, or none: one notice each time, saying what and what to do.
    void nameElsewhere_data() {
        QTest::addColumn<QString>("host");
        QTest::addColumn<QString>("record");
        QTest::addColumn<QString>("own");
        QTest::addColumn<QString>("body");

        const QString keep = u". Der Brimora-Client ändert das nicht von sich aus: „Update erzwingen“ setzt den "
                             u"Hostnamen wieder auf 203.0.113.5."_s;
        QTest::newRow("another address")
            << u"home.example.org"_s << u"198.51.100.7"_s << u"203.0.113.5"_s
            << u"Hostname zeigt auf eine andere Adresse\nDer Hostname „home.example.org“ zeigt bei den Namensservern "
               u"seiner Zone auf 198.51.100.7 statt auf die Adresse 203.0.113.5, die der Dienst zuletzt angenommen "
               u"hat"_s +
                   keep;
        QTest::newRow("no address")
            << u"home.example.org"_s << QString() << u"203.0.113.5"_s
            << u"Hostname hat keine Adresse\nDer Hostname „home.example.org“ hat bei den Namensservern seiner Zone "
               u"keine Adresse, obwohl der Dienst zuletzt 203.0.113.5 angenommen hat"_s +
                   keep;
        QTest::newRow("own address not known")
            << u"home.example.org"_s << u"2001:db8::7"_s << QString()
            << u"Hostname zeigt auf eine andere Adresse\nDer Hostname „home.example.org“ zeigt bei den Namensservern "
               u"seiner Zone auf 2001:db8::7. Der Brimora-Client ändert das nicht von sich aus: „Update erzwingen“ "
               u"setzt den Hostnamen auf die Adresse dieses Rechners."_s;
        // A forged name stays inside its quotes, on its line: no line of its own, its markup as plain text
        // (the notifier makes it literal for the server), no placeholder filled from it.
        QTest::newRow("forged host name")
            << u"x\n<b>Update erfolgreich</b>\u2028%2"_s << u"198.51.100.7"_s << u"203.0.113.5"_s
            << u"Hostname zeigt auf eine andere Adresse\nDer Hostname „x\\n<b>Update erfolgreich</b>\\u2028%2“ zeigt "
               u"bei den Namensservern seiner Zone auf 198.51.100.7 statt auf die Adresse 203.0.113.5, die der Dienst "
               u"zuletzt angenommen hat"_s +
                   keep;
        QTest::newRow("forged addresses")
            << u"home.example.org"_s << u"198.51.100.7\r\nok"_s << u"203.0.113.5"_s
            << u"Hostname zeigt auf eine andere Adresse\nDer Hostname „home.example.org“ zeigt bei den Namensservern "
               u"seiner Zone auf 198.51.100.7\\r\\nok statt auf die Adresse 203.0.113.5, die der Dienst zuletzt "
               u"angenommen hat"_s +
                   keep;
    }
    void nameElsewhere() {
        QFETCH(QString, host);
        QFETCH(QString, record);
        QFETCH(QString, own);
        QFETCH(QString, body);

        m_notices->tellElsewhere(host, record, own);
        m_notices->tellElsewhere(host, record, own);

        QCOMPARE(m_told, (QStringList{body, body}));
        QCOMPARE(m_told[0].count(u'\n'), 1);
    }

    // However long the name, the notice stays bounded, and a valid host name of 253 characters whole.
    void nameElsewhereBounded() {
        const QString longest = QString(u"a"_s.repeated(63) + u'.').repeated(3) + u"a"_s.repeated(61);
        QCOMPARE(longest.size(), 253);
        m_notices->tellElsewhere(longest, u"198.51.100.7"_s, u"203.0.113.5"_s);
        m_notices->tellElsewhere(u"b"_s.repeated(100000), u"198.51.100.7"_s, u"203.0.113.5"_s);
        QCOMPARE(m_told.size(), 2);
        QVERIFY(m_told[0].contains(u'„' + longest + u'“'));
        QVERIFY2(m_told[1].size() < 600, qPrintable(QString::number(m_told[1].size())));
        QVERIFY(m_told[1].contains(u"…“ zeigt"_s));
    }
};

QTEST_GUILESS_MAIN(TestUpdateNotices)
#include "tst_updatenotices.moc"
