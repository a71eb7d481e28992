#include "FakeNotificationServer.h"
#include "MessageCapture.h"
#include "Notifier.h"
#include "TestBuses.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QSignalSpy>
#include <QXmlStreamReader>
#include <QtTest>

#include <optional>

using brimora::FakeNotificationServer;
using brimora::Notifier;

namespace {

const QString kServiceName = QStringLiteral("org.freedesktop.Notifications");

enum class Failure { NoService, ErrorReply, NoAnswer };

// Sees NotificationClosed on the test's bus connection. Subscribed after the notifier, it hears a
// signal only after the notifier has.
class ClosedWatcher : public QObject {
    Q_OBJECT
public:
    ClosedWatcher() {
        QDBusConnection::sessionBus().connect(kServiceName, QStringLiteral("/org/freedesktop/Notifications"),
                                              kServiceName, QStringLiteral("NotificationClosed"), this,
                                              SLOT(closed(uint, uint)));
    }
    int seen = 0;

public Q_SLOTS:
    void closed(uint, uint) { ++seen; }
};

} // namespace

Q_DECLARE_METATYPE(Failure)

class tst_Notifier : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void presentsOneNoticeThatReplacesItself();
    void laterUpdateReplacesAnOpenNotice();
    void lateServerStillShowsOneNotice();
    void failedPresentationIsDroppedQuietly_data();
    void failedPresentationIsDroppedQuietly();
    void actionOnlyForOurNotices_data();
    void actionOnlyForOurNotices();
    void bodyIsShownAsText_data();
    void bodyIsShownAsText();
};

void tst_Notifier::initTestCase() {
    QVERIFY2(QDBusConnection::sessionBus().isConnected(), "the tests need a private session bus");
}

void tst_Notifier::presentsOneNoticeThatReplacesItself() {
    FakeNotificationServer server;
    QVERIFY(server.isRegistered());
    Notifier notifier(brimora::testBuses());
    notifier.setAppIcon(QStringLiteral("file:///opt/brimora/icon.png"));

    notifier.presentTwice(QStringLiteral("IP-Update erfolgreich"));

    QTRY_COMPARE(server.calls().size(), 2);
    for (const brimora::NotifyCall &call : server.calls()) {
        QCOMPARE(call.appName, QStringLiteral("Brimora-Client"));
        QCOMPARE(call.appIcon, QStringLiteral("file:///opt/brimora/icon.png"));
        QCOMPARE(call.summary, QStringLiteral("Brimora-Client"));
        QCOMPARE(call.body, QStringLiteral("IP-Update erfolgreich"));
        QCOMPARE(call.actions, QStringList({QStringLiteral("open"), QStringLiteral("Brimora-Client öffnen")}));
        // No sound hints: the service's default sound applies.
        QCOMPARE(call.hints, QVariantMap({{QStringLiteral("desktop-entry"), QStringLiteral("brimora-client")}}));
        QCOMPARE(call.expireTimeout, -1);
    }
    QCOMPARE(server.calls().at(0).replacesId, 0u);
    QVERIFY(server.calls().at(0).answeredId != 0);
    QCOMPARE(server.calls().at(1).replacesId, server.calls().at(0).answeredId);
}

// A second update while the first one's notice is still shown replaces it; once closed, a new one starts.
void tst_Notifier::laterUpdateReplacesAnOpenNotice() {
    FakeNotificationServer server;
    QVERIFY(server.isRegistered());
    Notifier notifier(brimora::testBuses());
    notifier.presentTwice(QStringLiteral("IP-Update erfolgreich"));
    QTRY_COMPARE(server.calls().size(), 2);
    const uint shown = server.calls().at(1).answeredId;

    notifier.presentTwice(QStringLiteral("IP-Update fehlgeschlagen"));
    QTRY_COMPARE(server.calls().size(), 4);
    QCOMPARE(server.calls().at(2).replacesId, shown);
    QCOMPARE(server.calls().at(3).replacesId, server.calls().at(2).answeredId);

    ClosedWatcher watcher;
    server.emitNotificationClosed(server.calls().at(3).answeredId, 2);
    QTRY_COMPARE(watcher.seen, 1);
    notifier.presentTwice(QStringLiteral("IP-Update erfolgreich"));
    QTRY_COMPARE(server.calls().size(), 6);
    QCOMPARE(server.calls().at(4).replacesId, 0u);
}

// However late the server answers, updates in quick succession (a save sends two) show one notice: no call
// leaves before the id of the one before it is back, and the newest text is the one left shown.
void tst_Notifier::lateServerStillShowsOneNotice() {
    FakeNotificationServer server;
    QVERIFY(server.isRegistered());
    server.setAnswer(FakeNotificationServer::Answer::Late);
    Notifier notifier(brimora::testBuses());

    notifier.presentTwice(QStringLiteral("IP-Update erfolgreich"));
    notifier.presentTwice(QStringLiteral("IP-Update fehlgeschlagen"));

    QTRY_COMPARE(server.calls().size(), 3);
    QTest::qWait(3 * FakeNotificationServer::LateByMs);
    QCOMPARE(server.calls().size(), 3);
    const uint shown = server.calls().at(0).answeredId;
    QCOMPARE(server.calls().at(0).replacesId, 0u);
    for (const brimora::NotifyCall &call : server.calls().sliced(1)) {
        QCOMPARE(call.replacesId, shown);
        QCOMPARE(call.body, QStringLiteral("IP-Update fehlgeschlagen"));
    }
}

void tst_Notifier::failedPresentationIsDroppedQuietly_data() {
    QTest::addColumn<Failure>("failure");
    QTest::newRow("name not owned") << Failure::NoService;
    QTest::newRow("error reply") << Failure::ErrorReply;
    QTest::newRow("never answers") << Failure::NoAnswer;
}

// The failed notice is not presented a second time, nothing is logged, and a later notice still comes
// through. The later notice's replies travel behind the failure's, so once it has arrived in full, the
// failure has been handled.
void tst_Notifier::failedPresentationIsDroppedQuietly() {
    QFETCH(Failure, failure);
    if (failure == Failure::NoService) {
        QDBusConnectionInterface *bus = QDBusConnection::sessionBus().interface();
        if (bus->isServiceRegistered(kServiceName) || bus->activatableServiceNames().value().contains(kServiceName)) {
            QSKIP("a notification service is present on the test bus");
        }
    }

    MessageCapture capture;
    std::optional<FakeNotificationServer> server;
    if (failure != Failure::NoService) {
        server.emplace();
        QVERIFY(server->isRegistered());
        server->setAnswer(failure == Failure::ErrorReply ? FakeNotificationServer::Answer::WithError
                                                         : FakeNotificationServer::Answer::Never);
    }
    Notifier notifier(brimora::testBuses());

    notifier.presentTwice(QStringLiteral("IP-Update fehlgeschlagen"));

    qsizetype failedCalls = 0;
    if (server) {
        // Not even delivered yet: presentTwice did not wait for the service, nor run the event loop.
        QVERIFY(server->calls().isEmpty());
        QTRY_COMPARE(server->calls().size(), 1);
        failedCalls = 1;
        server->setAnswer(FakeNotificationServer::Answer::Normally);
    } else {
        server.emplace();
        QVERIFY(server->isRegistered());
    }

    notifier.presentTwice(QStringLiteral("IP-Update erfolgreich"));

    QTRY_COMPARE(server->calls().size(), failedCalls + 2);
    const brimora::NotifyCall &first = server->calls().at(failedCalls);
    const brimora::NotifyCall &second = server->calls().at(failedCalls + 1);
    QCOMPARE(first.body, QStringLiteral("IP-Update erfolgreich"));
    QCOMPARE(first.replacesId, 0u);
    QCOMPARE(second.body, QStringLiteral("IP-Update erfolgreich"));
    QCOMPARE(second.replacesId, first.answeredId);
    QCOMPARE(capture.messages(), QStringList());
}

void tst_Notifier::actionOnlyForOurNotices_data() {
    QTest::addColumn<bool>("ourId");
    QTest::addColumn<QString>("actionKey");
    QTest::addColumn<bool>("closedBefore");
    QTest::addColumn<int>("expectedSignals");
    // Sent by another program on the bus than the notification service (the subscription names no sender).
    QTest::addColumn<bool>("byStranger");

    QTest::newRow("our notice, our action") << true << QStringLiteral("open") << false << 1 << false;
    QTest::newRow("foreign notice") << false << QStringLiteral("open") << false << 0 << false;
    QTest::newRow("default action") << true << QStringLiteral("default") << false << 0 << false;
    QTest::newRow("key in other case") << true << QStringLiteral("Open") << false << 0 << false;
    QTest::newRow("our notice after it closed") << true << QStringLiteral("open") << true << 0 << false;
    QTest::newRow("our notice, sent by a stranger") << true << QStringLiteral("open") << false << 0 << true;
}

void tst_Notifier::actionOnlyForOurNotices() {
    QFETCH(bool, ourId);
    QFETCH(QString, actionKey);
    QFETCH(bool, closedBefore);
    QFETCH(int, expectedSignals);
    QFETCH(bool, byStranger);

    FakeNotificationServer server;
    QVERIFY(server.isRegistered());
    Notifier notifier(brimora::testBuses());
    QSignalSpy invoked(&notifier, &Notifier::actionInvoked);
    notifier.presentTwice(QStringLiteral("IP-Update erfolgreich"));
    QTRY_COMPARE(server.calls().size(), 2);
    const uint ours = server.calls().at(0).answeredId;

    if (closedBefore) {
        server.emitNotificationClosed(ours, 2);
    }
    if (byStranger) {
        // Kept for the test's run: a message still queued when it goes would be lost.
        QDBusConnection stranger = QDBusConnection::connectToBus(QString::fromUtf8(qgetenv("DBUS_SESSION_BUS_ADDRESS")),
                                                                 QStringLiteral("stranger"));
        QDBusMessage signal = QDBusMessage::createSignal(QStringLiteral("/org/freedesktop/Notifications"),
                                                         QStringLiteral("org.freedesktop.Notifications"),
                                                         QStringLiteral("ActionInvoked"));
        signal << ours << actionKey;
        QVERIFY(stranger.send(signal));
        QTest::qWait(300);
    } else {
        server.emitActionInvoked(ourId ? ours : ours + 1000, actionKey);
    }

    // The signals went out before the replies to this notice, so they have been handled once it is in.
    notifier.presentTwice(QStringLiteral("IP-Update erfolgreich"));
    QTRY_COMPARE(server.calls().size(), 4);
    QCOMPARE(invoked.count(), expectedSignals);
}

void tst_Notifier::bodyIsShownAsText_data() {
    QTest::addColumn<QString>("body");
    QTest::addColumn<QString>("sent"); // empty: the body as it is
    QTest::newRow("today's text") << QStringLiteral("IP-Update erfolgreich") << QString();
    QTest::newRow("umlauts and quotes") << QStringLiteral("„Prüfung“ ’s") << QString();
    QTest::newRow("image") << QStringLiteral("<img src=\"/dev/zero\"/>")
                           << QStringLiteral("&lt;img src=&quot;/dev/zero&quot;/&gt;");
    QTest::newRow("bold") << QStringLiteral("<b>x</b>") << QStringLiteral("&lt;b&gt;x&lt;/b&gt;");
    QTest::newRow("entity") << QStringLiteral("&amp;") << QStringLiteral("&amp;amp;");
    QTest::newRow("link") << QStringLiteral("<a href=\"file:///etc/passwd\">hier</a>")
                          << QStringLiteral("&lt;a href=&quot;file:///etc/passwd&quot;&gt;hier&lt;/a&gt;");
    QTest::newRow("comparison") << QStringLiteral("a < b && c > d") << QStringLiteral("a &lt; b &amp;&amp; c &gt; d");
}

// A server with body markup reads the body as XML-based markup. What it gets is text without a single
// element, whose characters are the body we meant.
void tst_Notifier::bodyIsShownAsText() {
    QFETCH(QString, body);
    QFETCH(QString, sent);
    FakeNotificationServer server;
    QVERIFY(server.isRegistered());
    Notifier notifier(brimora::testBuses());
    notifier.presentTwice(body);
    QTRY_COMPARE(server.calls().size(), 2);
    for (const brimora::NotifyCall &call : server.calls()) {
        QCOMPARE(call.body, sent.isEmpty() ? body : sent);
        QXmlStreamReader markup(QStringLiteral("<body>") + call.body + QStringLiteral("</body>"));
        QString text;
        int elements = 0;
        while (!markup.atEnd()) {
            const QXmlStreamReader::TokenType token = markup.readNext();
            if (token == QXmlStreamReader::StartElement)
                ++elements;
            else if (token == QXmlStreamReader::Characters)
                text += markup.text();
        }
        QVERIFY2(!markup.hasError(), qPrintable(markup.errorString()));
        QCOMPARE(elements, 1);
        QCOMPARE(text, body);
    }
}

QTEST_GUILESS_MAIN(tst_Notifier)
#include "tst_notifier.moc"
