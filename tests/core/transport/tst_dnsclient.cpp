// The DNS client against fake name servers on loopback: how each kind of wrong answer ends, what is read of
// the answers, the AA and RD flags, and that neither the client's end nor cancelAll() waits or calls back.
// This process's recvfrom() is wrapped below to see how much of a datagram the client takes.
#include "DnsClient.h"
#include "FakeNameServer.h"

#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QUdpSocket>
#include <QtTest>

#include <dlfcn.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <memory>

using namespace brimora::dns;
using namespace std::chrono_literals;
using Behaviour = FakeNameServer::Behaviour;
using Role = FakeNameServer::Role;
using Outcome = Answer::Outcome;

Q_DECLARE_METATYPE(FakeNameServer::Behaviour)
Q_DECLARE_METATYPE(FakeNameServer::Role)
Q_DECLARE_METATYPE(brimora::dns::Answer::Outcome)
Q_DECLARE_METATYPE(brimora::dns::RecordType)
Q_DECLARE_METATYPE(brimora::dns::DnsClient::Mode)
Q_DECLARE_METATYPE(QList<brimora::dns::Server>)

namespace {

// The most bytes one recvfrom() of this process returned. The fakes read through Qt, which uses recvmsg().
std::atomic<ssize_t> largestRecvfrom{0};

} // namespace

// Every recvfrom() of the executable comes here, the client's socket wrapper included.
extern "C" ssize_t recvfrom(int fd, void *buffer, size_t length, int flags, sockaddr *from, socklen_t *fromLength) {
    using Real = ssize_t (*)(int, void *, size_t, int, sockaddr *, socklen_t *);
    static const auto real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "recvfrom"));
    const ssize_t got = real(fd, buffer, length, flags, from, fromLength);
    ssize_t seen = largestRecvfrom.load();
    while (got > seen && !largestRecvfrom.compare_exchange_weak(seen, got)) {
    }
    return got;
}

namespace {

const QString zone = QStringLiteral("example.org");
const QString host = QStringLiteral("host.example.org");

// Short tries, so that the silent rows end quickly.
Limits quick(int tries = 1) {
    Limits limits;
    limits.perTry = 300ms;
    limits.tries = tries;
    return limits;
}

struct Asked {
    bool asking = true;
    int calls = 0;
    bool calledWithinAsk = false;
    Answer answer;
};

// Asks and lets the event loop run until the answer (or 5 s); then a little longer, to see a second call.
std::shared_ptr<Asked> ask(DnsClient &client, const QString &name, RecordType type) {
    auto asked = std::make_shared<Asked>();
    client.ask(name, type, [asked](const Answer &answer) {
        ++asked->calls;
        asked->calledWithinAsk = asked->calledWithinAsk || asked->asking;
        asked->answer = answer;
    });
    asked->asking = false;
    (void)QTest::qWaitFor([&] { return asked->calls > 0; }, 5000);
    QTest::qWait(20);
    return asked;
}

std::unique_ptr<FakeNameServer> zoneServer(const QString &address = QStringLiteral("127.0.0.1"), quint16 port = 0) {
    auto fake = std::make_unique<FakeNameServer>(Role::Authoritative);
    if (!fake->listen(address, port))
        return nullptr;
    fake->setZone(zone);
    fake->setRecords(host, RecordType::A, {QStringLiteral("192.0.2.10"), QStringLiteral("192.0.2.11")}, 600);
    fake->setRecords(zone, RecordType::NS, {QStringLiteral("ns1.example.org")}, 3600);
    fake->setRecords(QStringLiteral("six.example.org"), RecordType::AAAA,
                     {QStringLiteral("2001:db8::10"), QStringLiteral("2001:db8:0:0:1:0:0:1")}, 600);
    return fake;
}

// A loopback port where nothing listens.
quint16 closedPort() {
    QUdpSocket socket;
    socket.bind(QHostAddress::LocalHost, 0);
    return socket.localPort();
}

bool anyOverTcp(const QList<FakeNameServer::Question> &questions) {
    return std::any_of(questions.begin(), questions.end(), [](const auto &q) { return q.overTcp; });
}

} // namespace

class TestDnsClient : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void hostileServers_data();
    void hostileServers();
    void nextServerAfterFailure_data();
    void nextServerAfterFailure();
    void flags_data();
    void flags();
    void nameServerAnswer();
    void largeAnswers();
    void endWhileWaiting_data();
    void endWhileWaiting();
    void oneCallEvenForRefusedName_data();
    void oneCallEvenForRefusedName();
    void endInOwnCallback();
    void systemServers_data();
    void systemServers();
};

// One server of the zone, asked directly for host.example.org. Rows whose wrong answer c-ares itself
// ignores (id, name, type, class, source, garbage: "c-ares") are here to show how they end; the others
// rest on our code.
void TestDnsClient::hostileServers_data() {
    QTest::addColumn<Behaviour>("behaviour");
    QTest::addColumn<int>("delayMs");
    QTest::addColumn<QString>("name");
    QTest::addColumn<RecordType>("type");
    QTest::addColumn<Outcome>("outcome");
    QTest::addColumn<QStringList>("addresses");
    QTest::addColumn<bool>("overTcp");
    QTest::addColumn<QString>("reason"); // words the reason holds

    const QStringList both = {QStringLiteral("192.0.2.10"), QStringLiteral("192.0.2.11")};
    const QStringList none;
    const QString noReply = QStringLiteral("antwortet nicht");
    const QString unreadable = QStringLiteral("nicht lesbar");
    const auto A = RecordType::A;

    QTest::newRow("answer") << Behaviour::Answer << 0 << host << A << Outcome::Records << both << false << QString();
    QTest::newRow("answer in time") << Behaviour::Delay << 50 << host << A << Outcome::Records << both << false
                                    << QString();
    QTest::newRow("unknown name") << Behaviour::Answer << 0 << QStringLiteral("nothere.example.org") << A
                                  << Outcome::NameUnknown << none << false << QString();
    QTest::newRow("AAAA") << Behaviour::Answer << 0 << QStringLiteral("six.example.org") << RecordType::AAAA
                          << Outcome::Records
                          << QStringList({QStringLiteral("2001:db8::10"), QStringLiteral("2001:db8::1:0:0:1")}) << false
                          << QString();
    QTest::newRow("known name, no such records")
        << Behaviour::Answer << 0 << host << RecordType::AAAA << Outcome::Records << none << false << QString();
    QTest::newRow("name outside the zone") << Behaviour::Answer << 0 << QStringLiteral("host.example.net") << A
                                           << Outcome::NoAnswer << none << false << QStringLiteral("verweigert");
    QTest::newRow("silent") << Behaviour::Silent << 0 << host << A << Outcome::NoAnswer << none << false << noReply;
    QTest::newRow("answer too late") << Behaviour::Delay << 700 << host << A << Outcome::NoAnswer << none << false
                                     << noReply;
    // Ours: the reason. c-ares ends a refused question as "connection refused"; the reads note the code.
    QTest::newRow("refused") << Behaviour::Refuse << 0 << host << A << Outcome::NoAnswer << none << false
                             << QStringLiteral("verweigert");
    QTest::newRow("server failure") << Behaviour::ServerFailure << 0 << host << A << Outcome::NoAnswer << none << false
                                    << QStringLiteral("Fehler");
    QTest::newRow("truncated, asked again over TCP")
        << Behaviour::Truncate << 0 << host << A << Outcome::Records << both << true << QString();
    // Ours: the TCP cap (a 60000-byte answer after a 4000-byte datagram).
    QTest::newRow("oversized") << Behaviour::Oversized << 0 << host << A << Outcome::NoAnswer << none << true
                               << QStringLiteral("zu groß");
    // Ours: the parse result mapped to Broken.
    QTest::newRow("compression loop") << Behaviour::CompressionLoop << 0 << host << A << Outcome::Broken << none
                                      << false << unreadable;
    QTest::newRow("garbage (c-ares)") << Behaviour::Garbage << 0 << host << A << Outcome::NoAnswer << none << false
                                      << noReply;
    QTest::newRow("wrong id (c-ares)") << Behaviour::WrongId << 0 << host << A << Outcome::NoAnswer << none << false
                                       << noReply;
    QTest::newRow("wrong name (c-ares)") << Behaviour::WrongName << 0 << host << A << Outcome::NoAnswer << none << false
                                         << noReply;
    QTest::newRow("wrong type (c-ares)") << Behaviour::WrongType << 0 << host << A << Outcome::NoAnswer << none << false
                                         << noReply;
    QTest::newRow("wrong class (c-ares)")
        << Behaviour::WrongClass << 0 << host << A << Outcome::NoAnswer << none << false << noReply;
    QTest::newRow("from another address (c-ares)")
        << Behaviour::FromOtherAddress << 0 << host << A << Outcome::NoAnswer << none << false << noReply;
    // A record of a 300-byte owner name beside the real ones: c-ares keeps only the name asked.
    QTest::newRow("long owner name (c-ares)")
        << Behaviour::LongName << 0 << host << A << Outcome::Records << both << false << QString();
}

void TestDnsClient::hostileServers() {
    QFETCH(Behaviour, behaviour);
    QFETCH(int, delayMs);
    QFETCH(QString, name);
    QFETCH(RecordType, type);
    QFETCH(Outcome, outcome);
    QFETCH(QStringList, addresses);
    QFETCH(bool, overTcp);
    QFETCH(QString, reason);

    auto fake = zoneServer();
    QVERIFY(fake);
    fake->setBehaviour(behaviour, std::chrono::milliseconds(delayMs));
    DnsClient client({fake->server()}, DnsClient::Mode::Direct, quick());

    const auto asked = ask(client, name, type);
    QCOMPARE(asked->calls, 1);
    QVERIFY(!asked->calledWithinAsk);
    QVERIFY(!fake->questions().isEmpty());
    QCOMPARE(asked->answer.outcome, outcome);
    QCOMPARE(asked->answer.addresses, addresses);
    QCOMPARE(anyOverTcp(fake->questions()), overTcp);
    if (outcome == Outcome::NoAnswer || outcome == Outcome::Broken)
        QVERIFY2(asked->answer.reason.contains(reason), qPrintable(asked->answer.reason));
    if (outcome == Outcome::Records && !addresses.isEmpty())
        QCOMPARE(asked->answer.ttl, 600s);
}

// c-ares moves on to the next server on silence and on REFUSED; with an unreachable server alone, the
// reason says so. The servers share one port on two loopback addresses, as the zone's servers do in tests.
void TestDnsClient::nextServerAfterFailure_data() {
    QTest::addColumn<Behaviour>("first");
    QTest::newRow("silent") << Behaviour::Silent;
    QTest::newRow("refused") << Behaviour::Refuse;
    QTest::newRow("server failure") << Behaviour::ServerFailure;
}

void TestDnsClient::nextServerAfterFailure() {
    QFETCH(Behaviour, first);
    auto one = zoneServer(QStringLiteral("127.0.0.1"));
    QVERIFY(one);
    auto two = zoneServer(QStringLiteral("127.0.0.2"), one->port());
    QVERIFY(two);
    one->setBehaviour(first);
    DnsClient client({one->server(), two->server()}, DnsClient::Mode::Direct, quick());
    const auto asked = ask(client, host, RecordType::A);
    QCOMPARE(asked->calls, 1);
    QCOMPARE(asked->answer.outcome, Outcome::Records);
    QCOMPARE(asked->answer.addresses, QStringList({QStringLiteral("192.0.2.10"), QStringLiteral("192.0.2.11")}));
    QCOMPARE(one->questions().size(), 1);
    QCOMPARE(two->questions().size(), 1);
    QCOMPARE(two->questions().first().from, QStringLiteral("127.0.0.1"));

    DnsClient nobody({{QStringLiteral("127.0.0.1"), closedPort()}}, DnsClient::Mode::Direct, quick());
    const auto unreachable = ask(nobody, host, RecordType::A);
    QCOMPARE(unreachable->calls, 1);
    QCOMPARE(unreachable->answer.outcome, Outcome::NoAnswer);
    QVERIFY2(unreachable->answer.reason.contains(QStringLiteral("nicht erreichbar")),
             qPrintable(unreachable->answer.reason));
}

// AA as the server set it; RD as the mode says, seen at the server.
void TestDnsClient::flags_data() {
    QTest::addColumn<Role>("role");
    QTest::addColumn<Behaviour>("behaviour");
    QTest::addColumn<DnsClient::Mode>("mode");
    QTest::addColumn<QString>("name");
    QTest::addColumn<Outcome>("outcome");
    QTest::addColumn<bool>("authoritative");
    QTest::addColumn<bool>("recursionDesired");

    const auto direct = DnsClient::Mode::Direct;
    const QString gone = QStringLiteral("gone.example.org");
    QTest::newRow("zone's server") << Role::Authoritative << Behaviour::Answer << direct << host << Outcome::Records
                                   << true << false;
    QTest::newRow("zone's server, name unknown")
        << Role::Authoritative << Behaviour::Answer << direct << gone << Outcome::NameUnknown << true << false;
    QTest::newRow("a cache posing as the zone's server")
        << Role::Authoritative << Behaviour::NotAuthoritative << direct << host << Outcome::Records << false << false;
    QTest::newRow("resolver, recursive") << Role::Recursive << Behaviour::Answer << DnsClient::Mode::Recursive << host
                                         << Outcome::Records << false << true;
    QTest::newRow("resolver, asked directly")
        << Role::Recursive << Behaviour::Answer << direct << host << Outcome::Records << false << false;
}

void TestDnsClient::flags() {
    QFETCH(Role, role);
    QFETCH(Behaviour, behaviour);
    QFETCH(DnsClient::Mode, mode);
    QFETCH(QString, name);
    QFETCH(Outcome, outcome);
    QFETCH(bool, authoritative);
    QFETCH(bool, recursionDesired);

    FakeNameServer fake(role);
    QVERIFY(fake.listen());
    fake.setZone(zone);
    fake.setRecords(host, RecordType::A, {QStringLiteral("198.51.100.7")});
    fake.setBehaviour(behaviour);
    DnsClient client({fake.server()}, mode, quick());
    const auto asked = ask(client, name, RecordType::A);
    QCOMPARE(asked->answer.outcome, outcome);
    QCOMPARE(asked->answer.authoritative, authoritative);
    QCOMPARE(fake.questions().size(), 1);
    QCOMPARE(fake.questions().first().recursionDesired, recursionDesired);
}

// NS names come lower case without the final dot; one of more than 253 characters (made through a
// compression pointer) is left out; the TTL is the smallest of the answer's NS records.
void TestDnsClient::nameServerAnswer() {
    auto fake = zoneServer();
    QVERIFY(fake);
    fake->setRecords(zone, RecordType::NS, {QStringLiteral("NS1.Example.ORG."), QStringLiteral("ns2.EXAMPLE.net")},
                     200);
    fake->setBehaviour(Behaviour::LongName);
    DnsClient client({fake->server()}, DnsClient::Mode::Direct, quick());
    const auto asked = ask(client, QStringLiteral("Example.Org"), RecordType::NS);
    QCOMPARE(asked->answer.outcome, Outcome::Records);
    QVERIFY(asked->answer.authoritative);
    QCOMPARE(asked->answer.nameServers,
             QStringList({QStringLiteral("ns1.example.org"), QStringLiteral("ns2.example.net")}));
    QCOMPARE(asked->answer.ttl, 200s);
    QVERIFY(asked->answer.addresses.isEmpty());
}

// A datagram of about 4000 bytes is never read whole (one byte over 512, then TCP); with the TCP cap
// lifted, the 60000-byte answer is read in full, and its smallest TTL counts.
void TestDnsClient::largeAnswers() {
    auto fake = zoneServer();
    QVERIFY(fake);
    fake->setRecords(host, RecordType::A, {QStringLiteral("192.0.2.10")}, 60);
    fake->setBehaviour(Behaviour::Oversized);

    largestRecvfrom = 0;
    DnsClient capped({fake->server()}, DnsClient::Mode::Direct, quick());
    const auto cut = ask(capped, host, RecordType::A);
    QCOMPARE(cut->answer.outcome, Outcome::NoAnswer);
    QVERIFY(anyOverTcp(fake->questions()));
    QVERIFY2(largestRecvfrom > 0 && largestRecvfrom <= 513, qPrintable(QString::number(largestRecvfrom)));

    Limits lifted = quick();
    lifted.maxTcpAnswer = 65535;
    DnsClient whole({fake->server()}, DnsClient::Mode::Direct, lifted);
    const auto read = ask(whole, host, RecordType::A);
    QCOMPARE(read->answer.outcome, Outcome::Records);
    QVERIFY2(read->answer.addresses.size() > 3000, qPrintable(QString::number(read->answer.addresses.size())));
    QCOMPARE(read->answer.addresses.first(), QStringLiteral("192.0.2.10"));
    QCOMPARE(read->answer.ttl, 60s);
}

// Questions on a silent server with long tries: the client's end and cancelAll() return at once and call
// nothing back, ever, not even an answer already queued; after cancelAll() the client asks on as before.
void TestDnsClient::endWhileWaiting_data() {
    QTest::addColumn<bool>("destroy");
    QTest::newRow("client ends") << true;
    QTest::newRow("cancelAll") << false;
}

void TestDnsClient::endWhileWaiting() {
    QFETCH(bool, destroy);
    auto silent = zoneServer();
    QVERIFY(silent);
    silent->setBehaviour(Behaviour::Silent);
    Limits slow;
    slow.perTry = 10s;
    slow.tries = 3;
    auto client = std::make_unique<DnsClient>(QList<Server>{silent->server()}, DnsClient::Mode::Direct, slow);
    int calls = 0;
    client->ask(host, RecordType::A, [&calls](const Answer &) { ++calls; });
    client->ask(host, RecordType::NS, [&calls](const Answer &) { ++calls; });
    QTRY_COMPARE(silent->questions().size(), 2);
    // And one whose answer is already on its way: c-ares refused the name within ask().
    client->ask(QString(64, QLatin1Char('a')) + QStringLiteral(".example.org"), RecordType::A,
                [&calls](const Answer &) { ++calls; });

    QElapsedTimer clock;
    clock.start();
    if (destroy)
        client.reset();
    else
        client->cancelAll();
    QVERIFY2(clock.elapsed() < 1000, qPrintable(QString::number(clock.elapsed())));
    QTest::qWait(100);
    QCOMPARE(calls, 0);
    if (destroy)
        return;

    silent->setBehaviour(Behaviour::Answer);
    const auto asked = ask(*client, host, RecordType::A);
    QCOMPARE(asked->calls, 1);
    QCOMPARE(asked->answer.outcome, Outcome::Records);
    QCOMPARE(calls, 0);
}

// Questions that end before any is sent: a label of 64 characters, which c-ares refuses within
// ares_query(), and a client without one usable server (which must not fall back to the system's). The
// answer still comes once, later.
void TestDnsClient::oneCallEvenForRefusedName_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("serverAddress"); // empty: the fake's

    QTest::newRow("label of 64") << QString(64, QLatin1Char('a')) + QStringLiteral(".example.org") << QString();
    QTest::newRow("no usable server") << host << QStringLiteral("ns1.example.org");
}

void TestDnsClient::oneCallEvenForRefusedName() {
    QFETCH(QString, name);
    QFETCH(QString, serverAddress);
    auto fake = zoneServer();
    QVERIFY(fake);
    const Server server = serverAddress.isEmpty() ? fake->server() : Server{serverAddress, fake->port()};
    DnsClient client({server}, DnsClient::Mode::Direct, quick());
    const auto asked = ask(client, name, RecordType::A);
    QCOMPARE(asked->calls, 1);
    QVERIFY(!asked->calledWithinAsk);
    QCOMPARE(asked->answer.outcome, Outcome::NoAnswer);
    QVERIFY(!asked->answer.reason.isEmpty());
    QVERIFY(fake->questions().isEmpty());
}

// The caller may end the client in a callback, with another question under way or answered: nothing follows.
void TestDnsClient::endInOwnCallback() {
    auto fake = zoneServer();
    QVERIFY(fake);
    auto client = std::make_unique<DnsClient>(QList<Server>{fake->server()}, DnsClient::Mode::Direct, quick());
    int calls = 0;
    auto end = [&](const Answer &) {
        ++calls;
        client.reset();
    };
    client->ask(host, RecordType::A, end);
    client->ask(QStringLiteral("six.example.org"), RecordType::AAAA, end);
    QTRY_VERIFY(!client);
    QTest::qWait(100);
    QCOMPARE(calls, 1);
}

// The system's servers as the resolver file names them. c-ares itself falls back to 127.0.0.1 when the file
// names none it can read, or cannot be read: then none.
void TestDnsClient::systemServers_data() {
    QTest::addColumn<QByteArray>("file"); // null: no file
    QTest::addColumn<QList<Server>>("servers");

    QTest::newRow("two servers") << QByteArray("# written by hand\nsearch example.org\nnameserver 192.0.2.53\n"
                                               "nameserver  2001:DB8:0::53 \noptions ndots:2\n")
                                 << QList<Server>{{QStringLiteral("192.0.2.53"), 53},
                                                  {QStringLiteral("2001:db8::53"), 53}};
    QTest::newRow("loopback named") << QByteArray("nameserver 127.0.0.1\n")
                                    << QList<Server>{{QStringLiteral("127.0.0.1"), 53}};
    QTest::newRow("none named") << QByteArray("search example.org\noptions ndots:2\n") << QList<Server>();
    QTest::newRow("commented out") << QByteArray("# nameserver 192.0.2.53\n") << QList<Server>();
    QTest::newRow("no address") << QByteArray("nameserver not-an-address\n") << QList<Server>();
    QTest::newRow("empty") << QByteArray("") << QList<Server>();
    QTest::newRow("no file") << QByteArray() << QList<Server>();
}

void TestDnsClient::systemServers() {
    QFETCH(QByteArray, file);
    QFETCH(QList<Server>, servers);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("resolv.conf"));
    if (!file.isNull()) {
        QFile out(path);
        QVERIFY(out.open(QIODevice::WriteOnly));
        out.write(file);
    }
    QCOMPARE(DnsClient::serversIn(path), servers);
}

QTEST_GUILESS_MAIN(TestDnsClient)
#include "tst_dnsclient.moc"
