/*
 * Plays series of update rounds into UpdateNotices and compares the complete list of notice texts
 * that comes out. A row of rounds_data holds the steps and the expected texts in order; rounds
 * moves a test clock on by a step's minutes and then has the cycle report the round, so outage
 * times pass without waiting. The helpers at the top build a family's outcome and the step around
 * it.
 */
#include "TestClock.h"
#include "UpdateCycle.h"
#include "UpdateNotices.h"

#include <QtTest>

using namespace brimora;
using namespace std::chrono_literals;
using namespace Qt::StringLiterals;

namespace {

// The three leading flags are all true and the reason stays empty. refused clears the second flag,
// unreached the second and third, and that is how the rows tell the two failures apart.
FamilyOutcome taken(bool changed = true) {
    return {true, true, true, u"203.0.113.7"_s, u"IP-Update erfolgreich"_s, {}, changed};
}
// The service answered with the reply, which is no "OK".
FamilyOutcome refused(const QString &reply = u"nohost"_s, bool changed = true) {
    return {true, false, true, {}, u"IP-Update fehlgeschlagen"_s, reply, changed};
}
// The request failed before an answer, for the reason.
FamilyOutcome unreached(const QString &reason = u"Zeitüberschreitung"_s, bool changed = true) {
    return {true, false, false, {}, u"IP-Update fehlgeschlagen"_s, reason, changed};
}
// Default-built, for a family that sent nothing in the round; rows use it to run one family alone.
const FamilyOutcome NotSent;

// One round, after the minutes given have passed.
struct Step {
    // Counted from the step before, not from the start: 0, 5, 5, 5 puts rounds at 0, 5, 10 and 15
    // minutes.
    int minutes;
    // False for a forced update, where one refusal is told at once. A tick's failure waits until
    // it is an outage, unless the other family has something to tell.
    bool ticking;
    FamilyOutcome ipv4;
    FamilyOutcome ipv6;
};
Step tick(int minutes, const FamilyOutcome &ipv4, const FamilyOutcome &ipv6) {
    return {minutes, true, ipv4, ipv6};
}
// No time passes before a step built here; a row that needs a forced update later on spells out
// Step.
Step user(const FamilyOutcome &ipv4, const FamilyOutcome &ipv6) {
    return {0, false, ipv4, ipv6};
}

const QString Retry =
    u"Der Brimora-Client versucht es beim nächsten Abgleich erneut; „Update erzwingen“ versucht es sofort."_s;
// Names no family and carries no Retry hint, unlike the IPv6 text below.
const QString Ipv4Outage = u"IP-Update fehlgeschlagen\nAntwort des Dienstes: nohost"_s;
// The reason fills the second line as it stands, so a row for a refusal passes "Antwort des
// Dienstes: " along with it, and one for a failed request passes the bare reason.
QString ipv6Failure(const QString &reason) {
    return u"IP-Update fehlgeschlagen (IPv6)\n"_s + reason + u"\nDer Hostname behält seine bisherige IPv6-Adresse. "_s +
           Retry;
}

} // namespace

Q_DECLARE_METATYPE(QList<Step>)

// The notices of update rounds with one family or two: one notice per round, telling each family truly, and
// an outage per family.
class TestUpdateNoticesRounds : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void rounds_data() {
        QTest::addColumn<QList<Step>>("steps");
        QTest::addColumn<QStringList>("told");

        // The IPv4 line alone: as before there were two.
        QTest::newRow("IPv4 taken") << QList{user(taken(), NotSent)} << QStringList{u"IP-Update erfolgreich"_s};
        QTest::newRow("IPv4 refused on a forced update")
            << QList{user(refused(), NotSent)} << QStringList{u"IP-Update fehlgeschlagen"_s};
        QTest::newRow("IPv4 request failed on a forced update: the box tells it")
            << QList{user(unreached(), NotSent)} << QStringList{};

        // Both families: one notice, never a success headline over a failure.
        QTest::newRow("both taken") << QList{user(taken(), taken())}
                                    << QStringList{u"IP-Update erfolgreich (IPv4 und IPv6)"_s};
        // Outcomes that differ still make one body, with a line per family, IPv4 first whichever
        // of the two failed.
        QTest::newRow("IPv6 refused, IPv4 taken")
            << QList{user(taken(), refused())}
            << QStringList{u"IP-Update teilweise fehlgeschlagen\nIPv4: IP-Update erfolgreich\nIPv6: IP-Update "
                           u"fehlgeschlagen – Antwort des Dienstes: nohost\nWo es fehlschlug, behält der Hostname "
                           u"seine bisherige Adresse. "_s +
                           Retry};
        // A tick's IPv4 failure is no notice of its own yet, but is not left out beside the IPv6 success.
        QTest::newRow("tick: IPv4 refused, IPv6 taken")
            << QList{tick(5, refused(), taken())}
            << QStringList{u"IP-Update teilweise fehlgeschlagen\nIPv4: IP-Update fehlgeschlagen – Antwort des "
                           u"Dienstes: nohost\nIPv6: IP-Update erfolgreich\nWo es fehlschlug, behält der Hostname "
                           u"seine bisherige Adresse. "_s +
                           Retry};
        QTest::newRow("both requests failed on a forced update: the box tells IPv4")
            << QList{user(unreached(), unreached(u"Netzwerk nicht erreichbar"_s))}
            << QStringList{ipv6Failure(u"Netzwerk nicht erreichbar"_s)};
        QTest::newRow("IPv4 request failed on a forced update, IPv6 taken")
            << QList{user(unreached(), taken())} << QStringList{u"IP-Update erfolgreich (IPv6)"_s};
        QTest::newRow("tick: only IPv6 sent and taken")
            << QList{tick(5, NotSent, taken())} << QStringList{u"IP-Update erfolgreich (IPv6)"_s};
        QTest::newRow("tick: nothing sent") << QList{tick(5, NotSent, NotSent)} << QStringList{};
        // The line break in the reply has to arrive as visible escape characters, or the reply
        // could add a line that reads like the client's own.
        QTest::newRow("outside text on its line")
            << QList{user(NotSent, refused(u"nohost\r\n<b>IP-Update erfolgreich</b>"_s))}
            << QStringList{ipv6Failure(u"Antwort des Dienstes: nohost\\r\\n<b>IP-Update erfolgreich</b>"_s)};

        // Outages, each family's own.
        QTest::newRow("IPv6 outage told once, after ten minutes and two ticks")
            << QList{tick(0, NotSent, refused()), tick(5, NotSent, refused()), tick(5, NotSent, refused()),
                     tick(5, NotSent, refused())}
            << QStringList{ipv6Failure(u"Antwort des Dienstes: nohost"_s)};
        // Before rounds, such a refusal was told twice: once as the user's, once as the outage.
        QTest::newRow("a forced update's refusal that completes an outage: one notice")
            << QList{tick(0, refused(), NotSent), tick(5, refused(), NotSent), Step{6, false, refused(), NotSent}}
            << QStringList{Ipv4Outage};
        // Refusals at 0, 60 and 120 minutes are well past the ten minutes, but the changed flag is
        // false in all three, so silence is expected.
        QTest::newRow("an unchanged IPv6 address is no outage")
            << QList{tick(0, NotSent, refused(u"nohost"_s, false)), tick(60, NotSent, refused(u"nohost"_s, false)),
                     tick(60, NotSent, refused(u"nohost"_s, false))}
            << QStringList{};
        // Rounds at 0, 11, 12, 13 and 24 minutes. The outage is told at 11; had the IPv4 success
        // at 12 ended it, the failures at 13 and 24 would span 11 minutes and bring a second
        // notice.
        QTest::newRow("an IPv4 success does not end the IPv6 outage")
            << QList{tick(0, NotSent, unreached()), tick(11, NotSent, unreached()), tick(1, taken(), NotSent),
                     tick(1, NotSent, unreached()), tick(11, NotSent, unreached())}
            << QStringList{ipv6Failure(u"Zeitüberschreitung"_s), u"IP-Update erfolgreich"_s};
        // IPv4 is refused at 12, 17, 23 and 24 minutes. Its outage counts from its own first
        // refusal, so it is due at 23, 11 minutes in, and the round at 24 adds nothing.
        QTest::newRow("an IPv6 outage told does not silence the IPv4 one")
            << QList{tick(0, NotSent, unreached()), tick(11, NotSent, unreached()), tick(1, refused(), NotSent),
                     tick(5, refused(), NotSent),   tick(6, refused(), NotSent),    tick(1, refused(), NotSent)}
            << QStringList{ipv6Failure(u"Zeitüberschreitung"_s), Ipv4Outage};
        QTest::newRow("both outages in one round")
            << QList{tick(0, unreached(), unreached()), tick(11, unreached(), unreached())}
            << QStringList{u"IP-Update fehlgeschlagen (IPv4 und IPv6)\nIPv4: IP-Update fehlgeschlagen – "
                           u"Zeitüberschreitung\nIPv6: IP-Update fehlgeschlagen – Zeitüberschreitung\nDer Hostname "
                           u"behält seine bisherigen Adressen. "_s +
                           Retry};
        // Here IPv6 itself recovers at minute 12, so the count starts again at 13 and the outage
        // is told a second time at 24.
        QTest::newRow("IPv6 taken ends its outage, a new one is told again")
            << QList{tick(0, NotSent, unreached()), tick(11, NotSent, unreached()), tick(1, NotSent, taken()),
                     tick(1, NotSent, unreached()), tick(11, NotSent, unreached())}
            << QStringList{ipv6Failure(u"Zeitüberschreitung"_s), u"IP-Update erfolgreich (IPv6)"_s,
                           ipv6Failure(u"Zeitüberschreitung"_s)};
    }
    void rounds() {
        QFETCH(QList<Step>, steps);
        QFETCH(QStringList, told);
        TestClock clock;
        UpdateCycle cycle;
        UpdateNotices notices(clock);
        notices.follow(cycle);
        QStringList bodies;
        // The connection is direct, within one thread, so bodies is complete when the loop ends
        // and no event loop has to run.
        connect(&notices, &UpdateNotices::notice, this, [&bodies](const QString &body) { bodies << body; });

        for (const Step &step : steps) {
            // Time moves before the report, so that the round is judged at its own moment.
            clock.advance(std::chrono::minutes(step.minutes));
            Q_EMIT cycle.roundReported(UpdateRound{step.ipv4, step.ipv6, step.ticking});
        }
        QCOMPARE(bodies, told);
    }
};

QTEST_GUILESS_MAIN(TestUpdateNoticesRounds)
#include "tst_updatenoticesrounds.moc"
