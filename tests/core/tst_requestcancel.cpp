// Ending requests from outside, seen from the transport: when the application quits during a wait, and
// cancelRequests(). A quit leaves its mark on the thread until the next exec, so the waits run inside
// the application's loop, as in the program.
#include "Failure.h"
#include "FakeService.h"
#include "ServiceRequests.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

using namespace brimora;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

const QString password = u"Geheim&Pass#1"_s;

// "cancelled", "failure: <message>" or "answer: <text>".
QString outcomeOf(const std::function<QString()> &request) {
    try {
        return u"answer: "_s + request();
    } catch (const service::Cancelled &) {
        return u"cancelled"_s;
    } catch (const Failure &failure) {
        // A message with the password would be a fault of its own, and is never printed.
        if (failure.message().contains(password))
            return u"failure naming the password"_s;
        return u"failure: "_s + failure.message();
    }
}

QString update() {
    return service::updateRequest(u"max"_s, password, u"home.example"_s);
}

} // namespace

class TestRequestCancel : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        QVERIFY(m_dir.isValid());
        QVERIFY(m_service.listen());
        useServiceAddress(m_dir.path(), m_service.baseUrl());
    }

    void cleanup() { service::resetCancellation(); }

    void init() {
        m_service.clearRequests();
        // Far beyond the hang guards below: only the cancellation can end these requests in time.
        service::setTransferTimeout(60s);
        m_service.setBehaviour(u"/update.php"_s, FakeService::Behaviour::Hang);
        m_service.setReply(u"/ip.php"_s, "203.0.113.7\n");
        m_service.setBehaviour(u"/ip.php"_s, FakeService::Behaviour::Hang);
    }

    // The application's loop ends while a request waits inside it: the half-done request is no answer.
    void quitDuringWait() {
        QString outcome;
        QTimer::singleShot(0, this, [&] { outcome = outcomeOf(update); });
        connect(&m_service, &FakeService::requestArrived, qApp, &QCoreApplication::quit, Qt::QueuedConnection);
        QElapsedTimer clock;
        clock.start();
        QCoreApplication::exec();
        disconnect(&m_service, &FakeService::requestArrived, qApp, nullptr);

        QCOMPARE(outcome, u"cancelled"_s);
        QVERIFY2(clock.elapsed() < 10000, qPrintable(QString::number(clock.elapsed())));
        QVERIFY(!service::requestUnderway());
        QTRY_COMPARE(m_service.openConnections(), 0);
        // Not sticky: the next request is sent and answered.
        m_service.setBehaviour(u"/ip.php"_s, FakeService::Behaviour::Answer);
        QCOMPARE(outcomeOf(service::addressQuery), u"answer: 203.0.113.7"_s);
    }

    // cancelRequests() ends the waiting request and the one a timer started inside its wait, and every
    // later one before anything is sent.
    void cancelEndsEveryRequest() {
        QString nested;
        QTimer::singleShot(0, this, [&] {
            // Starts its own wait inside the outer one; once both wait, cancel.
            QTimer::singleShot(200ms, this, [] { service::cancelRequests(); });
            nested = outcomeOf(service::addressQuery);
        });
        QElapsedTimer clock;
        clock.start();
        const QString outer = outcomeOf(update);

        QCOMPARE(outer, u"cancelled"_s);
        QCOMPARE(nested, u"cancelled"_s);
        QVERIFY2(clock.elapsed() < 10000, qPrintable(QString::number(clock.elapsed())));
        QCOMPARE(m_service.requestPaths(), (QStringList{u"/update.php"_s, u"/ip.php"_s}));
        QVERIFY(!service::requestUnderway());
        QTRY_COMPARE(m_service.openConnections(), 0);

        m_service.setBehaviour(u"/update.php"_s, FakeService::Behaviour::Answer);
        m_service.setReply(u"/update.php"_s, "OK\n");
        m_service.clearRequests();
        QCOMPARE(outcomeOf(update), u"cancelled"_s);
        QCOMPARE(outcomeOf([] { return service::loginRequest(u"max"_s, password); }), u"cancelled"_s);
        QTest::qWait(200);
        QCOMPARE(m_service.requestPaths(), QStringList());
        QCOMPARE(m_service.openConnections(), 0);
    }

private:
    QTemporaryDir m_dir;
    FakeService m_service;
};

QTEST_GUILESS_MAIN(TestRequestCancel)
#include "tst_requestcancel.moc"
