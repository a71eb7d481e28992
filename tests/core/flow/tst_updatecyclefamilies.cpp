#include "FakeService.h"
#include "ServiceFolder.h"
#include "TestFiles.h"
#include "UpdateCycle.h"

#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>

#include <memory>

using namespace brimora;
using namespace std::chrono_literals;

namespace {

const QString Address4 = QString::fromLatin1(ServiceFolder::Address);
const QString Address6 = QStringLiteral("2001:db8::7");
const QString NewAddress6 = QStringLiteral("2001:db8::8");
const QString Update = QStringLiteral("/update.php");
const QString Query = QStringLiteral("/ip.php");

// The loopback source, as the kernel's plan names a stable address of the default route's interface.
FamilyPlan bothFamilies(bool ipv4 = true) {
    FamilyPlan plan;
    plan.ipv4 = ipv4;
    plan.ipv6 = {net::SourceChoice::Kind::Stable, QStringLiteral("::1"), QStringLiteral("lo"),
                 QStringLiteral("stabil, lo")};
    return plan;
}

// What the cycle told, in order, both lines apart.
class Observed : public QObject {
public:
    QStringList events;
    QList<UpdateRound> rounds;
    QList<FamilyPlan> plans;

    explicit Observed(UpdateCycle &cycle) {
        connect(&cycle, &UpdateCycle::addressShown, this,
                [this](const QString &text) { events << "v4 shown " + text; });
        connect(&cycle, &UpdateCycle::ipv6AddressShown, this,
                [this](const QString &text) { events << "v6 shown " + text; });
        connect(&cycle, &UpdateCycle::updated, this, [this](const QString &, const QString &address, bool accepted) {
            events << QStringLiteral("v4 updated %1 %2").arg(address, accepted ? "ok" : "refused");
        });
        connect(&cycle, &UpdateCycle::ipv6Updated, this,
                [this](const QString &, const QString &address, bool accepted) {
                    events << QStringLiteral("v6 updated %1 %2").arg(address, accepted ? "ok" : "refused");
                });
        connect(&cycle, &UpdateCycle::resultShown, this, [this](const QString &text) { events << "result " + text; });
        connect(&cycle, &UpdateCycle::updateFailed, this, [this] { events << "v4 update failed"; });
        connect(&cycle, &UpdateCycle::ipv6UpdateFailed, this, [this] { events << "v6 update failed"; });
        connect(&cycle, &UpdateCycle::failed, this, [this] { events << "box"; });
        connect(&cycle, &UpdateCycle::roundReported, this, [this](const UpdateRound &round) {
            events << "round";
            rounds << round;
        });
        connect(&cycle, &UpdateCycle::familiesPlanned, this, [this](const FamilyPlan &plan) { plans << plan; });
    }
};

} // namespace

// The update cycle over both address families: the IPv4 line as ever, the IPv6 line from the source the plan
// names, each with its own address, decision and result, told in one round. Two fake services on one port,
// 127.0.0.1 and ::1, stand for a service whose name has both families (curl resolves "localhost" to both).
class TestUpdateCycleFamilies : public QObject {
    Q_OBJECT

    std::unique_ptr<ServiceFolder> m_folder;
    std::unique_ptr<FakeService> m_service6;

    FakeService &service4() { return m_folder->service; }

    [[nodiscard]] bool nameTheService(const QString &host) {
        QByteArray bytes = "\xEF\xBB\xBF[Brimora]\nDienstadresse=http://" + host.toUtf8() + ":" +
                           QByteArray::number(service4().port()) + "\n" + ServiceFolder::savedSetup();
        return writeFile(m_folder->settingsPath(), bytes);
    }

    [[nodiscard]] bool listen6() {
        m_service6 = std::make_unique<FakeService>();
        m_service6->setReply(Query, Address6.toLatin1());
        m_service6->setReply(Update, "OK");
        return m_service6->listenAt(QHostAddress::LocalHostIPv6, FakeService::Transport::Http, service4().port());
    }

    static bool allFrom(const FakeService &service, const QHostAddress &source) {
        for (const RecordedRequest &request : service.requests())
            if (request.peer != source)
                return false;
        return true;
    }

    [[nodiscard]] bool settle(UpdateCycle &cycle) {
        return QTest::qWaitFor([&] { return !cycle.isBusy(); }, 10000);
    }

private Q_SLOTS:
    void init() {
        m_folder = std::make_unique<ServiceFolder>();
        QVERIFY(m_folder->ready());
        QVERIFY(nameTheService(QStringLiteral("localhost")));
        QVERIFY2(listen6(), "no IPv6 loopback here");
    }
    void cleanup() {
        m_service6.reset();
        m_folder.reset();
    }

    // Each step sends each family's update, IPv6 first and from the planned source, told as one round.
    void stepsUpdateBothFamilies_data() {
        QTest::addColumn<QString>("step");
        QTest::newRow("start-up") << "start";
        QTest::newRow("forced update") << "force";
    }
    void stepsUpdateBothFamilies() {
        QFETCH(QString, step);
        UpdateCycle cycle(5s);
        cycle.setFamilyPlanner([] { return bothFamilies(); });
        Observed observed(cycle);
        step == u"start" ? cycle.start() : cycle.forceUpdate();
        QVERIFY(settle(cycle));

        QCOMPARE(m_service6->count(Update), 1);
        QCOMPARE(service4().count(Update), 1);
        QVERIFY(allFrom(*m_service6, QHostAddress::LocalHostIPv6));
        QVERIFY(allFrom(service4(), QHostAddress::LocalHost));
        QVERIFY(!observed.events.contains("box"));
        QCOMPARE(observed.events.filter("updated"),
                 (QStringList{"v6 updated " + Address6 + " ok", "v4 updated " + Address4 + " ok"}));
        QCOMPARE(observed.events.filter("result"), QStringList{"result IP-Update erfolgreich"});
        QCOMPARE(observed.rounds.size(), 1);
        QVERIFY(observed.rounds[0].ipv4.sent && observed.rounds[0].ipv4.accepted);
        QVERIFY(observed.rounds[0].ipv6.sent && observed.rounds[0].ipv6.accepted);
        QCOMPARE(observed.rounds[0].ipv6.address, Address6);
        QCOMPARE(observed.plans.size(), 1);
        QCOMPARE(observed.plans[0].ipv6.address, QStringLiteral("::1"));
        QCOMPARE(cycle.lastIpv6Address(), Address6);
    }

    // A tick decides for each family on its own: only the family whose address changed is sent.
    void tickSendsOnlyTheChangedFamily_data() {
        QTest::addColumn<bool>("change4");
        QTest::addColumn<bool>("change6");
        QTest::newRow("neither") << false << false;
        QTest::newRow("IPv6 alone") << false << true;
        QTest::newRow("IPv4 alone") << true << false;
        QTest::newRow("both") << true << true;
    }
    void tickSendsOnlyTheChangedFamily() {
        QFETCH(bool, change4);
        QFETCH(bool, change6);
        UpdateCycle cycle(5s);
        cycle.setFamilyPlanner([] { return bothFamilies(); });
        cycle.start();
        QVERIFY(settle(cycle));
        service4().clearRequests();
        m_service6->clearRequests();
        if (change4)
            service4().setReply(Query, "198.51.100.1");
        if (change6)
            m_service6->setReply(Query, NewAddress6.toLatin1());
        Observed observed(cycle);

        cycle.earlyTick();
        QVERIFY(settle(cycle));
        QCOMPARE(service4().count(Update), change4 ? 1 : 0);
        QCOMPARE(m_service6->count(Update), change6 ? 1 : 0);
        QCOMPARE(service4().count(Query), change4 ? 2 : 1);
        QCOMPARE(m_service6->count(Query), change6 ? 2 : 1);
        QCOMPARE(observed.rounds.size(), change4 || change6 ? 1 : 0);
        if (change6)
            QCOMPARE(cycle.lastIpv6Address(), NewAddress6);
    }

    // A service that does not answer over IPv6 is not asked over it again until the user's next step or a
    // network change, and nothing tells of it; the IPv4 line works as without IPv6.
    void serviceWithoutIpv6IsNotAsked() {
        m_service6.reset();
        UpdateCycle cycle(5s);
        int plans = 0;
        cycle.setFamilyPlanner([&plans] {
            ++plans;
            return bothFamilies();
        });
        Observed observed(cycle);
        cycle.start();
        QVERIFY(settle(cycle));
        QCOMPARE(service4().count(Update), 1);
        QCOMPARE(observed.events.filter("v6"), QStringList());
        QVERIFY(!observed.events.contains("box"));
        QCOMPARE(observed.plans.size(), 0);
        QCOMPARE(observed.rounds.size(), 1);
        QVERIFY(!observed.rounds[0].ipv6.sent);

        // The timer's ticks leave IPv6 alone, however often they come; a network change asks again.
        QVERIFY(listen6());
        auto &timer = const_cast<QTimer &>(cycle.updateTimer());
        timer.start(20);
        QTRY_VERIFY(service4().count(QStringLiteral("/ip.php")) >= 4);
        timer.stop();
        QVERIFY(settle(cycle));
        QCOMPARE(m_service6->requests().size(), 0);

        cycle.earlyTick();
        QVERIFY(settle(cycle));
        QCOMPARE(m_service6->count(Update), 1);
        QVERIFY(allFrom(*m_service6, QHostAddress::LocalHostIPv6));
        QCOMPARE(observed.plans.size(), 1);
        QVERIFY(!observed.events.contains("box"));
    }

    // Once the service has answered over IPv6, a failure there is the IPv6 line's: told to the status and the
    // round, never as a box, and the IPv4 line's update goes through beside it.
    void ipv6FailureLeavesIpv4Standing() {
        UpdateCycle cycle(5s);
        cycle.setFamilyPlanner([] { return bothFamilies(); });
        cycle.start();
        QVERIFY(settle(cycle));
        m_service6->setReply(Update, "Fehler", 500);
        Observed observed(cycle);

        cycle.forceUpdate();
        QVERIFY(settle(cycle));
        QCOMPARE(observed.events.filter("update"), (QStringList{"v6 update failed", "v4 updated " + Address4 + " ok"}));
        // The result line never reads as a success while one family failed.
        QCOMPARE(observed.events.filter("result"), QStringList{"result IPv6-Update fehlgeschlagen"});
        QVERIFY(!observed.events.contains("box"));
        QCOMPARE(observed.rounds.size(), 1);
        QVERIFY(observed.rounds[0].ipv6.sent && !observed.rounds[0].ipv6.accepted && observed.rounds[0].ipv6.reached);
        QVERIFY(observed.rounds[0].ipv4.accepted);
        QCOMPARE(cycle.lastIpv6Address(), Address6);
    }

    // An IPv4 request failure of the user's step still gets its box, after the IPv6 line has had its say.
    void ipv4FailureKeepsItsBoxAfterIpv6() {
        UpdateCycle cycle(5s);
        cycle.setFamilyPlanner([] { return bothFamilies(); });
        cycle.start();
        QVERIFY(settle(cycle));
        service4().setReply(Update, "Fehler", 500);
        Observed observed(cycle);

        cycle.forceUpdate();
        QVERIFY(settle(cycle));
        QCOMPARE(observed.events.filter(QRegularExpression("update|round|box")),
                 (QStringList{"v6 updated " + Address6 + " ok", "v4 update failed", "round", "box"}));
    }

    // A machine that reaches out over IPv6 alone: IPv4 is not asked, and nothing says it failed.
    void ipv6OnlyMachine() {
        UpdateCycle cycle(5s);
        cycle.setFamilyPlanner([] { return bothFamilies(false); });
        Observed observed(cycle);
        cycle.start();
        QVERIFY(settle(cycle));
        cycle.forceUpdate();
        QVERIFY(settle(cycle));
        QCOMPARE(service4().requests().size(), 0);
        QCOMPARE(m_service6->count(Update), 2);
        QVERIFY(!observed.events.contains("box"));
        QVERIFY(observed.events.contains("v4 shown Keine IPv4-Adresse"));
        QCOMPARE(observed.rounds.size(), 2);
        QVERIFY(!observed.rounds[1].ipv4.sent && observed.rounds[1].ipv6.accepted);
    }

    // A service named by an address literal is reached over its own family alone: the one line, as before.
    void literalServiceKeepsOneLine() {
        QVERIFY(m_folder->writeSavedSetup());
        UpdateCycle cycle(5s);
        cycle.setFamilyPlanner([] { return bothFamilies(); });
        Observed observed(cycle);
        cycle.start();
        QVERIFY(settle(cycle));
        QCOMPARE(service4().count(Update), 1);
        QCOMPARE(m_service6->requests().size(), 0);
        QCOMPARE(observed.plans.size(), 0);
        QCOMPARE(observed.events.filter("v6"), QStringList());
    }
};

QTEST_GUILESS_MAIN(TestUpdateCycleFamilies)
#include "tst_updatecyclefamilies.moc"
