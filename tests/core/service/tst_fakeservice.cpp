// The fake service's modes the benchmarks rely on: when requests arrived, a connection per answer, and the
// TLS front that resumes sessions as a web server does, or never does.
#include "FakeService.h"
#include "HttpClient.h"
#include "TlsRelay.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTcpSocket>
#include <QtTest>

#include <memory>

using namespace brimora::service::http;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using Behaviour = FakeService::Behaviour;
using Transport = FakeService::Transport;

Q_DECLARE_METATYPE(FakeService::Behaviour)
Q_DECLARE_METATYPE(FakeService::Transport)

namespace {

const QByteArray notFoundPage = "<html><body>404 Not Found</body></html>\n";

// The body of one GET through the client, or what went wrong.
QByteArray fetch(HttpClient &client, const QString &url) {
    QSignalSpy finished(client.get(url.toUtf8(), {20s, 1024 * 1024, 64 * 1024, 5}), &HttpRequest::finished);
    if (!finished.wait(30000))
        return "(no answer)";
    const Outcome outcome = finished.at(0).at(0).value<Outcome>();
    return outcome.kind == Outcome::Kind::Body ? outcome.body : "(failed: " + outcome.description.toUtf8() + ')';
}

} // namespace

class TestFakeService : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void arrivalsAreStamped();
    void closeAfterAnswer_data();
    void closeAfterAnswer();
    void tlsFront_data();
    void tlsFront();
    void stalledClientHoldsTheFrontBriefly();
};

void TestFakeService::initTestCase() {
    qRegisterMetaType<Outcome>();
    qputenv("SSL_CERT_FILE", QFile::encodeName(FakeService::certificatePath()));
}

void TestFakeService::arrivalsAreStamped() {
    FakeService service;
    QVERIFY(service.listen());
    service.setReply(u"/ip.php"_s, "203.0.113.7");
    HttpClient client;
    QVERIFY(!service.firstArrival(u"/ip.php"_s));

    const auto before = std::chrono::steady_clock::now();
    QCOMPARE(fetch(client, service.baseUrl() + u"/ip.php"_s), "203.0.113.7");
    const auto after = std::chrono::steady_clock::now();
    const auto first = service.firstArrival(u"/ip.php"_s);
    QVERIFY(first && before <= *first && *first <= after);

    // The query is no part of the path; the first arrival stays the first.
    QCOMPARE(fetch(client, service.baseUrl() + u"/ip.php?again"_s), "203.0.113.7");
    QCOMPARE(service.count(u"/ip.php"_s), 2);
    QCOMPARE(service.count(u"/update.php"_s), 0);
    QVERIFY(service.firstArrival(u"/ip.php"_s) == first);
    QVERIFY(service.requests().at(1).arrived > *first);
}

void TestFakeService::closeAfterAnswer_data() {
    QTest::addColumn<bool>("close");
    QTest::addColumn<Behaviour>("behaviour");
    QTest::addColumn<int>("redirects");

    QTest::newRow("kept alive") << false << Behaviour::Answer << 0;
    QTest::newRow("answer") << true << Behaviour::Answer << 0;
    QTest::newRow("chunked") << true << Behaviour::Chunked << 0;
    QTest::newRow("redirect") << true << Behaviour::Answer << 1;
}

void TestFakeService::closeAfterAnswer() {
    QFETCH(bool, close);
    QFETCH(Behaviour, behaviour);
    QFETCH(int, redirects);
    FakeService service;
    QVERIFY(service.listen());
    service.setCloseAfterAnswer(close);
    service.setReply(u"/a"_s, "body");
    service.setBehaviour(u"/a"_s, behaviour);
    service.setRedirects(u"/a"_s, redirects);

    // Two requests at once on one connection: closing, the service answers the first alone and ends it.
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, service.port());
    socket.write(QByteArray("GET /a HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n").repeated(2));
    const int answers = close ? 1 : 2;
    QTRY_COMPARE(socket.peek(1 << 16).count("HTTP/1.1 "), answers);
    QTRY_COMPARE(socket.state(), close ? QAbstractSocket::UnconnectedState : QAbstractSocket::ConnectedState);
    QCOMPARE(socket.peek(1 << 16).count("Connection: close\r\n"), close ? 1 : 0);
    QCOMPARE(service.count(u"/a"_s), answers);
    QTRY_COMPARE(service.openConnections(), close ? 0 : 1);
}

void TestFakeService::tlsFront_data() {
    QTest::addColumn<Transport>("transport");
    QTest::addColumn<bool>("close");
    QTest::addColumn<int>("resumed");

    // Four handshakes each: a redirect, its target, a delayed answer and a 404.
    QTest::newRow("resuming") << Transport::TlsResuming << false << 3;
    QTest::newRow("resuming, the service closes") << Transport::TlsResuming << true << 3;
    QTest::newRow("full handshakes") << Transport::TlsFullHandshakes << false << 0;
}

void TestFakeService::tlsFront() {
    QFETCH(Transport, transport);
    QFETCH(bool, close);
    QFETCH(int, resumed);
    FakeService service;
    QVERIFY(service.listen(transport));
    QCOMPARE(service.baseUrl(), u"https://127.0.0.1:%1"_s.arg(service.port()));
    service.setCloseAfterAnswer(close);
    service.setReply(u"/reply"_s, "the reply\n");
    service.setRedirects(u"/reply"_s, 1);
    service.setReply(u"/slow"_s, "slow\n");
    service.setDelay(u"/slow"_s, 300ms);

    // The client shares TLS sessions between its requests, but never a connection.
    HttpClient client;
    QCOMPARE(fetch(client, service.baseUrl() + u"/reply"_s), "the reply\n");
    QElapsedTimer delayed;
    delayed.start();
    QCOMPARE(fetch(client, service.baseUrl() + u"/slow"_s), "slow\n");
    QVERIFY(delayed.elapsed() >= 300);
    QCOMPARE(fetch(client, service.baseUrl() + u"/missing"_s), notFoundPage);

    QCOMPARE(service.requestPaths(), QStringList({u"/reply"_s, u"/__hop/0/reply"_s, u"/slow"_s, u"/missing"_s}));
    QCOMPARE(service.handshakes(), 4);
    QCOMPARE(service.resumedHandshakes(), resumed);
    QTRY_COMPARE(service.openConnections(), 0);
}

void TestFakeService::stalledClientHoldsTheFrontBriefly() {
    auto service = std::make_unique<FakeService>();
    QVERIFY(service->listen(Transport::TlsResuming));
    service->setReply(u"/a"_s, "a");

    // Served after the one before it, which never starts its handshake, has been given up.
    QTcpSocket silent;
    silent.connectToHost(QHostAddress::LocalHost, service->port());
    QVERIFY(silent.waitForConnected());
    HttpClient client;
    QCOMPARE(fetch(client, service->baseUrl() + u"/a"_s), "a");
    QTRY_COMPARE(silent.state(), QAbstractSocket::UnconnectedState);

    // Another silent one, given time to reach its handshake: the service still ends at once.
    QTcpSocket next;
    next.connectToHost(QHostAddress::LocalHost, service->port());
    QVERIFY(next.waitForConnected());
    QTest::qWait(200);
    QElapsedTimer ending;
    ending.start();
    service.reset();
    QCOMPARE_LT(ending.elapsed(), TlsRelay::stallMs / 2);
}

QTEST_MAIN(TestFakeService)
#include "tst_fakeservice.moc"
