/*
 * Runs a NameCheck from end to end against three fake name servers on loopback addresses, one
 * playing the system's resolver and two playing the zone's own servers. A test fills their records
 * through delegate(), picks how they misbehave, starts a check and lets the event loop run until
 * the callback comes. It then compares the verdict, the addresses and the German reason, and also
 * the servers' question logs, since whom the check asked matters as much as what it concluded. The
 * resolver's cache is primed with an outdated address, so a check that trusted it would reach the
 * wrong verdict. The last test stands apart: it only reads the resolver setting from the
 * environment.
 */
#include "FakeNameServer.h"
#include "NameCheck.h"

#include <QElapsedTimer>
#include <QtTest>

#include <memory>
#include <optional>

// Lets the two enums be columns of the data tables. The macro specialises a Qt template, so it has
// to stand outside any namespace.
Q_DECLARE_METATYPE(FakeNameServer::Behaviour)
Q_DECLARE_METATYPE(brimora::NameCheckResult::Kind)

using namespace brimora;
using namespace std::chrono_literals;
using Behaviour = FakeNameServer::Behaviour;
using Kind = NameCheckResult::Kind;
using dns::RecordType;

namespace {

// The addresses come from the ranges reserved for documentation. They only travel as record data
// and are never contacted; the servers themselves sit on loopback addresses.
const QString Zone = QStringLiteral("example.org");
const QString Host = QStringLiteral("home.example.org");
const QString Own = QStringLiteral("203.0.113.7");
const QString Old = QStringLiteral("198.51.100.4");
const QString Other = QStringLiteral("192.0.2.9");
const QString Own6 = QStringLiteral("2001:db8::7");
const QString Other6 = QStringLiteral("2001:db8::9");

// Small bounds: a silent server costs a few hundred milliseconds, not seconds.
dns::Limits quickLimits() {
    dns::Limits limits;
    // One try of 400 ms ends well before the 2 s deadline, so a silent server is reported as not
    // answering and not as a check that took too long.
    limits.perTry = 400ms;
    limits.tries = 1;
    return limits;
}
// The row "resolver slower than the deadline" expects this value in its text ("länger als 2
// Sekunden"), so the two have to change together.
constexpr std::chrono::milliseconds QuickDeadline = 2s;

// A check's callbacks: how many came, and the last result.
struct Outcome {
    int calls = 0;
    NameCheckResult result;
    // The callback holds a pointer to this object, so an Outcome must stay where it is, neither
    // copied nor moved, for as long as its check may still call back.
    NameChecker::Checked callback() {
        return [this](const NameCheckResult &checked) {
            // A count instead of a flag, so that a second callback shows up as well as a missing
            // one.
            ++calls;
            result = checked;
        };
    }
};

// Turns a server's log into text that can be compared whole, in the order logged: an A question
// for the host with recursion desired becomes "home.example.org A RD", without it
// "home.example.org A". A type other than NS and AAAA is written as A.
QStringList questionsOf(const FakeNameServer &server) {
    QStringList asked;
    for (const FakeNameServer::Question &question : server.questions()) {
        const char *type = question.type == RecordType::NS ? " NS" : question.type == RecordType::AAAA ? " AAAA" : " A";
        asked << question.name + QString::fromLatin1(type) +
                     QString::fromLatin1(question.recursionDesired ? " RD" : "");
    }
    return asked;
}

} // namespace

// Qt Test calls init() and cleanup() around each data row, not just each test function, so every
// row starts with new servers, empty logs and no records from the row before.
class TestNameCheck : public QObject {
    Q_OBJECT

private:
    // The system's resolver on 127.0.0.1, the zone's two servers on 127.0.0.2 and 127.0.0.3, one port.
    std::unique_ptr<FakeNameServer> m_resolver;
    std::unique_ptr<FakeNameServer> m_ns1;
    std::unique_ptr<FakeNameServer> m_ns2;

    // Reads the resolver's address and port at the time of the call, so it is of use only after
    // init() has made the resolver listen.
    NameServerSetup setup() const { return {m_resolver->server(), false}; }
    // The address:port form in which the result lists the servers it asked.
    QString at(const FakeNameServer &server) const { return server.address() + u':' + QString::number(server.port()); }

    // The zone example.org with the given servers (ns1, ns2) at the resolver; the resolver's cache holds
    // the old address of the host.
    void delegate(const QStringList &servers = {QStringLiteral("ns1.example.org")}) {
        m_resolver->setRecords(Zone, RecordType::NS, servers);
        m_resolver->setRecords(QStringLiteral("ns1.example.org"), RecordType::A, {m_ns1->address()});
        // Both server names resolve whatever the list says, so the NS records alone decide whether
        // the second server takes part.
        m_resolver->setRecords(QStringLiteral("ns2.example.org"), RecordType::A, {m_ns2->address()});
        // With Own expected, a check that took the resolver's word for the host would end as
        // Differs.
        m_resolver->setRecords(Host, RecordType::A, {Old}, 3600);
    }

    // One check to its end; the result, or nothing when no callback came in time.
    std::optional<NameCheckResult> check(const QString &host = Host, const QString &expected = Own,
                                         const NameServerSetup *other = nullptr,
                                         const dns::Limits &limits = quickLimits()) {
        NameCheck checker(other ? *other : setup(), limits, QuickDeadline);
        Outcome outcome;
        checker.check(host, expected, outcome.callback());
        // Never from within check().
        if (outcome.calls != 0)
            return std::nullopt;
        // Longer than the 2 s deadline, by which a check has to have reached a verdict; running
        // out here means that the callback is missing, not that the servers were slow.
        if (!QTest::qWaitFor([&] { return outcome.calls > 0; }, 5000))
            return std::nullopt;
        return outcome.result;
    }

private Q_SLOTS:
    void init() {
        m_resolver = std::make_unique<FakeNameServer>(FakeNameServer::Role::Recursive);
        m_ns1 = std::make_unique<FakeNameServer>(FakeNameServer::Role::Authoritative);
        m_ns2 = std::make_unique<FakeNameServer>(FakeNameServer::Role::Authoritative);
        // The resolver listens first because the other two take over its port. NS and A records
        // carry no port, so the check can reach the zone's servers only on the one it already
        // knows.
        QVERIFY(m_resolver->listen(QStringLiteral("127.0.0.1")));
        QVERIFY(m_ns1->listen(QStringLiteral("127.0.0.2"), m_resolver->port()));
        QVERIFY(m_ns2->listen(QStringLiteral("127.0.0.3"), m_resolver->port()));
        m_ns1->setZone(Zone);
        m_ns2->setZone(Zone);
    }
    void cleanup() {
        m_ns2.reset();
        m_ns1.reset();
        m_resolver.reset();
    }

    // The resolver still serves the old address from its cache; the zone's own servers have the new one.
    void staleCacheDoesNotCount() {
        // Both servers are delegated and both hold the new address, with lifetimes of 120 s and
        // 600 s; the result has to carry 120 s, after which the first server's answer may no
        // longer be kept.
        delegate({QStringLiteral("ns1.example.org"), QStringLiteral("ns2.example.org")});
        m_ns1->setRecords(Host, RecordType::A, {Own}, 120);
        m_ns2->setRecords(Host, RecordType::A, {Own}, 600);

        const auto result = check();
        QVERIFY(result);
        QCOMPARE(result->kind, Kind::Matches);
        QCOMPARE(result->addresses, QStringList{Own});
        // The shorter of the two lifetimes.
        QCOMPARE(result->ttl, 120s);
        QCOMPARE(result->askedServers, QStringList({at(*m_ns1), at(*m_ns2)}));
        // The host's A went to the zone's servers directly, without recursion; the resolver was asked for
        // the zone and its servers, never for the host's address.
        for (const FakeNameServer *server : {m_ns1.get(), m_ns2.get()}) {
            QCOMPARE(questionsOf(*server), QStringList{Host + QStringLiteral(" A")});
            QCOMPARE(server->questions().first().from, QStringLiteral("127.0.0.1"));
        }
        QVERIFY(!questionsOf(*m_resolver).contains(Host + QStringLiteral(" A RD")));
        QVERIFY(questionsOf(*m_resolver).contains(QStringLiteral("ns1.example.org A RD")));
    }

    // The zone's server holds A and AAAA records of the host; the expected address's family picks which
    // record is asked.
    void zoneAnswers_data() {
        QTest::addColumn<QString>("expected");
        QTest::addColumn<QStringList>("heldA");
        QTest::addColumn<QStringList>("heldAaaa");
        QTest::addColumn<Kind>("kind");
        QTest::addColumn<QStringList>("addresses");

        // As held records it means that the server has none of that type, as expected addresses
        // that the result lists none.
        const QStringList none;
        QTest::newRow("the address") << Own << QStringList{Own} << none << Kind::Matches << QStringList{Own};
        // One match among several is enough, and the result still lists all the addresses in the
        // order the server gave them.
        QTest::newRow("it among others") << Own << QStringList{Other, Own} << none << Kind::Matches
                                         << QStringList{Other, Own};
        QTest::newRow("another address") << Own << QStringList{Other} << none << Kind::Differs << QStringList{Other};
        // The name unknown at the zone (NXDOMAIN from its own server).
        QTest::newRow("no such name") << Own << none << none << Kind::Differs << none;
        // An IPv6 address of the host is not an answer for its IPv4 address.
        QTest::newRow("only an AAAA record") << Own << none << QStringList{Own6} << Kind::Differs << none;

        // The IPv4 address is held as well, to show that it stays out of the result of an IPv6
        // check.
        QTest::newRow("IPv6: the address")
            << Own6 << QStringList{Own} << QStringList{Own6} << Kind::Matches << QStringList{Own6};
        // The same address as 2001:db8::7 with its zeros written out and in upper case. Comparing
        // the texts would give Differs, so the addresses have to be compared by value; the result
        // shows the short form.
        QTest::newRow("IPv6: written differently")
            << QStringLiteral("2001:0DB8:0:0::0:7") << none << QStringList{Own6} << Kind::Matches << QStringList{Own6};
        QTest::newRow("IPv6: another address")
            << Own6 << QStringList{Own} << QStringList{Other6} << Kind::Differs << QStringList{Other6};
        // The name is known with an A record only: no IPv6 address, and the A address is not one.
        QTest::newRow("IPv6: only an A record") << Own6 << QStringList{Own} << none << Kind::Differs << none;
    }
    void zoneAnswers() {
        QFETCH(QString, expected);
        QFETCH(QStringList, heldA);
        QFETCH(QStringList, heldAaaa);
        QFETCH(Kind, kind);
        QFETCH(QStringList, addresses);
        delegate();
        m_ns1->setRecords(Host, RecordType::A, heldA);
        m_ns1->setRecords(Host, RecordType::AAAA, heldAaaa);

        const auto result = check(Host, expected);
        QVERIFY(result);
        QCOMPARE(result->kind, kind);
        QCOMPARE(result->addresses, addresses);
        QCOMPARE(result->askedServers, QStringList{at(*m_ns1)});
        // One question of the family's type, without recursion.
        const bool six = expected.contains(u':');
        // The whole log is compared, so a repeated question, one of the other family or one with
        // recursion desired fails the row.
        QCOMPARE(questionsOf(*m_ns1), QStringList{Host + QString::fromLatin1(six ? " AAAA" : " A")});
    }

    // The zone's second server when the first one fails it in some way, and the first one alone.
    void twoServers_data() {
        QTest::addColumn<Behaviour>("first");
        QTest::addColumn<bool>("withSecond");
        QTest::addColumn<Kind>("kind");
        // Empty where the check reaches a verdict; otherwise it tells a server that stays silent
        // from one that answers without authority.
        QTest::addColumn<QString>("reason");

        QTest::newRow("one silent, the other answers") << Behaviour::Silent << true << Kind::Matches << QString();
        QTest::newRow("one posing as cache, the other answers")
            << Behaviour::NotAuthoritative << true << Kind::Matches << QString();
        QTest::newRow("one refusing, the other answers") << Behaviour::Refuse << true << Kind::Matches << QString();
        QTest::newRow("the only one silent")
            << Behaviour::Silent << false << Kind::NotCheckable
            << QStringLiteral("die Namensserver der Zone „example.org“ antworten nicht");
        QTest::newRow("the only one posing as cache")
            << Behaviour::NotAuthoritative << false << Kind::NotCheckable
            << QStringLiteral("die Namensserver der Zone „example.org“ antworten nicht maßgeblich");
    }
    void twoServers() {
        QFETCH(Behaviour, first);
        QFETCH(bool, withSecond);
        QFETCH(Kind, kind);
        QFETCH(QString, reason);
        delegate(withSecond ? QStringList{QStringLiteral("ns1.example.org"), QStringLiteral("ns2.example.org")}
                            : QStringList{QStringLiteral("ns1.example.org")});
        // What the failing server holds must not count either way.
        m_ns1->setRecords(Host, RecordType::A, {Old});
        // If this server's answer counted, Old would turn up among the addresses of the rows with
        // two servers, and the row of the only server posing as cache would end as Differs.
        m_ns1->setBehaviour(first);
        // Set in every row, but without the second NS record nothing leads the check to this
        // server.
        m_ns2->setRecords(Host, RecordType::A, {Own});

        const auto result = check();
        QVERIFY(result);
        QCOMPARE(result->kind, kind);
        QCOMPARE(result->reason, reason);
        QCOMPARE(result->addresses, kind == Kind::Matches ? QStringList{Own} : QStringList());
        // The failing server is listed too: the list tells who was asked, not who gave a usable
        // answer.
        const QStringList asked = withSecond ? QStringList{at(*m_ns1), at(*m_ns2)} : QStringList{at(*m_ns1)};
        QCOMPARE(result->askedServers, asked);
    }

    // Answers that do not belong to the question are dropped; a truncated one is asked again over TCP.
    void hostileZoneServer_data() {
        QTest::addColumn<Behaviour>("behaviour");
        QTest::addColumn<Kind>("kind");

        // These rows expect NotCheckable and not Differs: an answer that was dropped says nothing
        // about the host, just as if the server had stayed silent.
        QTest::newRow("wrong id") << Behaviour::WrongId << Kind::NotCheckable;
        QTest::newRow("wrong name") << Behaviour::WrongName << Kind::NotCheckable;
        QTest::newRow("from another address") << Behaviour::FromOtherAddress << Kind::NotCheckable;
        QTest::newRow("compression loop") << Behaviour::CompressionLoop << Kind::NotCheckable;
        QTest::newRow("truncated") << Behaviour::Truncate << Kind::Matches;
    }
    void hostileZoneServer() {
        QFETCH(Behaviour, behaviour);
        QFETCH(Kind, kind);
        delegate();
        // The server holds the expected address, so a bad answer that was accepted after all would
        // show as Matches.
        m_ns1->setRecords(Host, RecordType::A, {Own});
        m_ns1->setBehaviour(behaviour);

        const auto result = check();
        QVERIFY(result);
        QCOMPARE(result->kind, kind);
        if (kind == Kind::NotCheckable)
            QVERIFY(result->addresses.isEmpty());
        // The first try goes over UDP and comes back cut short, so the question over TCP has to be
        // the last one logged.
        if (behaviour == Behaviour::Truncate)
            QVERIFY(m_ns1->questions().last().overTcp);
    }

    void zoneWalk_data() {
        QTest::addColumn<QString>("host");
        QTest::addColumn<bool>("subZone");
        // The NS questions the resolver should see; an empty list means that they are not
        // compared.
        QTest::addColumn<QStringList>("walked");

        // Never above two labels: "org" is not asked.
        QTest::newRow("three labels below the zone") << QStringLiteral("a.b.c.example.org") << false
                                                     << QStringList{"a.b.c.example.org NS RD", "b.c.example.org NS RD",
                                                                    "c.example.org NS RD", "example.org NS RD"};
        QTest::newRow("the longest zone wins") << QStringLiteral("a.b.c.example.org") << true << QStringList();
        QTest::newRow("a name with a final dot, upper case")
            << QStringLiteral("Home.Example.ORG.") << false
            << QStringList{"home.example.org NS RD", "example.org NS RD"};
    }
    void zoneWalk() {
        QFETCH(QString, host);
        QFETCH(bool, subZone);
        QFETCH(QStringList, walked);
        delegate();
        // The form in which the name is put into the records: "Home.Example.ORG." becomes
        // "home.example.org".
        const QString name = host.toLower().chopped(host.endsWith(u'.') ? 1 : 0);
        // With a zone of its own below, the parent's server gets the outdated address, so asking
        // it by mistake would spoil the verdict.
        m_ns1->setRecords(name, RecordType::A, {subZone ? Old : Own});
        if (subZone) {
            // c.example.org has servers of its own: the parent's server is not asked.
            m_resolver->setRecords(QStringLiteral("c.example.org"), RecordType::NS,
                                   {QStringLiteral("ns2.example.org")});
            m_ns2->setZone(QStringLiteral("c.example.org"));
            m_ns2->setRecords(name, RecordType::A, {Own});
        }

        const auto result = check(host);
        QVERIFY(result);
        QCOMPARE(result->kind, Kind::Matches);
        QCOMPARE(result->askedServers, QStringList{at(subZone ? *m_ns2 : *m_ns1)});
        QVERIFY(questionsOf(subZone ? *m_ns1 : *m_ns2).isEmpty());
        if (!walked.isEmpty()) {
            // The space before NS makes the filter pick by question type; the address questions
            // for ns1 and ns2 fall out.
            QStringList asked = questionsOf(*m_resolver).filter(QStringLiteral(" NS"));
            // Sorted on both sides, because the walk's questions need not reach the resolver in a
            // fixed order. For a.b.c.example.org there are four, from five labels down to two.
            asked.sort();
            walked.sort();
            QCOMPARE(asked, walked);
        }
    }

    void notCheckable_data() {
        // Names what is wrong with the name servers. Empty means that the host or the address
        // itself is unusable, which has to be noticed before a question is sent.
        QTest::addColumn<QString>("situation");
        QTest::addColumn<QString>("host");
        QTest::addColumn<QString>("expected");
        QTest::addColumn<QString>("reason");

        QTest::newRow("resolution off") << "off" << Host << Own << "keine Namensauflösung eingerichtet";
        QTest::newRow("no zone") << "no zone" << Host << Own << "die Zone von „home.example.org“ ist nicht zu finden";
        QTest::newRow("resolver silent") << "resolver silent" << Host << Own << "der Namensserver antwortet nicht";
        QTest::newRow("resolver slower than the deadline")
            << "resolver slow" << Host << Own << "die Prüfung brauchte länger als 2 Sekunden";
        QTest::newRow("servers without address")
            << "no server address" << Host << Own << "die Namensserver der Zone „example.org“ haben keine IPv4-Adresse";
        QTest::newRow("one label") << ""
                                   << "localhost" << Own << "„localhost“ ist kein vollständiger Hostname";
        QTest::newRow("empty label") << ""
                                     << "home..example.org" << Own << "„home..example.org“ ist kein gültiger Hostname";
        // DNS allows 63 characters in a label, so this one is a single character too long while
        // the whole name is still short enough.
        const QString longLabel = QString(64, u'a') + QStringLiteral(".example.org");
        QTest::newRow("label of 64") << "" << longLabel << Own
                                     << u"„"_qs + longLabel + u"“ ist kein gültiger Hostname"_qs;
        // Starts with 11 characters and grows by 10 each round: 251 is still within the bound, so
        // one more round makes it 261. Its labels stay at 9 characters or fewer, so only the total
        // length can be the reason for refusing it.
        QString longName = QStringLiteral("example.org");
        while (longName.size() <= 253)
            longName.prepend(QStringLiteral("abcdefghi."));
        QTest::newRow("name of more than 253")
            << "" << longName << Own << u"„"_qs + longName + u"“ ist kein gültiger Hostname"_qs;
        QTest::newRow("a name as address") << "" << Host << "home.example.org"
                                           << "„home.example.org“ ist keine IPv4- oder IPv6-Adresse";
        // The part before the slash would be a good address alone; the text has to be refused as a
        // whole instead of being cut.
        QTest::newRow("IPv6 with a prefix length") << "" << Host << "2001:db8::7/64"
                                                   << "„2001:db8::7/64“ ist keine IPv4- oder IPv6-Adresse";
    }
    void notCheckable() {
        QFETCH(QString, situation);
        QFETCH(QString, host);
        QFETCH(QString, expected);
        QFETCH(QString, reason);
        delegate();
        // The zone's server is ready with the right answer, so a check that got past the obstacle
        // would end as Matches.
        m_ns1->setRecords(Host, RecordType::A, {Own});
        NameServerSetup chosen = setup();
        if (situation == u"off")
            chosen = {std::nullopt, true};
        else if (situation == u"no zone")
            m_resolver->setRecords(Zone, RecordType::NS, {});
        else if (situation == u"resolver silent")
            m_resolver->setBehaviour(Behaviour::Silent);
        else if (situation == u"resolver slow")
            m_resolver->setBehaviour(Behaviour::Delay, 3s);
        else if (situation == u"no server address")
            m_resolver->setRecords(QStringLiteral("ns1.example.org"), RecordType::A, {});

        // Slow answers: questions allowed to wait longer than the whole check.
        dns::Limits limits = quickLimits();
        // With the usual 400 ms the question would give up first and the reason would be a silent
        // server. At 5 s per try and an answer after 3 s, the deadline of 2 s is what ends the
        // check.
        if (situation == u"resolver slow")
            limits.perTry = 5s;
        QElapsedTimer took;
        took.start();
        const auto result = check(host, expected, &chosen, limits);
        QVERIFY(result);
        QCOMPARE(result->kind, Kind::NotCheckable);
        QCOMPARE(result->reason, reason);
        QVERIFY(result->addresses.isEmpty());
        QVERIFY(questionsOf(*m_ns1).isEmpty());
        // With resolution off or with unusable input not even the resolver may be asked; in the
        // other situations it is asked and the check fails later.
        if (situation == u"off" || situation.isEmpty())
            QVERIFY(questionsOf(*m_resolver).isEmpty());
        // Leaves room for the 2 s deadline but not for the 5 s try of the slow case.
        QVERIFY(took.elapsed() < 4000);
    }

    // A check that is dropped never calls back, and dropping it never waits for a server.
    void droppedCheck_data() {
        QTest::addColumn<QString>("how");
        QTest::newRow("checker destroyed") << "destroyed";
        QTest::newRow("cancelled") << "cancelled";
        QTest::newRow("replaced by a new check") << "replaced";
    }
    void droppedCheck() {
        QFETCH(QString, how);
        delegate();
        m_ns1->setRecords(Host, RecordType::A, {Own});
        m_ns1->setBehaviour(Behaviour::Silent);
        // A try longer than the time a destructor may take; the dropped check would have ended well
        // before the wait below.
        dns::Limits limits = quickLimits();
        limits.perTry = 1500ms;
        auto checker = std::make_unique<NameCheck>(setup(), limits, QuickDeadline);
        Outcome dropped;
        checker->check(Host, Own, dropped.callback());
        // Waits until the question has reached the server, so that the check is dropped in the
        // middle of waiting for an answer and not before it has begun.
        QTRY_COMPARE(m_ns1->questions().size(), 1);

        Outcome replacing;
        QElapsedTimer took;
        took.start();
        if (how == u"destroyed")
            checker.reset();
        else if (how == u"cancelled")
            checker->cancel();
        else
            checker->check(QStringLiteral("office.example.org"), Own, replacing.callback());
        // Below the 1500 ms of a try, so dropping a check by sitting out its open question would
        // fail here.
        QVERIFY(took.elapsed() < 1000);

        if (how == u"replaced") {
            // The new check runs to its own end and calls back once; the zone's server is still
            // silent, so it ends as NotCheckable.
            QTRY_COMPARE_WITH_TIMEOUT(replacing.calls, 1, 5000);
            QCOMPARE(replacing.result.kind, Kind::NotCheckable);
        }
        // Runs past both the try of 1500 ms and the deadline of 2 s, so a callback of the dropped
        // check would have come by now.
        QTest::qWait(2500);
        QCOMPARE(dropped.calls, 0);
    }

    // Exactly one callback, also when late answers come after the verdict.
    void oneCallback() {
        delegate({QStringLiteral("ns1.example.org"), QStringLiteral("ns2.example.org")});
        m_ns1->setRecords(Host, RecordType::A, {Own});
        m_ns2->setRecords(Host, RecordType::A, {Own});
        // The second answer comes after 2 s, later than the deadline of 1 s but within the 5 s of
        // a try, so its question is still open when the verdict falls.
        m_ns2->setBehaviour(Behaviour::Delay, 2s);
        dns::Limits patient = quickLimits();
        patient.perTry = 5s;
        NameCheck checker(setup(), patient, 1s);
        Outcome outcome;
        checker.check(Host, Own, outcome.callback());
        QTRY_COMPARE(outcome.calls, 1);
        // The deadline took the first server's answer; the second one's came too late to count.
        QCOMPARE(outcome.result.kind, Kind::Matches);
        // Shows that the second server was really asked; otherwise no late answer would be on its
        // way and the count below would prove nothing.
        QTRY_COMPARE(m_ns2->questions().size(), 1);
        // The verdict falls after about 1 s and the late answer comes at about 2 s, so waiting
        // until about 2.5 s covers it.
        QTest::qWait(1500);
        QCOMPARE(outcome.calls, 1);
    }

    void setupFromEnvironment_data() {
        QTest::addColumn<QByteArray>("value");
        QTest::addColumn<bool>("off");
        // Empty when no resolver is to be read. A malformed value then gives the same as an unset
        // one: not off, and no resolver.
        QTest::addColumn<QString>("address");
        QTest::addColumn<int>("port");

        QTest::newRow("off") << QByteArray("off") << true << QString() << 0;
        QTest::newRow("IPv4") << QByteArray("127.0.0.1:5353") << false << "127.0.0.1" << 5353;
        // The brackets set the address apart from the port and are not part of the address read.
        QTest::newRow("IPv6 in brackets") << QByteArray("[::1]:5353") << false << "::1" << 5353;
        // A null byte array, which the test takes as the sign to remove the variable instead of
        // setting it to an empty text.
        QTest::newRow("unset") << QByteArray() << false << QString() << 0;
        // Without brackets the last colon could belong to the address as well as to the port, so
        // the value is refused instead of guessed at.
        QTest::newRow("IPv6 without brackets") << QByteArray("::1:53") << false << QString() << 0;
        QTest::newRow("no port") << QByteArray("127.0.0.1") << false << QString() << 0;
        QTest::newRow("port 0") << QByteArray("127.0.0.1:0") << false << QString() << 0;
        // One more than 65535, the largest port; cut down to 16 bits it would become 0.
        QTest::newRow("port too large") << QByteArray("127.0.0.1:65536") << false << QString() << 0;
        QTest::newRow("a name") << QByteArray("localhost:53") << false << QString() << 0;
        // The word counts only in lower case.
        QTest::newRow("Off") << QByteArray("Off") << false << QString() << 0;
    }
    void setupFromEnvironment() {
        QFETCH(QByteArray, value);
        QFETCH(bool, off);
        QFETCH(QString, address);
        QFETCH(int, port);
        const QByteArray before = qgetenv("BRIMORA_TEST_RESOLVER");
        if (value.isNull())
            qunsetenv("BRIMORA_TEST_RESOLVER");
        else
            qputenv("BRIMORA_TEST_RESOLVER", value);
        const NameServerSetup read = NameServerSetup::fromEnvironment();
        // Stands before the comparisons, since a failed QCOMPARE returns from the function at once
        // and would leave the row's value set for the tests that follow.
        qputenv("BRIMORA_TEST_RESOLVER", before);

        QCOMPARE(read.off, off);
        QCOMPARE(read.resolver.has_value(), !address.isEmpty());
        if (read.resolver) {
            QCOMPARE(read.resolver->address, address);
            QCOMPARE(int(read.resolver->port), port);
        }
    }
};

// The sockets and timers need an event loop but no window system, so a core application is enough
// and the test also runs without a display.
QTEST_GUILESS_MAIN(TestNameCheck)
#include "tst_namecheck.moc"
