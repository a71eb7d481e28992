// Ending requests from outside, as the program does when it ends: ServiceClient::abort() and destroying
// the client. Neither waits for the service, neither answers, and the client stays usable after an abort.
#include "FakeService.h"
#include "ServiceAddress.h"
#include "ServiceFolder.h"
#include "ServiceRequests.h"

#include <QElapsedTimer>
#include <QtTest>

#include <memory>

using namespace brimora;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

const QString password = u"Geheim&Pass#1"_s;

// A hang guard around a call that must return at once.
constexpr qint64 atOnceMs = 1000;

// "failure: <message>" or "answer: <text>" for each answer, in order of arrival.
class Answers {
public:
    service::ServiceClient::Done record() {
        return [this](const service::Answer &answer) {
            if (answer.ok())
                m_seen.append(u"answer: "_s + *answer.text);
            // A message with the password would be a fault of its own, and is never printed.
            else if (answer.failure.contains(password))
                m_seen.append(u"failure naming the password"_s);
            else
                m_seen.append(u"failure: "_s + answer.failure);
        };
    }
    const QStringList &seen() const { return m_seen; }

private:
    QStringList m_seen;
};

enum Requests { UpdateOnly, AllThree, RefusedAddress, NothingSentYet };

// Sends the row's requests; how many of them reach the service.
int sendRequests(service::ServiceClient &client, int requests, const QString &address, Answers &answers) {
    switch (requests) {
    case UpdateOnly:
    case NothingSentYet:
        client.updateRequest(address, u"max"_s, password, u"home.example"_s, answers.record());
        return requests == UpdateOnly ? 1 : 0;
    case AllThree:
        client.updateRequest(address, u"max"_s, password, u"home.example"_s, answers.record());
        client.addressQuery(address, answers.record());
        client.loginRequest(address, u"max"_s, password, answers.record());
        return 3;
    default:
        // Refused before anything is sent; its failure waits in the event queue.
        client.updateRequest(u"http://update.brimora.invalid"_s, u"max"_s, password, u"home.example"_s,
                             answers.record());
        return 0;
    }
}

} // namespace

Q_DECLARE_METATYPE(Requests)

class TestRequestCancel : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { QVERIFY(m_folder.ready()); }

    void init() {
        m_folder.service.clearRequests();
        for (const QString &path : {u"/update.php"_s, u"/ip.php"_s, u"/userhosts.php"_s}) {
            m_folder.service.setReply(path, "OK\n");
            m_folder.service.setBehaviour(path, FakeService::Behaviour::Hang);
        }
        m_folder.service.setReply(u"/ip.php"_s, "203.0.113.7\n");
    }

    void abortEndsEveryRequest_data() {
        QTest::addColumn<Requests>("requests");
        QTest::newRow("one waiting at the service") << UpdateOnly;
        QTest::newRow("three waiting at the service") << AllThree;
        QTest::newRow("refused address, failure queued") << RefusedAddress;
        QTest::newRow("aborted before anything is sent") << NothingSentYet;
    }

    // abort() ends every waiting request at once, without an answer, and closes their connections. It is
    // not sticky: the same client sends the next request and delivers its answer.
    void abortEndsEveryRequest() {
        QFETCH(Requests, requests);
        // Far beyond the hang guards below: only the abort can end these requests in time.
        service::ServiceClient client(60s);
        Answers answers;
        const int arriving = sendRequests(client, requests, address(), answers);
        QTRY_COMPARE_WITH_TIMEOUT(m_folder.service.requests().size(), arriving, 10000);
        QVERIFY(client.underway());

        QElapsedTimer clock;
        clock.start();
        client.abort();
        QVERIFY2(clock.elapsed() < atOnceMs, qPrintable(QString::number(clock.elapsed())));
        QVERIFY(!client.underway());
        QTRY_COMPARE(m_folder.service.openConnections(), 0);
        // Nothing arrives late: no answer, and no request that was not sent yet.
        QTest::qWait(300);
        QCOMPARE(answers.seen(), QStringList());
        QCOMPARE(m_folder.service.requests().size(), arriving);

        m_folder.service.setBehaviour(u"/ip.php"_s, FakeService::Behaviour::Answer);
        client.addressQuery(address(), answers.record());
        QTRY_COMPARE_WITH_TIMEOUT(answers.seen(), QStringList{u"answer: 203.0.113.7"_s}, 10000);
        QVERIFY(!client.underway());
    }

    void endInsideAnAnswer_data() {
        QTest::addColumn<bool>("destroy");
        QTest::newRow("abort") << false;
        QTest::newRow("client destroyed") << true;
    }

    // The owner ends the client from inside one answer: the requests still waiting end without an answer,
    // and the answer given stays the only one.
    void endInsideAnAnswer() {
        QFETCH(bool, destroy);
        m_folder.service.setBehaviour(u"/ip.php"_s, FakeService::Behaviour::Answer);
        auto client = std::make_unique<service::ServiceClient>(60s);
        Answers answers;
        client->updateRequest(address(), u"max"_s, password, u"home.example"_s, answers.record());
        client->addressQuery(address(), [&, record = answers.record()](const service::Answer &answer) {
            record(answer);
            if (destroy)
                client.reset();
            else
                client->abort();
        });
        QTRY_COMPARE_WITH_TIMEOUT(answers.seen(), QStringList{u"answer: 203.0.113.7"_s}, 10000);
        QVERIFY(!client || !client->underway());
        QTRY_COMPARE(m_folder.service.openConnections(), 0);
        QTest::qWait(300);
        QCOMPARE(answers.seen().size(), 1);
    }

    void destroyingClientAnswersNothing_data() {
        QTest::addColumn<Requests>("requests");
        QTest::newRow("one waiting at the service") << UpdateOnly;
        QTest::newRow("three waiting at the service") << AllThree;
        QTest::newRow("refused address, failure queued") << RefusedAddress;
    }

    // The client goes while requests wait: no callback ever runs, nothing crashes, no connection stays.
    void destroyingClientAnswersNothing() {
        QFETCH(Requests, requests);
        auto client = std::make_unique<service::ServiceClient>(60s);
        Answers answers;
        const int arriving = sendRequests(*client, requests, address(), answers);
        QTRY_COMPARE_WITH_TIMEOUT(m_folder.service.requests().size(), arriving, 10000);

        QElapsedTimer clock;
        clock.start();
        client.reset();
        QVERIFY2(clock.elapsed() < atOnceMs, qPrintable(QString::number(clock.elapsed())));
        QTRY_COMPARE(m_folder.service.openConnections(), 0);
        QTest::qWait(300);
        QCOMPARE(answers.seen(), QStringList());
    }

private:
    QString address() const { return configuredServiceAddress(m_folder.settingsPath()); }

    ServiceFolder m_folder;
};

QTEST_GUILESS_MAIN(TestRequestCancel)
#include "tst_requestcancel.moc"
