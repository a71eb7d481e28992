/*
 * Tests how NameWatch turns an update cycle's signals and a checker's answers into a published
 * NameResolution. A test emits signals on an UpdateCycle, the watch asks the ScriptedChecker, and
 * the test answers by hand and compares the state and the signals that come back. Two kinds of
 * time are at work: retry pauses are real milliseconds that need the event loop, while the waiting
 * window and the record lifetime move only when the TestClock is advanced. The test object keeps
 * the changed and pointsElsewhere signals in lists, and init() and cleanup() rebuild everything
 * around each test function and data row.
 */
#include "NameWatch.h"
#include "ServiceFolder.h"
#include "TestClock.h"
#include "UpdateCycle.h"

#include <QtTest>

#include <memory>

// QTest data columns are stored as QVariant, so addColumn and QFETCH need these types declared as
// metatypes.
Q_DECLARE_METATYPE(brimora::NameCheckResult)
Q_DECLARE_METATYPE(brimora::NameResolution)
Q_DECLARE_METATYPE(std::chrono::seconds)

namespace brimora {
// What a failed comparison prints.
char *toString(const NameResolution &resolution) {
    // The state is filled in first and the three texts in a single pass, so a percent sign in a
    // host or reason is not taken for another placeholder. QCOMPARE finds this overload through
    // the namespace of NameResolution and frees the returned string itself.
    return QTest::toString(QStringLiteral("%1 host=%2 address=%3 reason=%4")
                               .arg(int(resolution.state))
                               .arg(resolution.host, resolution.address, resolution.reason));
}
} // namespace brimora

using namespace brimora;
using namespace std::chrono_literals;
using State = NameResolution::State;
using Kind = NameCheckResult::Kind;

namespace {

const QString Host = QStringLiteral("home.example.org");
// Own is the address an update has just sent and a check should find; Old stands for a record
// still pointing somewhere else. Both come from ranges reserved for documentation.
const QString Own = QStringLiteral("203.0.113.7");
const QString Old = QStringLiteral("198.51.100.4");
const QString Accepted = QStringLiteral("IP-Update erfolgreich");

// A checker the test answers by hand: it keeps the running check's callback until answer().
class ScriptedChecker : public NameChecker {
public:
    struct Asked {
        QString host;
        QString expected;
    };
    // Gets one entry for each check() call and is never cleared within a test, so its size is the
    // number of checks started so far.
    QList<Asked> asked;
    int cancels = 0;
    Checked running;
    // The callback of the check last cancelled or replaced, to prove a late answer changes nothing.
    Checked dropped;

    void check(const QString &host, const QString &expectedAddress, Checked done) override {
        // A check that is still open is parked in dropped, not called, so a test can deliver its
        // answer late and see whether the watch ignores it.
        if (running)
            dropped = std::move(running);
        asked.append({host, expectedAddress});
        running = std::move(done);
    }
    void cancel() override {
        // Counts every call, even one with no check running. That lets endDuringACheck prove that
        // the watch does not call cancel() during a mere pause.
        ++cancels;
        if (running)
            dropped = std::move(running);
        running = nullptr;
    }
    bool isRunning() const { return bool(running); }
    // Needs a running check; wait for isRunning() first unless the check is known to start
    // synchronously.
    void answer(const NameCheckResult &result) {
        Checked done = std::move(running);
        // Cleared before the callback runs: the callback may start a new check, and clearing
        // afterwards would wipe that one out. The explicit null is needed because a moved-from
        // callback is not guaranteed to be empty.
        running = nullptr;
        done(result);
    }
};

// The default lifetime of 300 s equals the five minutes by which laterDiffersToldOnce advances the
// clock at each tick.
NameCheckResult matches(std::chrono::seconds ttl = 300s) {
    return {Kind::Matches, {Own}, ttl, QString(), {}};
}
NameCheckResult differs(const QStringList &addresses = {Old}, std::chrono::seconds ttl = 300s) {
    return {Kind::Differs, addresses, ttl, QString(), {}};
}
NameCheckResult notCheckable(const QString &reason) {
    return {Kind::NotCheckable, {}, 0s, reason, {}};
}

NameResolution resolution(State state, const QString &address = QString(), const QString &reason = QString()) {
    return {state, state == State::Unknown ? QString() : Host, address, reason};
}

// Lets the event loop run long enough for any retry pause of these tests to pass.
void settle() {
    // Real time, well above the 5 ms of the longest pause set in init(). The clock of the watch
    // does not move meanwhile.
    QTest::qWait(50);
}

} // namespace

class TestNameWatch : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<TestClock> m_clock;
    std::unique_ptr<ScriptedChecker> m_checker;
    std::unique_ptr<UpdateCycle> m_cycle;
    std::unique_ptr<NameWatch> m_watch;
    QList<NameResolution> m_changes;
    QList<QStringList> m_elsewhere;

    // Emits the signal directly on m_cycle, which is never started, so no request is made and the
    // watch reacts before this returns.
    void updated(const QString &host = Host, const QString &address = Own, bool accepted = true) {
        Q_EMIT m_cycle->updated(host, address, accepted, Accepted);
    }
    // Waits for the next check and answers it.
    [[nodiscard]] bool answerNext(const NameCheckResult &result) {
        // Runs the event loop until a retry pause has passed and the check has begun. The two
        // seconds are a real time limit for a check that never comes, and the false result then
        // fails the caller's QVERIFY.
        if (!QTest::qWaitFor([this] { return m_checker->isRunning(); }, 2000))
            return false;
        m_checker->answer(result);
        return true;
    }
    // An update, then checks answered Matches: Confirmed, the changes seen so far cleared.
    [[nodiscard]] bool confirmed(std::chrono::seconds ttl = 300s) {
        // Leaves exactly one entry in the checker's asked list, which the later counts in the
        // calling tests include. With m_changes cleared, those tests can expect an empty list when
        // nothing new is told.
        updated();
        const bool done = answerNext(matches(ttl)) && m_watch->resolution() == resolution(State::Confirmed, Own);
        m_changes.clear();
        return done;
    }

private Q_SLOTS:
    void init() {
        m_clock = std::make_unique<TestClock>();
        m_checker = std::make_unique<ScriptedChecker>();
        m_cycle = std::make_unique<UpdateCycle>(5s);
        m_watch = std::make_unique<NameWatch>(*m_checker, *m_clock);
        // The retries go on after this list is used up: windowEnds needs five of them with three
        // pauses given.
        m_watch->setRetryPauses({1ms, 2ms, 5ms});
        m_watch->follow(*m_cycle);
        m_changes.clear();
        m_elsewhere.clear();
        connect(m_watch.get(), &NameWatch::changed, this,
                [this](const NameResolution &resolution) { m_changes.append(resolution); });
        connect(m_watch.get(), &NameWatch::pointsElsewhere, this,
                [this](const QString &host, const QString &record, const QString &own) {
                    m_elsewhere.append({host, record, own});
                });
    }
    void cleanup() {
        // The watch goes first, while the cycle it follows and the checker and clock it was built
        // on still exist.
        m_watch.reset();
        m_cycle.reset();
        m_checker.reset();
        m_clock.reset();
    }

    void confirmedAtTheFirstCheck() {
        updated();
        // The state changes within the signal itself; no event loop has run yet.
        QCOMPARE(m_changes, QList{resolution(State::NotYetVisible)});
        // Never from within the cycle's signal: the check comes from the event loop.
        QVERIFY(!m_checker->isRunning());
        QVERIFY(answerNext(matches()));
        QCOMPARE(m_checker->asked.size(), 1);
        QCOMPARE(m_checker->asked.first().host, Host);
        QCOMPARE(m_checker->asked.first().expected, Own);
        QCOMPARE(m_changes, QList({resolution(State::NotYetVisible), resolution(State::Confirmed, Own)}));
        // Time enough for several retries, so a count still at one shows that a match ends them.
        settle();
        QCOMPARE(m_checker->asked.size(), 1);
    }

    // A watch of the IPv6 line hears only that line's updates and addresses, and forgets its record when
    // the IPv6 line goes; the IPv4 line's signals leave it alone.
    void followsTheIpv6LineAlone() {
        const QString own6 = QStringLiteral("2001:db8::7");
        NameWatch watch6(*m_checker, *m_clock);
        watch6.setRetryPauses({1ms});
        watch6.follow(*m_cycle, AddressFamily::IPv6);
        // Both watches would share m_checker. With the first one gone, each entry in asked comes
        // from watch6, and the IPv4 update below must leave the list empty.
        m_watch.reset();

        updated();
        settle();
        QVERIFY(m_checker->asked.isEmpty());
        QCOMPARE(watch6.resolution(), NameResolution());

        Q_EMIT m_cycle->ipv6Updated(Host, own6, true, Accepted);
        QVERIFY(answerNext({Kind::Matches, {own6}, 300s, QString(), {}}));
        QCOMPARE(m_checker->asked.size(), 1);
        QCOMPARE(m_checker->asked.first().expected, own6);
        QCOMPARE(watch6.resolution().state, State::Confirmed);

        // A default-constructed plan stands for the IPv6 line being gone; the watch returns to the
        // empty resolution at once.
        Q_EMIT m_cycle->familiesPlanned(FamilyPlan());
        QCOMPARE(watch6.resolution(), NameResolution());
    }

    void confirmedAtTheThirdCheck() {
        updated();
        QVERIFY(answerNext(differs()));
        // The two steps add up to 30 s, far inside the window, so both Differs answers leave the
        // state at NotYetVisible.
        m_clock->advance(10s);
        QVERIFY(answerNext(differs()));
        m_clock->advance(20s);
        QVERIFY(answerNext(matches()));
        QCOMPARE(m_checker->asked.size(), 3);
        // The equal NotYetVisible after each Differs is not told again.
        QCOMPARE(m_changes, QList({resolution(State::NotYetVisible), resolution(State::Confirmed, Own)}));
        QVERIFY(m_elsewhere.isEmpty());
    }

    void windowEnds_data() {
        QTest::addColumn<NameCheckResult>("last");
        QTest::addColumn<NameResolution>("after");
        QTest::addColumn<QList<QStringList>>("told");

        // Of several addresses found, the first one is reported, both in the resolution and in the
        // signal.
        QTest::newRow("another address") << differs({Old, QStringLiteral("198.51.100.5")})
                                         << resolution(State::Elsewhere, Old)
                                         << QList<QStringList>{QStringList{Host, Old, Own}};
        // A name without any address also counts as pointing elsewhere; the record passed along is
        // then empty.
        QTest::newRow("no address") << differs({}) << resolution(State::Elsewhere)
                                    << QList<QStringList>{QStringList{Host, QString(), Own}};
        // Here the window ends without pointsElsewhere, since nothing is known about where the
        // name points.
        QTest::newRow("not checkable") << notCheckable(QStringLiteral("die Namensserver der Zone antworten nicht"))
                                       << resolution(State::NotCheckable, QString(),
                                                     QStringLiteral("die Namensserver der Zone antworten nicht"))
                                       << QList<QStringList>();
    }
    void windowEnds() {
        QFETCH(NameCheckResult, last);
        QFETCH(NameResolution, after);
        QFETCH(QList<QStringList>, told);

        updated();
        // Answers fall at 0, 2, 4 and 6 minutes, and the clock then stands at 8. The next steps
        // bring it to 9:30, still within the window, and to exactly 10:00, where the answer
        // already counts as final.
        for (int i = 0; i < 4; ++i) {
            QVERIFY(answerNext(differs()));
            m_clock->advance(2min);
        }
        // Nine minutes and a half: still within the window, the old record is still served.
        m_clock->advance(1min + 30s);
        QVERIFY(answerNext(differs()));
        QCOMPARE(m_watch->resolution(), resolution(State::NotYetVisible));
        QVERIFY(m_elsewhere.isEmpty());
        m_clock->advance(30s);
        QVERIFY(answerNext(last));
        QCOMPARE(m_watch->resolution(), after);
        QCOMPARE(m_elsewhere, told);
        // The retries are over.
        const qsizetype asked = m_checker->asked.size();
        settle();
        QCOMPARE(m_checker->asked.size(), asked);
        QVERIFY(!m_checker->isRunning());
    }

    void notCheckableShownAndRetried() {
        const QString reason = QStringLiteral("die Zone von „home.example.org“ ist nicht zu finden");
        updated();
        QVERIFY(answerNext(notCheckable(reason)));
        // Unlike Differs, which stays NotYetVisible within the window, this answer is shown
        // immediately with its reason. The retries continue all the same, and the next Differs
        // puts the state back.
        QCOMPARE(m_watch->resolution(), resolution(State::NotCheckable, QString(), reason));
        QVERIFY(answerNext(differs()));
        QCOMPARE(m_watch->resolution(), resolution(State::NotYetVisible));
        QVERIFY(answerNext(matches()));
        QCOMPARE(m_changes, QList({resolution(State::NotYetVisible), resolution(State::NotCheckable, QString(), reason),
                                   resolution(State::NotYetVisible), resolution(State::Confirmed, Own)}));
    }

    void recheckAfterTheRecordLifetime_data() {
        QTest::addColumn<std::chrono::seconds>("ttl");
        QTest::addColumn<std::chrono::seconds>("lifetime");

        QTest::newRow("ttl of five minutes") << std::chrono::seconds(300s) << std::chrono::seconds(300s);
        // The lifetime used is the larger of the record's ttl and ShortestRecheck, so 10 s and an
        // unknown ttl of 0 both wait for the floor.
        QTest::newRow("ttl below the floor")
            << std::chrono::seconds(10s) << std::chrono::seconds(NameWatch::ShortestRecheck);
        QTest::newRow("ttl unknown") << std::chrono::seconds(0s) << std::chrono::seconds(NameWatch::ShortestRecheck);
    }
    void recheckAfterTheRecordLifetime() {
        QFETCH(std::chrono::seconds, ttl);
        QFETCH(std::chrono::seconds, lifetime);
        QVERIFY(confirmed(ttl));

        // Ticks before the lifetime has passed, at another address or after a failed query ask nothing.
        m_clock->advance(lifetime - 1s);
        Q_EMIT m_cycle->addressChecked(Own, QString());
        m_clock->advance(1s);
        // The lifetime is now over, so only the wrong address and the error text keep these two
        // ticks from starting a check.
        Q_EMIT m_cycle->addressChecked(Old, QString());
        Q_EMIT m_cycle->addressChecked(Own, QStringLiteral("Keine Verbindung"));
        settle();
        QCOMPARE(m_checker->asked.size(), 1);

        // The first tick that meets all conditions. The check starts within the signal, unlike the
        // one after an update, so the count can be compared without waiting.
        Q_EMIT m_cycle->addressChecked(Own, QString());
        QCOMPARE(m_checker->asked.size(), 2);
        // One check at a time, however many ticks come meanwhile.
        m_clock->advance(lifetime * 2);
        Q_EMIT m_cycle->addressChecked(Own, QString());
        QCOMPARE(m_checker->asked.size(), 2);
        // With a ttl of 300 s the check was asked at 300 s and is answered at 900 s. Counted from
        // the asking, 600 s would have passed and the next tick would ask again; counted from the
        // answer, none have.
        m_checker->answer(matches(ttl));
        // The lifetime counts from the last check again.
        Q_EMIT m_cycle->addressChecked(Own, QString());
        settle();
        QCOMPARE(m_checker->asked.size(), 2);
        QVERIFY(m_changes.isEmpty());
    }

    void laterDiffersToldOnce() {
        QVERIFY(confirmed());
        // Each tick passes the full 300 s lifetime and starts a check synchronously, so answer()
        // may follow directly without answerNext().
        const auto tick = [this] {
            m_clock->advance(5min);
            Q_EMIT m_cycle->addressChecked(Own, QString());
        };
        tick();
        m_checker->answer(differs());
        // Once the record has been confirmed there is no waiting window: the first Differs leads
        // straight to Elsewhere.
        QCOMPARE(m_watch->resolution(), resolution(State::Elsewhere, Old));
        QCOMPARE(m_elsewhere, (QList<QStringList>{QStringList{Host, Old, Own}}));
        // Still elsewhere, or not checkable in between: not told again.
        tick();
        m_checker->answer(differs());
        tick();
        m_checker->answer(notCheckable(QStringLiteral("die Namensserver der Zone antworten nicht")));
        tick();
        m_checker->answer(differs());
        QCOMPARE(m_elsewhere.size(), 1);
        // After a confirmation it is news again.
        tick();
        m_checker->answer(matches());
        QCOMPARE(m_watch->resolution(), resolution(State::Confirmed, Own));
        tick();
        m_checker->answer(differs({}));
        QCOMPARE(m_elsewhere, QList({QStringList{Host, Old, Own}, QStringList{Host, QString(), Own}}));
        // One check from confirmed() and one for each of the six ticks; Elsewhere and NotCheckable
        // set off no retries here.
        QCOMPARE(m_checker->asked.size(), 7);
    }

    void newUpdateRestartsTheWindow() {
        updated();
        QVERIFY(answerNext(differs()));
        m_clock->advance(9min);
        // The second update has to arrive during a running check, or there would be nothing to
        // cancel.
        QVERIFY(QTest::qWaitFor([this] { return m_checker->isRunning(); }, 2000));
        const QString newer = QStringLiteral("203.0.113.8");
        updated(Host, newer);
        // The running check for the old address is dropped, and its late answer changes nothing.
        QCOMPARE(m_checker->cancels, 1);
        // A Matches answer is used because, if it were accepted, the state would visibly turn to
        // Confirmed.
        m_checker->dropped(matches());
        QCOMPARE(m_watch->resolution(), resolution(State::NotYetVisible));
        m_clock->advance(2min);
        QVERIFY(answerNext(differs()));
        // Eleven minutes after the first update, two after the second: still within the window.
        QCOMPARE(m_watch->resolution(), resolution(State::NotYetVisible));
        QVERIFY(m_elsewhere.isEmpty());
        QCOMPARE(m_checker->asked.last().expected, newer);
    }

    void changedHostResetsFirst() {
        QVERIFY(confirmed());
        const QString other = QStringLiteral("office.example.net");
        updated(other);
        // The second entry is written out because resolution() would fill in Host. The empty
        // resolution in between keeps the old name's Confirmed from passing directly into a state
        // of the new name.
        QCOMPARE(m_changes,
                 QList({NameResolution(), NameResolution{State::NotYetVisible, other, QString(), QString()}}));
    }

    void refusedOrFailedUpdatesLeaveItAsItIs() {
        QVERIFY(confirmed());
        // Three cases that must not start a check: an update the service did not accept, an
        // accepted one without an address, and a failed one.
        updated(Host, Old, false);
        updated(Host, QString(), true);
        Q_EMIT m_cycle->updateFailed(QStringLiteral("IP-Update fehlgeschlagen"), QStringLiteral("Zeitüberschreitung"));
        settle();
        QVERIFY(m_changes.isEmpty());
        QCOMPARE(m_checker->asked.size(), 1);
    }

    void setupGoneMakesItUnknown_data() {
        QTest::addColumn<bool>("refused");
        QTest::newRow("settings refused") << true;
        QTest::newRow("setup needed") << false;
    }
    void setupGoneMakesItUnknown() {
        QFETCH(bool, refused);
        updated();
        QVERIFY(QTest::qWaitFor([this] { return m_checker->isRunning(); }, 2000));
        if (refused)
            Q_EMIT m_cycle->settingsRefused(QStringLiteral("Die Datei Settings.cfg ist beschädigt."));
        else
            Q_EMIT m_cycle->setupNeeded();
        QCOMPARE(m_watch->resolution(), NameResolution());
        QCOMPARE(m_checker->cancels, 1);
        m_checker->dropped(matches());
        // No retries and no rechecks for an address that is gone.
        m_clock->advance(10min);
        // The address and the elapsed time would both suit a recheck, so the unchanged count shows
        // that the watch has forgotten what it was watching.
        Q_EMIT m_cycle->addressChecked(Own, QString());
        settle();
        QCOMPARE(m_checker->asked.size(), 1);
        QCOMPARE(m_watch->resolution(), NameResolution());
    }

    void endDuringACheck_data() {
        QTest::addColumn<bool>("checkRunning");
        QTest::newRow("check running") << true;
        QTest::newRow("pause running") << false;
    }
    void endDuringACheck() {
        QFETCH(bool, checkRunning);
        updated();
        if (!checkRunning) {
            // Set before the answer that starts the pause. With the few milliseconds from init(),
            // the next check could begin before end() is called.
            m_watch->setRetryPauses({200ms});
            QVERIFY(answerNext(differs()));
        } else {
            QVERIFY(QTest::qWaitFor([this] { return m_checker->isRunning(); }, 2000));
        }
        m_changes.clear();
        m_watch->end();
        QCOMPARE(m_checker->cancels, checkRunning ? 1 : 0);
        if (checkRunning)
            m_checker->dropped(matches());
        // Longer than the 200 ms pause, which settle() would not outlast; a pause that survived
        // end() would show up here as a second check.
        QTest::qWait(300);
        m_clock->advance(10min);
        Q_EMIT m_cycle->addressChecked(Own, QString());
        // After end() even a fresh accepted update is ignored, so both rows stay at the one check
        // made before it.
        updated();
        settle();
        QCOMPARE(m_checker->asked.size(), 1);
        QVERIFY(m_changes.isEmpty());
        QVERIFY(m_elsewhere.isEmpty());
    }

    // A whole cycle against the fake service: whatever the zone's servers answer, nothing is sent.
    void neverMakesTheCycleSend() {
        ServiceFolder folder;
        QVERIFY(folder.ready());
        QVERIFY(folder.writeSavedSetup());
        UpdateCycle cycle(5s);
        // m_watch still shares the checker, but it follows m_cycle, which stays silent in this
        // test, so the checks all belong to this watch.
        NameWatch watch(*m_checker, *m_clock);
        watch.setRetryPauses({1ms});
        watch.follow(cycle);
        int pointed = 0;
        connect(&watch, &NameWatch::pointsElsewhere, this, [&pointed] { ++pointed; });

        cycle.start();
        QTRY_VERIFY(!cycle.isBusy());
        QCOMPARE(folder.service.count(QStringLiteral("/update.php")), 1);
        // The six answers fall at 0, 2, 4, 6, 8 and 10 minutes; the last one ends the window and
        // brings the single pointsElsewhere.
        for (int i = 0; i < 6; ++i) {
            QVERIFY(answerNext(differs()));
            m_clock->advance(2min);
        }
        QTRY_COMPARE(pointed, 1);
        for (int i = 0; i < 3; ++i) {
            m_clock->advance(10min);
            // Ten minutes exceed the 300 s lifetime, so each tick must lead to a recheck;
            // answerNext() fails if it does not. The update count below therefore covers real
            // Differs answers, not idle ticks.
            cycle.earlyTick();
            QTRY_VERIFY(!cycle.isBusy());
            QVERIFY(answerNext(differs()));
        }
        QCOMPARE(folder.service.count(QStringLiteral("/update.php")), 1);
        QCOMPARE(watch.resolution().state, State::Elsewhere);
    }
};

// Provides a core application without a GUI, which is enough for the event loop the pauses need.
// The moc include is required because the Q_OBJECT class is defined in a source file.
QTEST_GUILESS_MAIN(TestNameWatch)
#include "tst_namewatch.moc"
