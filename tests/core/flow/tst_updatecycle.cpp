/*
 * Runs a real UpdateCycle against a fake service and a temporary settings file, and compares what
 * it sent with what it told. Most tests first bring the cycle to a known state with startUp(),
 * then change the replies, ask for a step and wait until the cycle is idle. Observed turns the
 * cycle's signals into one ordered list of texts, so a single comparison covers content and
 * sequence. The service keeps the requests, whose order tells the kinds of step apart: start-up
 * updates before it asks for the address, while a tick or a forced update asks first. Later tests
 * add a fake keyring for passwords absent from the file.
 */
#include "FakeSecretStore.h"
#include "FakeService.h"
#include "IniStore.h"
#include "Scrambler.h"
#include "ServiceFolder.h"
#include "TestFiles.h"
#include "UpdateCycle.h"

#include <QFile>
#include <QFileInfo>
#include <QTest>

#include <algorithm>
#include <climits>
#include <memory>

using namespace brimora;
using namespace std::chrono_literals;

namespace {

const QString Succeeded = QStringLiteral("IP-Update erfolgreich");
const QString Failed = QStringLiteral("IP-Update fehlgeschlagen");
const QString NoConnection = QStringLiteral("Keine Verbindung möglich!");
const QString NoValidAnswer = QStringLiteral("Keine gültige Antwort!");
// The address behind a normal start-up: startUp() succeeds only when the cycle has settled on it.
const QString Address = QString::fromLatin1(ServiceFolder::Address);
// Differs from Address, so a tick that receives it finds a change and goes on to update.
const QString NewAddress = QStringLiteral("198.51.100.1");
constexpr auto Deadline = 5s;

// The prefixes keep address and result texts apart in the shared event list, where the bare text
// would not say which signal carried it.
QString shown(const QString &text) {
    return QStringLiteral("address ") + text;
}
QString result(const QString &text) {
    return QStringLiteral("result ") + text;
}

// What the cycle told its observers, in order. Failure messages are kept apart: they name the port.
class Observed : public QObject {
public:
    QStringList events;
    QStringList failures;
    QStringList advice;

    // Connects at once, so it must be built before the step under test; signals sent earlier are
    // missing from the lists. The object itself serves as context, which ends the connections when
    // either side is destroyed.
    explicit Observed(UpdateCycle &cycle) {
        // One pair of busy and idle frames one step, which lets stepsWhileBusy() count steps by
        // counting these words.
        connect(&cycle, &UpdateCycle::busyChanged, this, [this](bool busy) { events << (busy ? "busy" : "idle"); });
        connect(&cycle, &UpdateCycle::addressShown, this, [this](const QString &text) { events << shown(text); });
        connect(&cycle, &UpdateCycle::resultShown, this, [this](const QString &text) { events << result(text); });
        connect(&cycle, &UpdateCycle::setupNeeded, this, [this] { events << "setupNeeded"; });
        connect(&cycle, &UpdateCycle::startupUpdated, this, [this] { events << "startupUpdated"; });
        // Only the word failed enters the event list. Message and advice go to their own lists,
        // where the same index belongs to the same failure.
        connect(&cycle, &UpdateCycle::failed, this, [this](const QString &message, const QString &next) {
            events << "failed";
            failures << message;
            advice << next;
        });
    }
};

// Asks the cycle for a step by the name the tables use.
void ask(UpdateCycle &cycle, const QString &step) {
    // Runs the timer's step directly, so no test has to wait a minute or more for the period. An
    // unknown name is recorded as a failure, but QFAIL returns only from this helper and the
    // calling test goes on.
    if (step == u"tick")
        cycle.earlyTick();
    else if (step == u"force")
        cycle.forceUpdate();
    else if (step == u"login")
        cycle.login(QStringLiteral("anna"), ServiceFolder::Password);
    else if (step == u"start")
        cycle.start();
    else
        QFAIL("unknown step");
}

// The settings of a saved setup with the interval line as given; a null interval leaves it out.
QByteArray setupWithInterval(const QByteArray &interval) {
    QByteArray lines = ServiceFolder::savedSetup();
    // Replaces the whole line including its line break: 61 gives UpdateIntervall=61, and null
    // removes the line so that the key is really absent. The searched text must match the saved
    // setup exactly, or nothing is replaced.
    lines.replace("UpdateIntervall=5\n", interval.isNull() ? QByteArray() : "UpdateIntervall=" + interval + "\n");
    return lines;
}

// A saved setup of the user whose password is in the keyring: the file's Passwort is empty.
QByteArray keyringSetup(const QByteArray &user = "anna", const QByteArray &host = "home.example") {
    QByteArray lines = ServiceFolder::savedSetup(host);
    // The key stays and only its value goes, which is the form that sends the cycle to the
    // keyring.
    lines.replace("Passwort=" + ServiceFolder::PasswordScrambled, "Passwort=");
    lines.replace("Benutzername=anna", "Benutzername=" + user);
    return lines;
}

// Whether any request carried the password given, or an empty one.
bool anySentWithPassword(const FakeService &service, const QByteArray &password) {
    for (const RecordedRequest &request : service.requests()) {
        // An empty password needs the ampersand of the next parameter: password= alone is also
        // found in password=geheim, whereas password=& matches only an empty value. The password
        // is compared as it stands in the target, so one with special characters has to be given
        // in encoded form.
        if (request.target().contains("password=" + password + (password.isEmpty() ? "&" : "")))
            return true;
    }
    return false;
}

// Compared as a complete message, not as a beginning; the reason and what to do are in the advice.
const QString PasswordMissing = QStringLiteral("Das Passwort des Kontos ist nicht verfügbar");

} // namespace

class TestUpdateCycle : public QObject {
    Q_OBJECT

private:
    // Replaced for every data row by init(). The cycle and observer of a test are locals, so they
    // are gone before cleanup() removes the folder and its service.
    std::unique_ptr<ServiceFolder> m_folder;

    FakeService &service() { return m_folder->service; }

    // Sets the bodies only; a behaviour such as Hang or CloseMidReply set earlier stays in force.
    // The same address is then given before and after an update.
    void answer(const QByteArray &address, const QByteArray &update) {
        service().setReply(QStringLiteral("/ip.php"), address);
        service().setReply(QStringLiteral("/update.php"), update);
    }

    // A cycle after a successful start-up at Address, with nothing observed or requested since.
    [[nodiscard]] bool startUp(UpdateCycle &cycle, Observed &observed) {
        // Writes the file first, because start() without a saved setup would only ask for one.
        if (!m_folder->writeSavedSetup())
            return false;
        cycle.start();
        // Idle alone would not do, since a failed start-up ends idle too. The settled address
        // shows that the update was confirmed.
        const bool settled = QTest::qWaitFor([&] { return !cycle.isBusy(); }) && cycle.lastAddress() == Address;
        service().clearRequests();
        // Clears the events but not the failures or advice, so a test that expects no failures
        // covers the start-up as well.
        observed.events.clear();
        return settled;
    }

private Q_SLOTS:
    void init() {
        m_folder = std::make_unique<ServiceFolder>();
        QVERIFY(m_folder->ready());
    }
    void cleanup() { m_folder.reset(); }

    void startupDecision_data() {
        QTest::addColumn<bool>("withFile");
        QTest::addColumn<QByteArray>("flag");
        QTest::addColumn<bool>("setUp");

        // The flag must be exactly Ja. The next rows differ from it only in case or by a trailing
        // blank and already count as not set up.
        QTest::newRow("Ja") << true << QByteArray("Ja") << true;
        QTest::newRow("ja") << true << QByteArray("ja") << false;
        QTest::newRow("JA with blank") << true << QByteArray("JA ") << false;
        QTest::newRow("other value") << true << QByteArray("Nein") << false;
        QTest::newRow("key absent") << true << QByteArray() << false;
        QTest::newRow("no file") << false << QByteArray() << false;
    }
    void startupDecision() {
        QFETCH(bool, withFile);
        QFETCH(QByteArray, flag);
        QFETCH(bool, setUp);
        // The row without a file removes the one the folder already holds; the removal is verified
        // because a file left behind would make the row test something else.
        if (withFile)
            QVERIFY(m_folder->writeSavedSetup("home.example", 5, flag));
        else
            QVERIFY(QFile::remove(m_folder->settingsPath()));
        UpdateCycle cycle(Deadline);
        Observed observed(cycle);

        cycle.start();
        QTRY_VERIFY(!cycle.isBusy());

        if (setUp) {
            // Start-up sends its update without asking for the address first and queries it once
            // afterwards. Ticks and forced updates begin with the query.
            QCOMPARE(service().requestPaths(), QStringList({"/update.php", "/ip.php"}));
            QCOMPARE(observed.events,
                     QStringList({"busy", shown(Address), result(Succeeded), "startupUpdated", "idle"}));
            QCOMPARE(cycle.lastAddress(), Address);
            // Five minutes from the file become 300000 milliseconds, so the timer has left the
            // period it was built with.
            QCOMPARE(cycle.updateTimer().interval(), 5 * 60000);
            QVERIFY(cycle.updateTimer().isActive());
        } else {
            // The cycle was not busy at any time in these rows, so the wait above returned at
            // once. Work still queued has to run before the absence of requests means anything.
            QVERIFY(queuedWorkDone());
            QVERIFY(service().requests().isEmpty());
            QCOMPARE(observed.events, QStringList{"setupNeeded"});
        }
    }

    void updateRequestCarriesTheSavedAccount() {
        const QString password = QStringLiteral("s3cret&pw");
        QByteArray lines = ServiceFolder::savedSetup();
        // Puts a scrambled password of its own into the file, so the check covers the whole way:
        // read, unscrambled, and encoded with %26 in the request.
        lines.replace(ServiceFolder::PasswordScrambled, scramble(password).toLatin1());
        QVERIFY(m_folder->writeSettings(lines));
        UpdateCycle cycle(Deadline);

        cycle.start();
        QTRY_VERIFY(!cycle.isBusy());

        // Not printed when it differs: it holds the password.
        QVERIFY(service().requests().first().target() ==
                QByteArray("/update.php?user=anna&password=s3cret%26pw&host=home.example"));
    }

    void updateReplies_data() {
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<QString>("resultText");
        QTest::addColumn<QString>("updateResult");

        // Whatever surrounds the OK, a confirmed update is recorded as plain OK. A refused one
        // keeps the reply's text, as the later rows show.
        QTest::newRow("OK") << QByteArray("OK") << Succeeded << QStringLiteral("OK");
        QTest::newRow("OK in a sentence") << QByteArray("Update OK.") << Succeeded << QStringLiteral("OK");
        QTest::newRow("OK on a later line") << QByteArray("a\nb\nOK\n") << Succeeded << QStringLiteral("OK");
        // Contains the letters OK and still counts as refused, so a mere search for them would be
        // wrong; in the confirmed rows OK stands as a word of its own. The recorded text gains a
        // line break.
        QTest::newRow("NOK") << QByteArray("NOK") << Failed << QStringLiteral("NOK\n");
        QTest::newRow("lower case") << QByteArray("ok") << Failed << QStringLiteral("ok\n");
        // No line was received, so the recorded result is empty, without even the line break that
        // NOK gets.
        QTest::newRow("empty") << QByteArray() << Failed << QString();
    }
    void updateReplies() {
        QFETCH(QByteArray, reply);
        QFETCH(QString, resultText);
        QFETCH(QString, updateResult);
        QVERIFY(m_folder->writeSavedSetup());
        service().setReply(QStringLiteral("/update.php"), reply);
        UpdateCycle cycle(Deadline);
        Observed observed(cycle);

        cycle.start();
        QTRY_VERIFY(!cycle.isBusy());

        // A refused update is still a completed one: the address is queried and shown and
        // startupUpdated is sent. Only a request that fails cuts the start-up short, as
        // failedUpdate() shows.
        QCOMPARE(observed.events, QStringList({"busy", shown(Address), result(resultText), "startupUpdated", "idle"}));
        QCOMPARE(cycle.updateResult(), updateResult);
        QCOMPARE(cycle.currentAddress(), Address);
        // Only a confirmed update settles the address.
        QCOMPARE(cycle.lastAddress(), resultText == Succeeded ? Address : QString());
    }

    // A failed update request stops its step before anything is shown or recorded; the next tick tries again.
    void failedUpdate_data() {
        QTest::addColumn<QString>("step");
        QTest::addColumn<QStringList>("sent");
        QTest::addColumn<QStringList>("events");
        QTest::addColumn<QString>("current");
        QTest::addColumn<QString>("last");
        QTest::addColumn<QString>("updateResult");

        // Started offline: the address area says so instead of staying blank.
        QTest::newRow("start-up") << "start" << QStringList{"/update.php"}
                                  << QStringList({"busy", shown(u"Keine Verbindung möglich!"_qs), "failed", "idle"})
                                  << QString() << QString() << QString();
        const QStringList afterQuery({"busy", shown(NewAddress), "failed", "idle"});
        // The query succeeded, so the new address is shown and current. The settled address and
        // the result OK are still those of the start-up, because the failed request changes
        // neither.
        QTest::newRow("tick") << "tick" << QStringList({"/ip.php", "/update.php"}) << afterQuery << NewAddress
                              << Address << "OK";
        QTest::newRow("forced") << "force" << QStringList({"/ip.php", "/update.php"}) << afterQuery << NewAddress
                                << Address << "OK";
    }
    void failedUpdate() {
        QFETCH(QString, step);
        QFETCH(QStringList, sent);
        QFETCH(QStringList, events);
        QFETCH(QString, current);
        QFETCH(QString, last);
        QFETCH(QString, updateResult);
        UpdateCycle cycle(Deadline);
        Observed observed(cycle);
        // The start-up row only needs the file, since its start() is the step under test. The
        // others need a finished start-up behind them.
        if (step == u"start")
            QVERIFY(m_folder->writeSavedSetup());
        else
            QVERIFY(startUp(cycle, observed));
        // Comes after startUp(), which waits for Address and would report failure if the new one
        // were already being served.
        answer(NewAddress.toLatin1(), "OK");
        service().setBehaviour(QStringLiteral("/update.php"), FakeService::Behaviour::CloseMidReply);

        ask(cycle, step);
        QTRY_VERIFY(!cycle.isBusy());

        QCOMPARE(service().requestPaths(), sent);
        QCOMPARE(observed.events, events);
        QVERIFY(!observed.failures.value(0).contains(ServiceFolder::Password));
        // Only the beginning is compared, as the rest of the message names a port that changes.
        QVERIFY2(observed.failures.value(0).startsWith(QStringLiteral("Fehler ")),
                 qPrintable(observed.failures.value(0)));
        // A connection cut short: the user's next step comes with it.
        QVERIFY2(observed.advice.value(0).contains(QStringLiteral("Internetverbindung prüfen")),
                 qPrintable(observed.advice.value(0)));
        QCOMPARE(cycle.currentAddress(), current);
        QCOMPARE(cycle.lastAddress(), last);
        QCOMPARE(cycle.updateResult(), updateResult);

        // Second half: the service works again and one tick has to recover. It updates because the
        // new address was not settled, whether the settled one is Address or, after the failed
        // start-up, empty.
        service().setBehaviour(QStringLiteral("/update.php"), FakeService::Behaviour::Answer);
        service().clearRequests();
        cycle.earlyTick();
        QTRY_VERIFY(!cycle.isBusy());
        QCOMPARE(service().requestPaths(), QStringList({"/ip.php", "/update.php", "/ip.php"}));
        QCOMPARE(cycle.lastAddress(), NewAddress);
    }

    // Started with a service that answers with an error: the address area says the answer was no good,
    // not that there was no connection.
    void startUpdateAnsweredWithAnError() {
        QVERIFY(m_folder->writeSavedSetup());
        UpdateCycle cycle(Deadline);
        Observed observed(cycle);
        // The body says OK, yet status 500 decides: the reply counts as an error and not as a
        // confirmed update.
        service().setReply(QStringLiteral("/update.php"), "OK\n", 500);

        cycle.start();
        QTRY_VERIFY(!cycle.isBusy());

        // Same sequence as the failed start-up with a cut connection, only the text in the address
        // area differs.
        QCOMPARE(observed.events, QStringList({"busy", shown(NoValidAnswer), "failed", "idle"}));
        QVERIFY2(observed.failures.value(0).startsWith(QStringLiteral("Der Dienst meldet HTTP-Status 500 ")),
                 qPrintable(observed.failures.value(0)));
    }

    // Seen through a forced update, which asks for the address before and after its update.
    void addressReplies_data() {
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<QString>("shownText");
        QTest::addColumn<QString>("currentAddress");

        // Only the first line counts, and its carriage return is not part of the address.
        QTest::newRow("several lines") << QByteArray("192.0.2.4\r\nsecond\n") << QStringLiteral("192.0.2.4")
                                       << QStringLiteral("192.0.2.4");
        // An empty first line is not skipped, so the valid address on the second one is ignored.
        QTest::newRow("empty first line") << QByteArray("\r\n192.0.2.4") << NoValidAnswer << QString();
        QTest::newRow("no address") << QByteArray("<b>192.0.2.4</b>\n") << NoValidAnswer << QString();
        // Digits alone are no address, and a line this long must not reach the display either.
        QTest::newRow("a million characters") << QByteArray(1'000'000, '7') << NoValidAnswer << QString();
        QTest::newRow("no line") << QByteArray() << NoValidAnswer << QString();
        QTest::newRow("invalid text") << QByteArray("1.2.3.\xE4") << NoValidAnswer << QString();
    }
    void addressReplies() {
        QFETCH(QByteArray, reply);
        QFETCH(QString, shownText);
        QFETCH(QString, currentAddress);
        UpdateCycle cycle(Deadline);
        Observed observed(cycle);
        QVERIFY(startUp(cycle, observed));
        // Only the address reply changes. The update request still gets its usual OK, hence the
        // successful result in each row.
        service().setReply(QStringLiteral("/ip.php"), reply);

        cycle.forceUpdate();
        QTRY_VERIFY(!cycle.isBusy());

        QCOMPARE(service().requestPaths(), QStringList({"/ip.php", "/update.php", "/ip.php"}));
        // The address text appears twice, once for the query on each side of the update. A forced
        // update goes on even when the first query gave no valid address, whereas a tick stops
        // there.
        QCOMPARE(observed.events, QStringList({"busy", shown(shownText), shown(shownText), result(Succeeded), "idle"}));
        // A failed query leaves no stale address behind.
        QCOMPARE(cycle.currentAddress(), currentAddress);
        // A forced update records nothing: the next tick settles a new address with one more update.
        QCOMPARE(cycle.lastAddress(), Address);
    }

    void tickWithoutSavedSetupSendsNothing() {
        QVERIFY(m_folder->writeSavedSetup("home.example", 5, ""));
        UpdateCycle cycle(Deadline);
        Observed observed(cycle);
        cycle.start();

        cycle.earlyTick();

        // Checked without waiting: the tick must not even begin a step. The event list below still
        // holds the single setupNeeded of the start-up, so the tick does not ask for the setup
        // again.
        QVERIFY(!cycle.isBusy());
        QVERIFY(queuedWorkDone());
        QVERIFY(service().requests().isEmpty());
        QCOMPARE(observed.events, QStringList{"setupNeeded"});
    }

    void tick_data() {
        QTest::addColumn<QByteArray>("address");
        QTest::addColumn<QByteArray>("update");
        QTest::addColumn<QStringList>("sent");
        QTest::addColumn<QString>("last");

        // One query and no update: the address equals the one settled at start-up.
        QTest::newRow("address unchanged")
            << ServiceFolder::Address << QByteArray("OK") << QStringList{"/ip.php"} << Address;
        QTest::newRow("address changed") << NewAddress.toLatin1() << QByteArray("OK")
                                         << QStringList({"/ip.php", "/update.php", "/ip.php"}) << NewAddress;
        // The request sequence is that of a successful update, with the second query included.
        // Only the settled address differs: it stays old, which keeps the next tick trying.
        QTest::newRow("update refused") << NewAddress.toLatin1() << QByteArray("badauth")
                                        << QStringList({"/ip.php", "/update.php", "/ip.php"}) << Address;
        // An empty reply has no address line, so it is not taken for a change.
        QTest::newRow("query failed") << QByteArray() << QByteArray("OK") << QStringList{"/ip.php"} << Address;
        // A first line that is no address is no new address to update.
        QTest::newRow("no address") << QByteArray(1'000'000, '7') << QByteArray("OK") << QStringList{"/ip.php"}
                                    << Address;
    }
    void tick() {
        QFETCH(QByteArray, address);
        QFETCH(QByteArray, update);
        QFETCH(QStringList, sent);
        QFETCH(QString, last);
        UpdateCycle cycle(Deadline);
        Observed observed(cycle);
        QVERIFY(startUp(cycle, observed));
        // Set after the start-up, so that the tick compares the new reply with Address.
        answer(address, update);

        cycle.earlyTick();
        QTRY_VERIFY(!cycle.isBusy());

        QCOMPARE(service().requestPaths(), sent);
        QCOMPARE(cycle.lastAddress(), last);
    }

    void refusedUpdateIsRetriedOnTheNextTick() {
        UpdateCycle cycle(Deadline);
        Observed observed(cycle);
        QVERIFY(startUp(cycle, observed));
        // The refusal leaves the settled address at the old value. The second tick therefore sees
        // the same difference again and repeats the update; had the first one settled the new
        // address, a single query would follow.
        answer(NewAddress.toLatin1(), "badauth");
        cycle.earlyTick();
        QTRY_VERIFY(!cycle.isBusy());
        answer(NewAddress.toLatin1(), "OK");
        service().clearRequests();
        // Without this, the success of the start-up would satisfy the check for a successful
        // result at the end.
        observed.events.clear();

        cycle.earlyTick();
        QTRY_VERIFY(!cycle.isBusy());

        QCOMPARE(service().requestPaths(), QStringList({"/ip.php", "/update.php", "/ip.php"}));
        QCOMPARE(cycle.lastAddress(), NewAddress);
        QVERIFY(observed.events.contains(result(Succeeded)));
    }

    void tickReadsTheSettingsBeforeUpdating() {
        UpdateCycle cycle(Deadline);
        Observed observed(cycle);
        QVERIFY(startUp(cycle, observed));
        // Changes the interval behind the running cycle from 5 to 7 minutes; nothing but the file
        // tells it.
        QVERIFY(m_folder->writeSavedSetup("home.example", 7));
        // The address has to change too, since a tick with an unchanged one ends after its query.
        answer(NewAddress.toLatin1(), "OK");

        cycle.earlyTick();
        QTRY_VERIFY(!cycle.isBusy());

        // Seven minutes are 420000 milliseconds; the timer must also be running again after the
        // new period was set.
        QCOMPARE(cycle.updateTimer().interval(), 7 * 60000);
        QVERIFY(cycle.updateTimer().isActive());
    }

    // One step at a time: a tick while a step runs does nothing, any other step runs after it.
    void stepsWhileBusy_data() {
        QTest::addColumn<QString>("first");
        QTest::addColumn<QString>("second");
        QTest::addColumn<QStringList>("sent");
        QTest::addColumn<int>("steps");

        // The three requests of one complete update. Two updates in a row give six.
        const QStringList update = {"/ip.php", "/update.php", "/ip.php"};
        // The tick is dropped and not queued: three requests and one busy and idle pair.
        QTest::newRow("tick during a forced update") << "force"
                                                     << "tick" << update << 1;
        QTest::newRow("tick during a login") << "login"
                                             << "tick" << QStringList{"/userhosts.php"} << 1;
        QTest::newRow("forced update during a forced update") << "force"
                                                              << "force" << update + update << 2;
        // The user's step does not wait for a tick: the tick gives way before its request has gone out.
        QTest::newRow("login during a tick") << "tick"
                                             << "login" << QStringList{"/userhosts.php"} << 2;
        // Two steps are counted although only one set of requests is sent. The tick did become
        // busy, but it gave way before its query left, so the requests belong to the forced
        // update.
        QTest::newRow("forced update during a tick") << "tick"
                                                     << "force" << update << 2;
    }
    void stepsWhileBusy() {
        QFETCH(QString, first);
        QFETCH(QString, second);
        QFETCH(QStringList, sent);
        QFETCH(int, steps);
        UpdateCycle cycle(Deadline);
        Observed observed(cycle);
        QVERIFY(startUp(cycle, observed));
        // With a new address a tick that was wrongly run would send an update as well and show up
        // in the request list.
        answer(NewAddress.toLatin1(), "OK");
        service().setReply(QStringLiteral("/userhosts.php"), "Hosts<br>-<br>alpha");

        ask(cycle, first);
        // The first step has to be running when the second is asked for. No event loop runs
        // between the two calls, so the first has had no chance to finish.
        QVERIFY(cycle.isBusy());
        ask(cycle, second);
        QTRY_VERIFY(!cycle.isBusy());

        QCOMPARE(service().requestPaths(), sent);
        // Whole entries are counted, so each step must have begun and ended exactly once.
        QCOMPARE(observed.events.count(QStringLiteral("busy")), steps);
        QCOMPARE(observed.events.count(QStringLiteral("idle")), steps);
    }

    // A click while a tick waits for a service that never answers waits for one deadline, not the tick's
    // and then its own.
    void clickDuringAHangingTick() {
        // Half of this, 2000 milliseconds, is the limit for the click's result below. A forced
        // update that waited for the hanging tick would need at least the full deadline and miss
        // it.
        constexpr std::chrono::milliseconds deadline = 4s;
        UpdateCycle cycle(deadline);
        Observed observed(cycle);
        QVERIFY(startUp(cycle, observed));
        // Set only after startUp(), whose own address query needs an answer.
        service().setBehaviour(QStringLiteral("/ip.php"), FakeService::Behaviour::Hang);
        cycle.earlyTick();
        // Makes sure the tick's query has reached the service and hangs there. Switching back to
        // Answer any earlier could let the tick finish normally, and nothing would be tested.
        QTRY_COMPARE(service().requestPaths(), QStringList{"/ip.php"});
        service().setBehaviour(QStringLiteral("/ip.php"), FakeService::Behaviour::Answer);
        answer(NewAddress.toLatin1(), "OK");

        cycle.forceUpdate();
        // Well within the hanging tick's deadline.
        QTRY_VERIFY_WITH_TIMEOUT(observed.events.contains(result(QStringLiteral("IP-Update erfolgreich"))),
                                 int(deadline.count()) / 2);
        QTRY_VERIFY(!cycle.isBusy());
        // The tick that gave way tells nothing.
        QCOMPARE(observed.failures, QStringList());
    }

    void whenIdleRunsBetweenSteps() {
        UpdateCycle cycle(Deadline);
        Observed observed(cycle);
        QVERIFY(startUp(cycle, observed));
        bool busyDuringCall = true;

        cycle.forceUpdate();
        // Asked between two forced updates, so the call has its place in the queue: after the
        // first step has gone idle and before the second becomes busy.
        cycle.whenIdle([&] {
            busyDuringCall = cycle.isBusy();
            observed.events << "call";
        });
        cycle.forceUpdate();
        QTRY_VERIFY(!cycle.isBusy());

        // Both addresses are the old one because the replies were left unchanged; a forced update
        // sends its request all the same.
        const QStringList forced = {"busy", shown(Address), shown(Address), result(Succeeded), "idle"};
        QCOMPARE(observed.events, forced + QStringList{"call"} + forced);
        QVERIFY(!busyDuringCall);

        // Nothing running: at once.
        bool called = false;
        // Verified directly after the call, without an event loop in between, so the function must
        // have run inside whenIdle().
        cycle.whenIdle([&] { called = true; });
        QVERIFY(called);
    }

    // The program is ending: whatever the step was waiting for, nothing follows, and nothing asked for later runs.
    void endDuringAStep_data() {
        QTest::addColumn<QString>("endWhen");
        QTest::addColumn<QStringList>("sent");
        QTest::addColumn<QStringList>("events");

        // Ended while the query is open: no address is shown, and idle is not told either.
        QTest::newRow("address query waits") << "/ip.php" << QStringList{"/ip.php"} << QStringList{"busy"};
        QTest::newRow("update request waits")
            << "/update.php" << QStringList({"/ip.php", "/update.php"}) << QStringList({"busy", shown(NewAddress)});
        // A handler of one of the cycle's signals ends the program, inside the step.
        QTest::newRow("handler of busy") << "busyChanged" << QStringList() << QStringList{"busy"};
        // The query was answered and shown before the handler ended the cycle, so the update that
        // would come next must not go out.
        QTest::newRow("handler of the address shown")
            << "addressShown" << QStringList{"/ip.php"} << QStringList({"busy", shown(NewAddress)});
    }
    void endDuringAStep() {
        QFETCH(QString, endWhen);
        QFETCH(QStringList, sent);
        QFETCH(QStringList, events);
        UpdateCycle cycle(Deadline);
        Observed observed(cycle);
        QVERIFY(startUp(cycle, observed));
        answer(NewAddress.toLatin1(), "OK");
        // The signal's argument is dropped, as end() takes none. Sender and receiver are the same
        // object in one thread, so end() runs inside the emission and the step must notice it on
        // return.
        if (endWhen == u"busyChanged") {
            connect(&cycle, &UpdateCycle::busyChanged, &cycle, &UpdateCycle::end);
        } else if (endWhen == u"addressShown") {
            connect(&cycle, &UpdateCycle::addressShown, &cycle, &UpdateCycle::end);
        } else {
            // Connected after startUp(), whose requests use the same paths and would end the cycle
            // too early. The cycle is the context object, so the connection does not outlive it.
            connect(&service(), &FakeService::requestArrived, &cycle, [&](const RecordedRequest &request) {
                if (request.path() == endWhen.toLatin1())
                    cycle.end();
            });
        }
        bool calledWhenIdle = false;

        // The first call starts the step; the second call and the function after it ask for more
        // while it runs. In the row for busy the cycle has already ended within the first call.
        // Either way neither may run.
        cycle.forceUpdate();
        cycle.forceUpdate();
        cycle.whenIdle([&] { calledWhenIdle = true; });
        // In the row without requests this holds at once, so the fixed wait after it is what gives
        // unwanted work time to appear.
        QTRY_COMPARE(service().requestPaths().size(), sent.size());
        // Left alone, the step and the queued ones would be over well within this.
        QTest::qWait(1000);

        QCOMPARE(service().requestPaths(), sent);
        QCOMPARE(observed.events, events);
        QVERIFY(!calledWhenIdle);
        // A running timer would bring the next tick after the end.
        QVERIFY(!cycle.updateTimer().isActive());

        // Nothing asked for afterwards runs either.
        cycle.forceUpdate();
        cycle.earlyTick();
        cycle.whenIdle([&] { calledWhenIdle = true; });
        QVERIFY(queuedWorkDone());
        QVERIFY(!calledWhenIdle);
        QCOMPARE(service().requestPaths(), sent);
        QCOMPARE(observed.events, events);
    }

    void timerPeriodFromTheFile_data() {
        QTest::addColumn<QByteArray>("interval");
        QTest::addColumn<int>("period");
        QTest::addColumn<bool>("running");

        // Without the key the period falls back to one minute, not to the six seconds the cycle is
        // built with.
        QTest::newRow("absent") << QByteArray() << 60000 << true;
        // Zero is a value of its own and not raised to the one-minute minimum: it switches the
        // timer off.
        QTest::newRow("zero stops") << QByteArray("0") << 0 << false;
        // The dollar sign marks hexadecimal: 1E is 30, which makes 1800000 milliseconds.
        QTest::newRow("hex") << QByteArray("$1E") << 30 * 60000 << true;
        // Text that is no number gives the same minute as an absent key.
        QTest::newRow("letters") << QByteArray("zehn") << 60000 << true;
        // No file makes the timer tick more often than once a minute or less often than once an hour: the
        // milliseconds of these would overflow, 106157275 minutes into a 32 ms tick.
        QTest::newRow("negative") << QByteArray("-1") << 60000 << true;
        // The first value above the limit: 61 minutes are cut to 60, which is 3600000
        // milliseconds.
        QTest::newRow("61 minutes") << QByteArray("61") << 3600000 << true;
        // 71583 times 60000 is 4294980000, just past the 4294967296 values of 32 bits. Wrapped
        // round, it would leave a period of about 12.7 seconds.
        QTest::newRow("71583 minutes") << QByteArray("71583") << 3600000 << true;
        QTest::newRow("106157275 minutes") << QByteArray("106157275") << 3600000 << true;
        QTest::newRow("largest") << QByteArray("2147483647") << 3600000 << true;
        // The smallest 32-bit number is lifted to one minute like any other negative value; its
        // product with 60000 would not fit either.
        QTest::newRow("smallest") << QByteArray("-2147483648") << 60000 << true;
    }
    void timerPeriodFromTheFile() {
        QFETCH(QByteArray, interval);
        QFETCH(int, period);
        QFETCH(bool, running);
        QVERIFY(m_folder->writeSettings(setupWithInterval(interval)));
        UpdateCycle cycle(Deadline);
        // Before start() has read the file the timer already runs, with a period of six seconds
        // that belongs to the constructor and not to any setting.
        QCOMPARE(cycle.updateTimer().interval(), 6000);
        QVERIFY(cycle.updateTimer().isActive());

        cycle.start();
        QTRY_VERIFY(!cycle.isBusy());

        QCOMPARE(cycle.updateTimer().interval(), period);
        // Both are checked because a period of 0 does not stop a QTimer: one that is active would
        // fire on each pass of the event loop.
        QCOMPARE(cycle.updateTimer().isActive(), running);
        // The reader went on past the interval to the flag, so the update went out, with the password unscrambled.
        QVERIFY(service().requests().first().target().contains("&password=geheim&"));
    }

    // A settings file past the size limit is told of once while it lasts: at start-up, which then asks for
    // the setup as without a file, not again on the timer's steps; a step the user asked for is answered with
    // it, and asks no service, since the file may name another one. Once the file has been read again, a new
    // refusal is told again.
    void oversizedFileToldOnce() {
        const QString path = m_folder->settingsPath();
        const QString refusal =
            QStringLiteral("Die Einstellungsdatei ") + path + QStringLiteral(" ist größer als 64 KiB");
        // Compares the beginning only and counts the matches, so the total can be set against the
        // number of failures of any kind.
        const auto refusals = [&](const Observed &observed) {
            return std::count_if(observed.failures.begin(), observed.failures.end(),
                                 [&](const QString &failure) { return failure.startsWith(refusal); });
        };
        QVERIFY(m_folder->writeSavedSetup());
        // Enlarges a valid setup to one byte past the limit. The settings in it would be usable,
        // so the size alone is the ground for refusing it.
        QVERIFY(QFile::resize(path, MaxSettingsFileBytes + 1));
        UpdateCycle cycle(Deadline);
        Observed observed(cycle);

        // Three requests by the user or the program, each answered with the refusal: start-up,
        // forced update and login give the three messages counted below.
        cycle.start();
        cycle.forceUpdate();
        cycle.login(QStringLiteral("anna"), ServiceFolder::Password);
        QTRY_VERIFY(!cycle.isBusy());
        // Only the first two events belong to the start-up; those of the other steps follow. The
        // parentheses around the list keep the preprocessor from splitting the macro's arguments
        // at the comma inside the braces.
        QCOMPARE(observed.events.first(2), (QStringList{"failed", "setupNeeded"}));
        QVERIFY2(observed.failures.first().startsWith(refusal), qPrintable(observed.failures.first()));
        // Every failure told is the refusal itself, never an empty service address.
        QCOMPARE(refusals(observed), 3);
        // Equal to the number of refusals, so no failure of another kind is among them.
        QCOMPARE(observed.failures.size(), 3);
        QVERIFY(service().requests().isEmpty());
        // The timer's step meets the same file and stays silent: the count remains at three.
        cycle.earlyTick();
        QTRY_VERIFY(!cycle.isBusy());
        QCOMPARE(observed.failures.size(), 3);

        // A readable file in between ends the first refusal. The forced update reads it without a
        // new message, and the next oversized file brings the count to four.
        QVERIFY(m_folder->writeSavedSetup());
        cycle.forceUpdate();
        QTRY_VERIFY(!cycle.isBusy());
        QCOMPARE(refusals(observed), 3);
        QVERIFY(QFile::resize(path, MaxSettingsFileBytes + 1));
        cycle.forceUpdate();
        QTRY_VERIFY(!cycle.isBusy());
        QCOMPARE(refusals(observed), 4);
    }

    // Where the file holds no password the start-up looks it up in the keyring before its first request;
    // without it, one message says so and what to do, the setup window is asked for, and nothing is sent.
    void startPassword_data() {
        QTest::addColumn<bool>("scrambledInFile");
        QTest::addColumn<int>("keyring");  // -1: none
        QTest::addColumn<QString>("item"); // null: none for anna
        QTest::addColumn<bool>("sent");
        QTest::addColumn<int>("lookups");
        QTest::addColumn<QString>("reason"); // part of the message's details

        // In the rows with this mode the keyring answers with what the test has stored, so the
        // item column decides whether a password is found.
        const int works = int(FakeSecretStore::Mode::Works);
        QTest::newRow("scrambled in the file, no keyring") << true << -1 << QString() << true << 0 << QString();
        // The file's own password keeps working, and wins over an item left in the keyring.
        QTest::newRow("scrambled in the file, keyring holds another")
            << true << works << "anderes" << true << 0 << QString();
        // The plain case: one lookup, and the password it returns goes out with the update.
        QTest::newRow("in the keyring") << false << works << ServiceFolder::Password << true << 1 << QString();
        QTest::newRow("keyring holds no item")
            << false << works << QString() << false << 1 << "enthält kein Passwort für diese Einstellungen";
        // An item is stored, but the mode answers not found all the same. What counts is the
        // keyring's answer.
        QTest::newRow("keyring answers not found")
            << false << int(FakeSecretStore::Mode::NotFound) << ServiceFolder::Password << false << 1
            << "enthält kein Passwort für diese Einstellungen";
        QTest::newRow("keyring refuses") << false << int(FakeSecretStore::Mode::Unavailable) << ServiceFolder::Password
                                         << false << 1 << FakeSecretStore::UnavailableReason;
        // The step still has to end: the reason given for a late answer becomes the advice, and
        // the cycle goes idle.
        QTest::newRow("keyring never answers")
            << false << int(FakeSecretStore::Mode::NeverAnswers) << ServiceFolder::Password << false << 1
            << FakeSecretStore::TooLateReason;
        QTest::newRow("no keyring, none in the file")
            << false << -1 << QString() << false << 0 << "kein Schlüsselbund der Sitzung ist verbunden";
        // An item stored for another user is not this one's.
        QTest::newRow("keyring holds another user's")
            << false << works << QString() << false << 1 << "enthält kein Passwort für diese Einstellungen";
    }
    void startPassword() {
        QFETCH(bool, scrambledInFile);
        QFETCH(int, keyring);
        QFETCH(QString, item);
        QFETCH(bool, sent);
        QFETCH(int, lookups);
        QFETCH(QString, reason);
        QVERIFY(m_folder->writeSettings(scrambledInFile ? ServiceFolder::savedSetup() : keyringSetup()));
        // The keyring items are stored under the absolute path of the settings file together with
        // the user, and the lookup has to ask with exactly the same path.
        const QString path = QFileInfo(m_folder->settingsPath()).absoluteFilePath();
        // For rows without a keyring the mode does not matter: the store is built so that its
        // lookup count can be read, but it is not connected.
        FakeSecretStore secrets(keyring < 0 ? FakeSecretStore::Mode::Works : FakeSecretStore::Mode(keyring));
        if (!item.isNull())
            secrets.setItem(path, QStringLiteral("anna"), item);
        // Chosen by the row's name, since no column holds it. Renaming the row without this line
        // would turn it into a second case of an empty keyring.
        if (QByteArray(QTest::currentDataTag()) == "keyring holds another user's")
            secrets.setItem(path, QStringLiteral("berta"), ServiceFolder::Password);
        UpdateCycle cycle(Deadline);
        if (keyring >= 0)
            cycle.setSecretStore(&secrets);
        Observed observed(cycle);

        cycle.start();
        QTRY_VERIFY(!cycle.isBusy());
        QVERIFY(queuedWorkDone());

        QCOMPARE(secrets.lookupCalls(), lookups);
        // Without a lookup there is no key to look at.
        if (lookups > 0) {
            QCOMPARE(secrets.lastKey().settingsPath, path);
            QCOMPARE(secrets.lastKey().user, QStringLiteral("anna"));
        }
        QVERIFY(!anySentWithPassword(service(), QByteArray()));
        // This is the item left in the keyring while the file has a password of its own; sending
        // it would mean the wrong one had won.
        QVERIFY(!anySentWithPassword(service(), "anderes"));
        if (sent) {
            QCOMPARE(observed.events,
                     QStringList({"busy", shown(Address), result(Succeeded), "startupUpdated", "idle"}));
            QVERIFY(anySentWithPassword(service(), ServiceFolder::Password.toLatin1()));
            QVERIFY(!cycle.isPasswordMissing());
            return;
        }
        QVERIFY(service().requests().isEmpty());
        // The search for the password is part of the step, so busy and idle frame it although no
        // request goes out.
        QCOMPARE(observed.events, QStringList({"busy", "failed", "setupNeeded", "idle"}));
        QCOMPARE(observed.failures, QStringList{PasswordMissing});
        QVERIFY2(observed.advice.value(0).contains(reason), qPrintable(observed.advice.value(0)));
        QVERIFY2(observed.advice.value(0).contains(QStringLiteral("sich erneut anmelden")),
                 qPrintable(observed.advice.value(0)));
        QVERIFY(!observed.advice.value(0).contains(ServiceFolder::Password));
        QVERIFY(cycle.isPasswordMissing());
    }

    // The keyring's password is kept in memory: a file read again without one does not clear it, a changed
    // user is looked up anew.
    void keyringPasswordKeptAcrossReads() {
        const QString path = QFileInfo(m_folder->settingsPath()).absoluteFilePath();
        FakeSecretStore secrets;
        secrets.setItem(path, QStringLiteral("anna"), ServiceFolder::Password);
        secrets.setItem(path, QStringLiteral("berta"), QStringLiteral("zweites"));
        UpdateCycle cycle(Deadline);
        cycle.setSecretStore(&secrets);
        Observed observed(cycle);
        QVERIFY(m_folder->writeSettings(keyringSetup()));
        cycle.start();
        QTRY_VERIFY(!cycle.isBusy());
        QCOMPARE(cycle.lastAddress(), Address);

        // Same user, another host, and still no password in the file. The update must carry the
        // new host with the password found earlier, and the lookup count stays at one.
        QVERIFY(m_folder->writeSettings(keyringSetup("anna", "other.example")));
        service().clearRequests();
        // Without a new address the tick would end after its query, and there would be no update
        // request to examine.
        answer(NewAddress.toLatin1(), "OK");
        cycle.earlyTick();
        QTRY_VERIFY(!cycle.isBusy());
        QCOMPARE(service().requestPaths(), QStringList({"/ip.php", "/update.php", "/ip.php"}));
        // Index 1 is the update, between the two address queries.
        QVERIFY(service().requests().at(1).target().endsWith("user=anna&password=geheim&host=other.example"));
        QCOMPARE(secrets.lookupCalls(), 1);

        // Another user makes the kept password unusable: sending anna's password for berta would
        // be wrong, so a second lookup is due.
        QVERIFY(m_folder->writeSettings(keyringSetup("berta")));
        service().clearRequests();
        // Forced, because the address has already been settled by the tick and another tick would
        // send no update.
        cycle.forceUpdate();
        QTRY_VERIFY(!cycle.isBusy());
        QCOMPARE(secrets.lookupCalls(), 2);
        QCOMPARE(secrets.lastKey().user, QStringLiteral("berta"));
        QVERIFY(service().requests().at(1).target().endsWith("user=berta&password=zweites&host=home.example"));
        // The failures were not cleared anywhere in the test, so this covers the start-up and both
        // later steps.
        QCOMPARE(observed.failures, QStringList());
    }

    // With the password missing, no step sends anything with an empty one: a tick looks again and tells it
    // once while it lasts, the user's steps tell it each time.
    void nothingSentWithoutPassword_data() {
        QTest::addColumn<QString>("step");
        QTest::addColumn<QStringList>("sent");
        QTest::addColumn<int>("lookups"); // after the start-up's
        QTest::addColumn<QStringList>("told");

        // The address query needs no account and still goes out; the update is held back after a
        // new lookup. No message comes, as the start-up has already told it.
        QTest::newRow("tick") << "tick" << QStringList{"/ip.php"} << 1 << QStringList();
        QTest::newRow("forced update") << "force" << QStringList{"/ip.php"} << 1 << QStringList{PasswordMissing};
        // An empty password typed by the user is refused at once, without a look into the keyring.
        QTest::newRow("login with an empty password")
            << "login-empty" << QStringList() << 0 << QStringList{"Das Passwort fehlt"};
        QTest::newRow("save with an empty password")
            << "save-empty" << QStringList() << 0
            << QStringList{"Die Einstellungen wurden nicht gespeichert: das Passwort fehlt"};
    }
    void nothingSentWithoutPassword() {
        QFETCH(QString, step);
        QFETCH(QStringList, sent);
        QFETCH(int, lookups);
        QFETCH(QStringList, told);
        // The keyring does answer, but with nothing found, so the password stays missing through
        // the whole test.
        FakeSecretStore secrets(FakeSecretStore::Mode::NotFound);
        UpdateCycle cycle(Deadline);
        cycle.setSecretStore(&secrets);
        Observed observed(cycle);
        QStringList loginFailures;
        // A failed login is told by a signal of its own, which Observed does not record. The
        // comparison below joins both lists.
        connect(&cycle, &UpdateCycle::loginFailed, this, [&](const QString &message) { loginFailures << message; });
        QVERIFY(m_folder->writeSettings(keyringSetup()));
        cycle.start();
        QTRY_VERIFY(!cycle.isBusy());
        QCOMPARE(observed.failures, QStringList{PasswordMissing});
        // Drops the message of the start-up, so that the rest belongs to the step under test.
        observed.failures.clear();
        const QByteArray before = m_folder->settingsBytes();

        // These two names are handled here because ask() does not know them and would fail the
        // test.
        if (step == u"login-empty")
            cycle.login(QStringLiteral("anna"), QString());
        else if (step == u"save-empty")
            cycle.save(SetupToSave{QStringLiteral("anna"), QString(), QStringLiteral("home.example"), "5"});
        else
            ask(cycle, step);
        QTRY_VERIFY(!cycle.isBusy());
        QVERIFY(queuedWorkDone());

        QCOMPARE(service().requestPaths(), sent);
        // The start-up's own lookup is the 1.
        QCOMPARE(secrets.lookupCalls(), 1 + lookups);
        QCOMPARE(observed.failures + loginFailures, told);
        // A refused save must leave the file as it was, and nothing may have been put into the
        // keyring.
        QCOMPARE(m_folder->settingsBytes(), before);
        QCOMPARE(secrets.storeCalls(), 0);
    }

    // The program ends while the keyring has not answered: nothing follows, whenever its answer comes.
    void endWhileTheKeyringIsAsked_data() {
        QTest::addColumn<bool>("destroyed");
        QTest::newRow("cycle ended") << false;
        QTest::newRow("cycle destroyed") << true;
    }
    void endWhileTheKeyringIsAsked() {
        QFETCH(bool, destroyed);
        // The store keeps the lookup open for 300 milliseconds before it gives up, long enough to
        // end or destroy the cycle in the meantime.
        FakeSecretStore secrets(FakeSecretStore::Mode::NeverAnswers, 300ms);
        secrets.setItem(QFileInfo(m_folder->settingsPath()).absoluteFilePath(), "anna", ServiceFolder::Password);
        // Held by pointer so that it can be destroyed in the middle of the test, while the store
        // and the observer live on.
        auto cycle = std::make_unique<UpdateCycle>(Deadline);
        cycle->setSecretStore(&secrets);
        Observed observed(*cycle);
        QVERIFY(m_folder->writeSettings(keyringSetup()));
        cycle->start();
        QVERIFY(cycle->isBusy());
        // The lookup is already open when start() returns, so the end is certain to fall between
        // question and answer.
        QCOMPARE(secrets.pending(), 1);

        if (destroyed)
            cycle.reset();
        else
            cycle->end();
        // Waits until the store has finished with the lookup. A result delivered to an ended or
        // destroyed cycle would show in the events or requests checked next.
        QTRY_COMPARE_WITH_TIMEOUT(secrets.pending(), 0, 5000);
        QVERIFY(queuedWorkDone());

        // Not even idle follows: after its end the cycle tells nothing more about the open step.
        QCOMPARE(observed.events, QStringList{"busy"});
        QVERIFY(service().requests().isEmpty());
    }

    void withoutFileNothingChanges() {
        // The flag says there is no saved setup, yet the file is read and its interval of 7
        // minutes is taken over.
        QVERIFY(m_folder->writeSettings(ServiceFolder::savedSetup("home.example", 7, "Nein")));
        UpdateCycle cycle(Deadline);
        Observed observed(cycle);
        cycle.start();
        // Read straight after start(), without waiting, so the file is read and the timer set
        // within the call.
        QCOMPARE(cycle.updateTimer().interval(), 7 * 60000);
        QVERIFY(QFile::remove(m_folder->settingsPath()));

        cycle.start();

        // The missing file does not reset the period to the one-minute default; the 420000
        // milliseconds read before stay and the timer goes on.
        QCOMPARE(cycle.updateTimer().interval(), 7 * 60000);
        QVERIFY(cycle.updateTimer().isActive());
        QVERIFY(!cycle.hasSavedSetup());
        // Each start asks for the setup once, the first because of the flag and the second because
        // there is no file.
        QCOMPARE(observed.events, QStringList({"setupNeeded", "setupNeeded"}));
        QVERIFY(queuedWorkDone());
        QVERIFY(service().requests().isEmpty());
    }
};

// Provides an event loop without a display. The moc file below belongs to the class declared in
// this source file; Observed needs none, because it has no signals, slots or Q_OBJECT of its own.
QTEST_GUILESS_MAIN(TestUpdateCycle)
#include "tst_updatecycle.moc"
