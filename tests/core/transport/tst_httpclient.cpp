// The transport itself: requests on one long-lived client, how they end, and that neither abort() nor the
// deadline waits for a name lookup. This process's own lookups of *.hang.test never end
// (support/HangingResolver.cpp is linked in). What a request checks of hops and answers is tested through
// the service requests.
#include "FakeService.h"
#include "HttpClient.h"

#include <QElapsedTimer>
#include <QPointer>
#include <QSignalSpy>
#include <QtTest>

#include <QEventLoop>
#include <QProcess>
#include <QStandardPaths>
#include <QThread>

#include <dlfcn.h>
#include <netdb.h>
#include <sched.h>

#include <cerrno>
#include <cstring>

#include <memory>

using namespace brimora::service::http;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using Behaviour = FakeService::Behaviour;

// QTest keeps a table's cells as QVariant, so an enum used in addColumn<> and QFETCH has to be a
// known metatype. The macro specialises a Qt template, which is why these lines stand at global
// scope and not in the anonymous namespace below.
Q_DECLARE_METATYPE(FakeService::Behaviour)
Q_DECLARE_METATYPE(brimora::service::http::Outcome::Kind)
Q_DECLARE_METATYPE(brimora::service::http::Outcome::Cause)
Q_DECLARE_METATYPE(brimora::service::http::Route::Family)

namespace {

// A name under hang.test, so the lookup it starts does not end in this process. It serves both as
// the address of a request and as the Location of a redirect, and therefore has to be a complete
// URL.
const QByteArray hangingHost = "https://x.hang.test/";

// Far beyond the waits below, unless a case is about the deadline.
Limits limits(std::chrono::milliseconds deadline = 60s) {
    // The values go into Limits by position. A change to the order of its fields has to be carried
    // over here, as two of the numbers could change places without a compile error.
    return {deadline, 1024 * 1024, 64 * 1024, 5};
}

// A spy keeps one argument list per emission, so at(index) picks the emission and at(0) its only
// needed argument, the Outcome. The emission must exist: callers wait for the spy's size first.
Outcome outcomeAt(const QSignalSpy &spy, qsizetype index = 0) {
    return spy.at(index).at(0).value<Outcome>();
}

// A hang guard around a call that must return at once.
constexpr qint64 atOnceMs = 200;

// What one request did in a network namespace of its own.
struct NamespaceRun {
    QString skip; // why no namespace could be made; empty when it ran
    // Stays false when the thread's 10 s timer ends the loop before the request has reported. The
    // outcome below then still holds its default values, so this has to be checked first.
    bool finished = false;
    Outcome outcome;
    // Copied from the service before it is destroyed at the end of the thread's function. It is
    // filled after a timeout too, and stays empty when the run was skipped.
    QList<RecordedRequest> requests;
};

// Sends one request to a service on ::1 (plain http goes only to loopback) in a fresh network namespace that
// also has the global addresses 2001:db8::1 and 2001:db8::2 on its loopback. The namespace belongs to a thread made for
// it, which runs the service and the client on its own event loop: the test process's other threads keep the machine's
// network, and what the thread starts (ip, curl's sockets) is inside the namespace.
NamespaceRun runInNamespace(const QString &host, const Route &route) {
    // The thread writes into this object by reference. wait() below returns only after the thread
    // has ended, so nothing reads run while it is being written, and no lock is needed.
    NamespaceRun run;
    // host and route are captured by value, run by reference. QThread::create() hands the thread
    // object to the caller, and the unique_ptr deletes it on return, after wait(), since a QThread
    // must not be destroyed while it runs.
    std::unique_ptr<QThread> thread(QThread::create([&run, host, route] {
        // unshare() moves only the calling thread. It has to come before any socket or child
        // process is made, because a socket stays in the namespace it was created in and a child
        // inherits that of the thread that starts it. Without the privilege for it the call fails,
        // and the case is skipped instead of failing.
        if (::unshare(CLONE_NEWNET) != 0) {
            run.skip = u"no network namespace: unshare: %1"_s.arg(QString::fromLocal8Bit(std::strerror(errno)));
            return;
        }
        // With a list of directories findExecutable() searches just those and not PATH, which for
        // ordinary users often lacks the sbin directories.
        const QString ip = QStandardPaths::findExecutable(u"ip"_s, {u"/usr/sbin"_s, u"/sbin"_s, u"/usr/bin"_s});
        if (ip.isEmpty()) {
            run.skip = u"the ip tool to set the namespace's addresses is missing"_s;
            return;
        }
        // A new namespace starts with its loopback down, so that comes up first; without it ::1
        // could not be used either. nodad leaves out duplicate address detection, during which an
        // address is tentative and cannot be bound yet.
        const QList<QStringList> steps = {
            {u"link"_s, u"set"_s, u"lo"_s, u"up"_s},
            {u"addr"_s, u"add"_s, u"2001:db8::1/128"_s, u"dev"_s, u"lo"_s, u"nodad"_s},
            {u"addr"_s, u"add"_s, u"2001:db8::2/128"_s, u"dev"_s, u"lo"_s, u"nodad"_s},
        };
        for (const QStringList &step : steps) {
            // execute() blocks until ip has ended and returns its exit code, or a negative number
            // when it could not start or crashed. Either counts as a missing precondition, so the
            // run is skipped.
            if (QProcess::execute(ip, step) != 0) {
                run.skip = u"ip %1 failed in the namespace"_s.arg(step.join(u' '));
                return;
            }
        }
        // Service, client and loop are created in this function, so their sockets and timers
        // belong to this thread and its namespace. They are destroyed in reverse order: the loop,
        // then the client, then the service.
        FakeService service;
        if (!service.listenAt(QHostAddress(u"::1"_s))) {
            run.skip = u"cannot listen on ::1 in the namespace"_s;
            return;
        }
        service.setReply(u"/route"_s, "routed");
        HttpClient client;
        QEventLoop loop;
        // Connecting after get() has returned is early enough because finished() comes from the
        // event loop, as finishedComesFromTheEventLoop checks. That matters here also for the
        // loop: a quit() before exec() would have no effect, and the thread would wait for the
        // timer.
        QObject::connect(client.get(u"http://%1:%2/route"_s.arg(host).arg(service.port()).toUtf8(), limits(), route),
                         &HttpRequest::finished, &loop, [&run, &loop](const Outcome &outcome) {
                             run.finished = true;
                             run.outcome = outcome;
                             loop.quit();
                         });
        // Bounds the run to 10 s, as thread->wait() has no limit of its own and the request's
        // deadline is 60 s. If the timer wins, finished stays false and the test fails on that.
        QTimer::singleShot(10s, &loop, &QEventLoop::quit);
        loop.exec();
        run.requests = service.requests();
    }));
    // The test's thread blocks here and its event loop stands still. That does not hold up the
    // request, since both its ends live on the other thread's loop.
    thread->start();
    thread->wait();
    return run;
}

} // namespace

// The services live as long as the test object, so replies, behaviours and redirect counts set for
// a path carry over to later rows and cases. A case that depends on them sets them for its path
// itself. Clients, in contrast, are made anew in every case.
class TestHttpClient : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void bodyArrives_data();
    void bodyArrives();
    void requestsShareTheClient();
    void finishedComesFromTheEventLoop_data();
    void finishedComesFromTheEventLoop();
    void abortEndsAtOnce_data();
    void abortEndsAtOnce();
    void deadlineHoldsWhileLookupHangs_data();
    void deadlineHoldsWhileLookupHangs();
    void destroyingClientDuringLookupEndsAtOnce();
    void clientMayEndInsideFinished();
    void requestTakesItsRoute_data();
    void requestTakesItsRoute();
    void routeThatCannotBeTakenFails_data();
    void routeThatCannotBeTakenFails();
    void globalSourceAddressInANamespace_data();
    void globalSourceAddressInANamespace();

private:
    // Answers over plain http, on IPv4 only: the last row of routeThatCannotBeTakenFails_data
    // relies on nothing answering on this port over IPv6.
    FakeService m_service;
    FakeService m_tlsService;
    // One port on both loopback addresses, so that "localhost" reaches either by its family.
    FakeService m_loopV4;
    FakeService m_loopV6;
    // Set once by initTestCase. While it is false, the cases that need ::1, or "localhost" with
    // both services behind it, skip themselves.
    bool m_hasV6 = false;
};

// Runs once before the cases. A check that fails here keeps QTest from running any of them, which
// is intended for the lookup check: without the hanging resolver the lookup cases would prove
// nothing.
void TestHttpClient::initTestCase() {
    // QSignalSpy stores signal arguments as QVariant and needs the type registered before the
    // first spy on finished() is made.
    qRegisterMetaType<Outcome>();
    // Without the export libcurl would find libc's lookup, and nothing here would hang.
    QVERIFY2(dlsym(RTLD_DEFAULT, "getaddrinfo") == reinterpret_cast<void *>(&getaddrinfo),
             "the test program's getaddrinfo is not the one the process uses");
    QVERIFY(m_service.listen());
    QVERIFY(m_tlsService.listen(true));
    // Names the fake service's certificate as a trusted one for the TLS library. It is set before
    // the first client exists, so that no request can have read the environment earlier.
    qputenv("SSL_CERT_FILE", QFile::encodeName(FakeService::certificatePath()));
    m_service.setBehaviour(u"/hang"_s, Behaviour::Hang);
    // The port may be taken on ::1 by chance.
    for (int attempt = 0; attempt < 5 && !m_hasV6; ++attempt) {
        // The IPv4 service takes its port first, then the IPv6 one asks for the same number. If
        // that fails five times, as it does on a machine without IPv6, m_hasV6 stays false and the
        // IPv4 service still listens for the rows that need only it.
        QVERIFY(m_loopV4.listenAt(QHostAddress(u"127.0.0.1"_s)));
        m_hasV6 = m_loopV6.listenAt(QHostAddress(u"::1"_s), FakeService::Transport::Http, m_loopV4.port());
    }
}

void TestHttpClient::bodyArrives_data() {
    QTest::addColumn<bool>("tls");
    QTest::addColumn<Behaviour>("behaviour");
    // Redirects answered before the body comes. bodyArrives writes the count for every row, 0
    // included, so that a count from an earlier row or case does not remain on the path.
    QTest::addColumn<int>("redirects");

    QTest::newRow("http") << false << Behaviour::Answer << 0;
    QTest::newRow("https") << true << Behaviour::Answer << 0;
    QTest::newRow("chunked") << false << Behaviour::Chunked << 0;
    QTest::newRow("after redirects") << true << Behaviour::Answer << 3;
}

void TestHttpClient::bodyArrives() {
    QFETCH(bool, tls);
    QFETCH(Behaviour, behaviour);
    QFETCH(int, redirects);
    FakeService &service = tls ? m_tlsService : m_service;
    service.setReply(u"/body"_s, "the body\n");
    service.setBehaviour(u"/body"_s, behaviour);
    service.setRedirects(u"/body"_s, redirects);

    HttpClient client;
    // The request deletes itself after it has ended. The QPointer turns null at that moment and so
    // lets the test see the deletion without touching a freed object.
    const QPointer<HttpRequest> request = client.get((service.baseUrl() + u"/body"_s).toUtf8(), limits());
    QSignalSpy finished(request.data(), &HttpRequest::finished);
    QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, 10000);
    const Outcome outcome = outcomeAt(finished);
    QCOMPARE(outcome.kind, Outcome::Kind::Body);
    QCOMPARE(outcome.body, QByteArray("the body\n"));
    // Waits instead of checking at once, since the deletion may come in a later turn of the event
    // loop than finished().
    QTRY_VERIFY(request.isNull());
    // The client lives on, but keeps no connection of a request that has ended.
    QTRY_COMPARE(service.openConnections(), 0);
}

void TestHttpClient::requestsShareTheClient() {
    HttpClient client;
    for (const QString &path : {u"/first"_s, u"/second"_s, u"/third"_s}) {
        // The reply is the path itself, so an answer that belonged to another request on the same
        // client would be noticed in the comparison below.
        m_tlsService.setReply(path, path.toUtf8());
        QSignalSpy finished(client.get((m_tlsService.baseUrl() + path).toUtf8(), limits()), &HttpRequest::finished);
        QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, 10000);
        QCOMPARE(outcomeAt(finished).body, path.toUtf8());
    }

    // Two at once: the quick one ends while the slow one still waits for its answer.
    m_service.setReply(u"/slow"_s, "slow");
    // This second is the margin of the check below: the quick request has to end within it for
    // slow.size() to be still 0.
    m_service.setDelay(u"/slow"_s, 1s);
    m_service.setReply(u"/quick"_s, "quick");
    // The slow request starts first on purpose. A client that worked through its requests one
    // after the other would let the quick one end second, and the comparison of slow.size() with 0
    // would fail.
    QSignalSpy slow(client.get((m_service.baseUrl() + u"/slow"_s).toUtf8(), limits()), &HttpRequest::finished);
    QSignalSpy quick(client.get((m_service.baseUrl() + u"/quick"_s).toUtf8(), limits()), &HttpRequest::finished);
    QTRY_COMPARE_WITH_TIMEOUT(quick.size(), 1, 10000);
    QCOMPARE(slow.size(), 0);
    QCOMPARE(outcomeAt(quick).body, QByteArray("quick"));
    QTRY_COMPARE_WITH_TIMEOUT(slow.size(), 1, 10000);
    QCOMPARE(outcomeAt(slow).body, QByteArray("slow"));
}

void TestHttpClient::finishedComesFromTheEventLoop_data() {
    QTest::addColumn<QString>("address"); // %1: the plain service
    QTest::addColumn<Outcome::Kind>("kind");
    // The result number of libcurl, 0 where the transfer itself went well. The failing rows expect
    // 1 for a scheme that is not supported and 3 for an address that cannot be parsed.
    QTest::addColumn<int>("code");

    // No case sets a reply for this path. Whatever the service answers, an answer that arrives
    // ends as Kind::Body.
    QTest::newRow("answer") << u"%1/missing"_s << Outcome::Kind::Body << 0;
    QTest::newRow("refused at once") << u"ftp://127.0.0.1/"_s << Outcome::Kind::Failed << 1;
    QTest::newRow("no address") << u"not an address"_s << Outcome::Kind::Failed << 3;
}

void TestHttpClient::finishedComesFromTheEventLoop() {
    QFETCH(QString, address);
    QFETCH(Outcome::Kind, kind);
    QFETCH(int, code);

    HttpClient client;
    // replace() leaves an address without %1 as it is, so complete addresses and those of the
    // service can share a column; arg() would warn about the missing place marker.
    HttpRequest *request = client.get(QString(address).replace(u"%1"_s, m_service.baseUrl()).toUtf8(), limits());
    QSignalSpy finished(request, &HttpRequest::finished);
    // A receiver connected after get() returned still hears the end.
    QCOMPARE(finished.size(), 0);
    QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, 10000);
    QCOMPARE(outcomeAt(finished).kind, kind);
    QCOMPARE(outcomeAt(finished).code, code);
}

void TestHttpClient::abortEndsAtOnce_data() {
    QTest::addColumn<QString>("address"); // %1: the plain service
    QTest::addColumn<bool>("arrives");    // wait until the service has the request
    QTest::addColumn<int>("settleMs");    // then let it run that long

    // The service does not see this request, so there is no arrival to wait for. The 300 ms give
    // the client's event loop time to start the lookup that abort() then has to leave behind.
    QTest::newRow("hanging lookup") << QString::fromLatin1(hangingHost) << false << 300;
    // Here the arrival at the service shows that the request is under way, and no further delay is
    // needed.
    QTest::newRow("hanging service") << u"%1/hang"_s << true << 0;
    // The outcome already waits to be reported.
    QTest::newRow("refused at once") << u"ftp://127.0.0.1/"_s << false << 0;
}

void TestHttpClient::abortEndsAtOnce() {
    QFETCH(QString, address);
    QFETCH(bool, arrives);
    QFETCH(int, settleMs);

    HttpClient client;
    QSignalSpy arrived(&m_service, &FakeService::requestArrived);
    // The pointer is used for abort() and afterwards only asked whether the request is gone.
    const QPointer<HttpRequest> request =
        client.get(QString(address).replace(u"%1"_s, m_service.baseUrl()).toUtf8(), limits());
    QSignalSpy finished(request.data(), &HttpRequest::finished);
    if (arrives)
        QTRY_COMPARE_WITH_TIMEOUT(arrived.size(), 1, 10000);
    if (settleMs > 0)
        QTest::qWait(settleMs);
    // The request must not have reported yet, or abort() would be tested on one that had ended. In
    // the "refused at once" row no event loop has run since get(), so its outcome is still
    // pending.
    QCOMPARE(finished.size(), 0);

    // Times the abort() call alone. The cleanup that follows through the event loop is waited for
    // separately, as only the call itself has to return at once.
    QElapsedTimer clock;
    clock.start();
    request->abort();
    const qint64 elapsed = clock.elapsed();
    QVERIFY2(elapsed < atOnceMs, qPrintable(QString::number(elapsed)));

    QTRY_VERIFY(request.isNull());
    QTRY_COMPARE(m_service.openConnections(), 0);
    // Keeps the event loop running so that a late finished() could still arrive. An aborted
    // request is to end without the signal, and the spy keeps its count after the request is
    // deleted.
    QTest::qWait(300);
    QCOMPARE(finished.size(), 0);
}

void TestHttpClient::deadlineHoldsWhileLookupHangs_data() {
    QTest::addColumn<QByteArray>("answer"); // the plain service's first answer, raw; empty: none

    QTest::newRow("first hop") << QByteArray();
    // The deadline is the whole request's, not the hop's.
    QTest::newRow("after a redirect") << QByteArray("HTTP/1.1 302 Found\r\nLocation: " + hangingHost +
                                                    "\r\nContent-Length: 0\r\n\r\n");
}

void TestHttpClient::deadlineHoldsWhileLookupHangs() {
    QFETCH(QByteArray, answer);
    // In the "first hop" row the answer is empty and this path is not requested: the address below
    // is then the hanging host itself. In the other row the raw bytes send the client on to that
    // host.
    m_service.setReply(u"/redirect"_s, answer);
    m_service.setBehaviour(u"/redirect"_s, Behaviour::Raw);
    const QByteArray address = answer.isEmpty() ? hangingHost : (m_service.baseUrl() + u"/redirect"_s).toUtf8();

    HttpClient client;
    QElapsedTimer clock;
    // Started before get(), so that the time spent inside the call counts as well.
    clock.start();
    // The limit of 500 ms applies to the whole request. After a redirect it therefore has to cut
    // off the second hop's lookup although the first hop was answered.
    QSignalSpy finished(client.get(address, limits(500ms)), &HttpRequest::finished);
    QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, 10000);
    const qint64 elapsed = clock.elapsed();
    const Outcome outcome = outcomeAt(finished);
    QCOMPARE(outcome.kind, Outcome::Kind::Failed);
    QCOMPARE(outcome.code, 28); // CURLE_OPERATION_TIMEDOUT
    QVERIFY(!outcome.description.isEmpty());
    // Generous against the 500 ms deadline, to allow for a slow machine, yet far below the 10 s
    // wait, so that a deadline held up by the lookup shows.
    QVERIFY2(elapsed < 3000, qPrintable(QString::number(elapsed)));
    // Only once, though two timers watch the deadline.
    QTest::qWait(500);
    QCOMPARE(finished.size(), 1);
}

void TestHttpClient::destroyingClientDuringLookupEndsAtOnce() {
    auto client = std::make_unique<HttpClient>();
    const QPointer<HttpRequest> request = client->get(hangingHost, limits());
    QSignalSpy finished(request.data(), &HttpRequest::finished);
    // Lets the event loop run so that the lookup is under way when the client goes.
    QTest::qWait(300);
    QCOMPARE(finished.size(), 0);

    QElapsedTimer clock;
    clock.start();
    client.reset();
    const qint64 elapsed = clock.elapsed();
    QVERIFY2(elapsed < atOnceMs, qPrintable(QString::number(elapsed)));
    // Checked without waiting, unlike after abort(): the client's destructor takes its requests
    // with it before reset() returns.
    QVERIFY(request.isNull());
    // The event loop runs on without the client. A finished() from something left behind would be
    // counted by the spy.
    QTest::qWait(300);
    QCOMPARE(finished.size(), 0);
}

// The receiver of finished() owns the client and lets it go there, as an owner ending at that moment does.
void TestHttpClient::clientMayEndInsideFinished() {
    // bodyArrives uses the same path on this service and leaves it answering in chunks after its
    // last plain row, so reply, behaviour and redirects are all set again.
    m_service.setReply(u"/body"_s, "the body\n");
    m_service.setBehaviour(u"/body"_s, Behaviour::Answer);
    m_service.setRedirects(u"/body"_s, 0);
    auto client = std::make_unique<HttpClient>();
    const QPointer<HttpRequest> request = client->get((m_service.baseUrl() + u"/body"_s).toUtf8(), limits());
    // Slots run in the order they were connected. The spy comes first and has recorded the signal
    // before the next receiver destroys the client, and with it the request that is emitting.
    QSignalSpy finished(request.data(), &HttpRequest::finished);
    connect(request, &HttpRequest::finished, this, [&client] { client.reset(); });
    QTRY_VERIFY_WITH_TIMEOUT(!client, 10000);
    QCOMPARE(finished.size(), 1);
    // The request is already gone here, with no further wait: it was destroyed inside its own
    // signal.
    QVERIFY(request.isNull());
    // Runs the event loop once more, so that timers or events still aimed at the destroyed client
    // or request would come to light within this case.
    QTest::qWait(100);
}

void TestHttpClient::requestTakesItsRoute_data() {
    QTest::addColumn<QString>("host");
    QTest::addColumn<Route::Family>("family");
    QTest::addColumn<QString>("source");
    QTest::addColumn<int>("redirects");
    QTest::addColumn<QString>("peer"); // every hop arrives from it, at the service of its family
    using Family = Route::Family;

    // "localhost" stands for both loopback addresses, so in this row and the next only the family
    // decides which service is reached.
    QTest::newRow("name over IPv4") << u"localhost"_s << Family::V4 << QString() << 0 << u"127.0.0.1"_s;
    QTest::newRow("name over IPv6") << u"localhost"_s << Family::V6 << QString() << 0 << u"::1"_s;
    QTest::newRow("IPv4 address, any family") << u"127.0.0.1"_s << Family::Any << QString() << 0 << u"127.0.0.1"_s;
    QTest::newRow("IPv6 address, any family") << u"[::1]"_s << Family::Any << QString() << 0 << u"::1"_s;
    QTest::newRow("IPv4 address over IPv4") << u"127.0.0.1"_s << Family::V4 << QString() << 0 << u"127.0.0.1"_s;
    QTest::newRow("IPv6 address over IPv6") << u"[::1]"_s << Family::V6 << QString() << 0 << u"::1"_s;
    QTest::newRow("from 127.0.0.2") << u"127.0.0.1"_s << Family::V4 << u"127.0.0.2"_s << 0 << u"127.0.0.2"_s;
    // The source address alone keeps a name with addresses of both families to its own.
    QTest::newRow("name from 127.0.0.2") << u"localhost"_s << Family::Any << u"127.0.0.2"_s << 0 << u"127.0.0.2"_s;
    QTest::newRow("name from ::1 over IPv6") << u"localhost"_s << Family::V6 << u"::1"_s << 0 << u"::1"_s;
    QTest::newRow("from 127.0.0.2 after redirects")
        << u"127.0.0.1"_s << Family::Any << u"127.0.0.2"_s << 2 << u"127.0.0.2"_s;
    QTest::newRow("over IPv6 after redirects") << u"localhost"_s << Family::V6 << QString() << 2 << u"::1"_s;
}

void TestHttpClient::requestTakesItsRoute() {
    QFETCH(QString, host);
    QFETCH(Route::Family, family);
    QFETCH(QString, source);
    QFETCH(int, redirects);
    QFETCH(QString, peer);
    const QHostAddress expected(peer);
    const bool overV6 = expected.protocol() == QAbstractSocket::IPv6Protocol;
    // Rows with "localhost" are skipped even over IPv4: without m_loopV6 the same port on ::1 is
    // not the test's own, so the check that the other service stays unused would mean nothing.
    if (!m_hasV6 && (overV6 || host == u"localhost"_s))
        QSKIP("no IPv6 loopback (::1) to listen on");
    FakeService &reached = overV6 ? m_loopV6 : m_loopV4;
    FakeService &other = overV6 ? m_loopV4 : m_loopV6;
    // Both services keep their records from row to row, so they are cleared before the counts
    // below. Both also get the same reply, so that a request on the wrong family would be answered
    // and then be found by the last check, not end in an error.
    for (FakeService *service : {&m_loopV4, &m_loopV6}) {
        service->clearRequests();
        service->setReply(u"/route"_s, "routed");
        service->setRedirects(u"/route"_s, redirects);
    }

    HttpClient client;
    // The IPv4 service's port is right for either family, as m_loopV6 listens on the same number.
    // IPv6 addresses come with their brackets from the table.
    const QByteArray address = u"http://%1:%2/route"_s.arg(host).arg(m_loopV4.port()).toUtf8();
    QSignalSpy finished(client.get(address, limits(), {family, source}), &HttpRequest::finished);
    QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, 10000);
    const Outcome outcome = outcomeAt(finished);
    QVERIFY2(outcome.kind == Outcome::Kind::Body, qPrintable(outcome.description));
    QCOMPARE(outcome.body, QByteArray("routed"));
    // Every redirect costs one request of its own: 2 redirects mean 3 requests, 0 mean 1.
    QCOMPARE(reached.requests().size(), redirects + 1);
    for (const RecordedRequest &request : reached.requests())
        QCOMPARE(request.peer, expected);
    QCOMPARE(other.requests().size(), 0);
}

void TestHttpClient::routeThatCannotBeTakenFails_data() {
    QTest::addColumn<QString>("address"); // %1: the port of both loopback services, %2: an IPv4-only port
    QTest::addColumn<Route::Family>("family");
    QTest::addColumn<QString>("source");
    QTest::addColumn<bool>("needsV6");
    QTest::addColumn<int>("code");
    QTest::addColumn<Outcome::Cause>("cause");
    // A part of the description shown to the user, compared with contains(), so the text around it
    // may change.
    QTest::addColumn<QString>("says");
    using Family = Route::Family;
    using Cause = Outcome::Cause;

    QTest::newRow("source not on this machine")
        << u"http://127.0.0.1:%1/"_s << Family::Any << u"192.0.2.1"_s << false << 45 << Cause::Network
        << u"Die Absenderadresse 192.0.2.1 lässt sich nicht verwenden"_s;
    QTest::newRow("IPv6 source not on this machine")
        << u"http://[::1]:%1/"_s << Family::V6 << u"2001:db8::1"_s << true << 45 << Cause::Network
        << u"Die Absenderadresse 2001:db8::1 lässt sich nicht verwenden"_s;
    QTest::newRow("source of the other family") << u"http://127.0.0.1:%1/"_s << Family::V6 << u"127.0.0.2"_s << false
                                                << 45 << Cause::Other << u"keine IPv6-Adresse"_s;
    QTest::newRow("source is a name") << u"http://127.0.0.1:%1/"_s << Family::Any << u"localhost"_s << false << 45
                                      << Cause::Other << u"keine IP-Adresse"_s;
    QTest::newRow("IPv6 to an IPv4 address") << u"http://127.0.0.1:%1/"_s << Family::V6 << QString() << false << 7
                                             << Cause::Network << u"(127.0.0.1) ist keine IPv6-Adresse"_s;
    // needsV6 is false although the address is ::1: the families do not match, and that has to be
    // found without a connection, so nothing needs to listen there.
    QTest::newRow("IPv4 to an IPv6 address") << u"http://[::1]:%1/"_s << Family::V4 << QString() << false << 7
                                             << Cause::Network << u"(::1) ist keine IPv4-Adresse"_s;
    // The first hop is allowed and answered over IPv6. The failure comes from the Location it
    // names, so the family has to be held for the later hops too.
    QTest::newRow("IPv6 redirected to an IPv4 address") << u"http://[::1]:%1/away"_s << Family::V6 << QString() << true
                                                        << 7 << Cause::Network << u"keine IPv6-Adresse"_s;
    QTest::newRow("IPv6 where only IPv4 listens")
        << u"http://localhost:%2/"_s << Family::V6 << QString() << true << 7 << Cause::Network << u"über IPv6"_s;
}

void TestHttpClient::routeThatCannotBeTakenFails() {
    QFETCH(QString, address);
    QFETCH(Route::Family, family);
    QFETCH(QString, source);
    QFETCH(bool, needsV6);
    QFETCH(int, code);
    QFETCH(Outcome::Cause, cause);
    QFETCH(QString, says);
    if (!m_hasV6 && needsV6)
        QSKIP("no IPv6 loopback (::1) to listen on");
    // A complete raw answer. Its Location holds the IPv4 service's port, which differs from run to
    // run, and Content-Length: 0 ends it without a body.
    m_loopV6.setReply(u"/away"_s, "HTTP/1.1 302 Found\r\nLocation: http://127.0.0.1:" +
                                      QByteArray::number(m_loopV4.port()) + "/\r\nContent-Length: 0\r\n\r\n");
    m_loopV6.setBehaviour(u"/away"_s, Behaviour::Raw);

    HttpClient client;
    // The two markers are replaced in turn. A port number contains no %, so the second replacement
    // cannot hit what the first has put in.
    const QByteArray url = QString(address)
                               .replace(u"%1"_s, QString::number(m_loopV4.port()))
                               .replace(u"%2"_s, QString::number(m_service.port()))
                               .toUtf8();
    QSignalSpy finished(client.get(url, limits(), {family, source}), &HttpRequest::finished);
    QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, 10000);
    const Outcome outcome = outcomeAt(finished);
    QCOMPARE(outcome.kind, Outcome::Kind::Failed);
    QCOMPARE(outcome.code, code);
    QCOMPARE(outcome.cause, cause);
    QVERIFY2(outcome.description.contains(says), qPrintable(outcome.description));
}

void TestHttpClient::globalSourceAddressInANamespace_data() {
    QTest::addColumn<QString>("host");
    QTest::addColumn<Route::Family>("family");
    QTest::addColumn<QString>("source");
    QTest::addColumn<QString>("peer"); // empty: the request fails, as the address is not there
    using Family = Route::Family;

    // Without a source address the kernel takes ::1: the rows below differ from it.
    QTest::newRow("the kernel's choice") << u"[::1]"_s << Family::V6 << QString() << u"::1"_s;
    // Two rows with different global addresses rule out that one of them is simply what the kernel
    // would have taken.
    QTest::newRow("from one global address") << u"[::1]"_s << Family::V6 << u"2001:db8::1"_s << u"2001:db8::1"_s;
    QTest::newRow("from the other") << u"[::1]"_s << Family::V6 << u"2001:db8::2"_s << u"2001:db8::2"_s;
    QTest::newRow("name, family from the source")
        << u"localhost"_s << Family::Any << u"2001:db8::2"_s << u"2001:db8::2"_s;
    // runInNamespace adds ::1 and ::2 of this prefix but not ::3, so binding to it fails there
    // just as an address that has vanished would.
    QTest::newRow("from an address not there") << u"[::1]"_s << Family::V6 << u"2001:db8::3"_s << QString();
}

void TestHttpClient::globalSourceAddressInANamespace() {
    QFETCH(QString, host);
    QFETCH(Route::Family, family);
    QFETCH(QString, source);
    QFETCH(QString, peer);

    // Each row gets a namespace and a thread of its own, so no row sees the addresses or requests
    // of another.
    const NamespaceRun run = runInNamespace(host, {family, source});
    if (!run.skip.isEmpty())
        QSKIP(qPrintable(run.skip));
    QVERIFY(run.finished);
    if (peer.isEmpty()) {
        QCOMPARE(run.outcome.kind, Outcome::Kind::Failed);
        QCOMPARE(run.outcome.code, 45); // CURLE_INTERFACE_FAILED
        QCOMPARE(run.outcome.cause, Outcome::Cause::Network);
        QVERIFY2(run.outcome.description.contains(source), qPrintable(run.outcome.description));
        // The source address is bound before the connection is made, so a failure there must leave
        // the service without any request.
        QCOMPARE(run.requests.size(), 0);
        return;
    }
    QVERIFY2(run.outcome.kind == Outcome::Kind::Body, qPrintable(run.outcome.description));
    QCOMPARE(run.requests.size(), 1);
    QCOMPARE(run.requests.first().peer, QHostAddress(peer));
}

QTEST_GUILESS_MAIN(TestHttpClient)
#include "tst_httpclient.moc"
