/*
 * Plays events of the update cycle into an UpdateStatus and checks the state and the tooltip left
 * at the end. A row of followsTheCycle_data gives the events, the state, the lines wanted and the
 * text not wanted; play turns the events into signals of an UpdateCycle or, for name checks, into
 * direct calls of showResolution. followsTheCycle also counts the changed signals and expects one
 * for an event unless it is marked Ignored. The first rows deal with one family, those from dual
 * on with IPv6 as well.
 */
#include "NameResolution.h"
#include "TestClock.h"
#include "UpdateCycle.h"
#include "UpdateStatus.h"

#include <QtTest>

#include <algorithm>

using namespace brimora;
using State = UpdateStatus::State;
using Name = NameResolution::State;

namespace {

// One event of the cycle, as the status sees it.
struct Event {
    // A kind stands for one thing that happens, not for one signal: play sends two signals for
    // NotSent, FileRefused and NotSaved, and the status has to answer the pair with a single
    // change.
    enum Kind {
        Busy,
        Idle,
        SetupNeeded,
        Address,
        NoAddress,
        Accepted,
        AcceptedOther, // accepted for other.example
        Refused,
        NotSent,
        FileRefused,
        NotSaved,
        Saved,
        Resolved, // what the name watch tells
        Ignored,  // the same, for a resolution the status must not take
        // The IPv6 line, and the plan that brings it:
        Planned,
        Address6,
        NoAddress6,
        Accepted6,
        Refused6,
        NotSent6, // no box follows
        Resolved6,
    } kind;
    // An address, a reason or an error text, depending on kind; play decides which argument of the
    // signal it becomes.
    QString text;
    // Read for Resolved, Ignored and Resolved6; the defaults here and below let the other events
    // be written as kind and text.
    NameResolution resolution = {};
    FamilyPlan plan = {};
};

// The families a step asks: IPv4 unless told otherwise, IPv6 from the source given (none: not asked).
Event planned(net::SourceChoice::Kind kind, const QString &address = {}, const QString &reason = {}, bool ipv4 = true) {
    FamilyPlan plan;
    plan.ipv4 = ipv4;
    // The interface is the same in all rows. What the tooltip puts in brackets is the reason, so
    // rows that want eth0 there write it into the reason too.
    plan.ipv6 = {kind, address, u"eth0"_qs, reason};
    return {Event::Planned, {}, {}, plan};
}

// What the zone's servers say; the address, or for NotCheckable the reason, as value.
Event resolved(Name state, const QString &value = {}, const QString &host = u"home.example"_qs) {
    NameResolution resolution;
    resolution.state = state;
    resolution.host = host;
    // One parameter serves two fields, because the tooltip gives a reason after "nicht prüfbar"
    // but an address after "bestätigt" or "zeigt auf".
    if (state == Name::NotCheckable)
        resolution.reason = value;
    else
        resolution.address = value;
    return {Event::Resolved, {}, resolution};
}
// Same resolution, host home.example included; the changed kind makes play pass
// AddressFamily::IPv6.
Event resolved6(Name state, const QString &value = {}) {
    Event event = resolved(state, value);
    event.kind = Event::Resolved6;
    return event;
}
// play hands this over just like a Resolved event. The kind matters in followsTheCycle, which
// leaves it out of the expected changes, so a status that reacts to it fails the row.
Event ignored(Name state, const QString &value, const QString &host) {
    Event event = resolved(state, value, host);
    event.kind = Event::Ignored;
    return event;
}

// Signals and calls are direct, so the status is up to date when this returns. The switch has no
// default, which lets a compiler warn about a kind that is not handled.
void play(UpdateStatus &status, UpdateCycle &cycle, const QList<Event> &events) {
    for (const Event &event : events) {
        switch (event.kind) {
        case Event::Busy:
            Q_EMIT cycle.busyChanged(true);
            break;
        case Event::Idle:
            Q_EMIT cycle.busyChanged(false);
            break;
        case Event::SetupNeeded:
            Q_EMIT cycle.setupNeeded();
            break;
        // One of the two arguments is filled: the address here, the reason for NoAddress.
        case Event::Address:
            Q_EMIT cycle.addressChecked(event.text, QString());
            break;
        case Event::NoAddress:
            Q_EMIT cycle.addressChecked(QString(), event.text);
            break;
        // The flag says the service accepted, and the last text becomes the Ergebnis line. The
        // host named here is the one later resolutions are matched against.
        case Event::Accepted:
            Q_EMIT cycle.updated(u"home.example"_qs, event.text, true, u"IP-Update erfolgreich"_qs);
            break;
        case Event::AcceptedOther:
            Q_EMIT cycle.updated(u"other.example"_qs, event.text, true, u"IP-Update erfolgreich"_qs);
            break;
        // A refusal is still an answer, so it comes as updated with the flag false; a request that
        // could not be sent goes through updateFailed instead.
        case Event::Refused:
            Q_EMIT cycle.updated(u"home.example"_qs, event.text, false, u"IP-Update fehlgeschlagen"_qs);
            break;
        // The general failed follows the specific signal with the same reason. It must not count
        // as a second change.
        case Event::NotSent:
            Q_EMIT cycle.updateFailed(u"IP-Update fehlgeschlagen"_qs, event.text);
            Q_EMIT cycle.failed(event.text, QString());
            break;
        case Event::FileRefused:
            Q_EMIT cycle.settingsRefused(event.text);
            Q_EMIT cycle.failed(event.text, QString());
            break;
        // The failed that follows must not turn the state to Failed: after an accepted update the
        // rows expect UpToDate here.
        case Event::NotSaved:
            Q_EMIT cycle.settingsNotSaved(event.text);
            Q_EMIT cycle.failed(event.text, QString());
            break;
        case Event::Saved:
            Q_EMIT cycle.setupWritten();
            break;
        // A name check is no signal of the cycle. Without a family the call stands for IPv4.
        case Event::Resolved:
        case Event::Ignored:
            status.showResolution(event.resolution);
            break;
        case Event::Planned:
            Q_EMIT cycle.familiesPlanned(event.plan);
            break;
        case Event::Address6:
            Q_EMIT cycle.ipv6AddressChecked(event.text, QString());
            break;
        case Event::NoAddress6:
            Q_EMIT cycle.ipv6AddressChecked(QString(), event.text);
            break;
        case Event::Accepted6:
            Q_EMIT cycle.ipv6Updated(u"home.example"_qs, event.text, true, u"IP-Update erfolgreich"_qs);
            break;
        case Event::Refused6:
            Q_EMIT cycle.ipv6Updated(u"home.example"_qs, event.text, false, u"IP-Update fehlgeschlagen"_qs);
            break;
        case Event::NotSent6:
            Q_EMIT cycle.ipv6UpdateFailed(u"IP-Update fehlgeschlagen"_qs, event.text);
            break;
        case Event::Resolved6:
            status.showResolution(event.resolution, AddressFamily::IPv6);
            break;
        }
    }
}

} // namespace

// Makes the list usable as a test data column; the macro has to stand in the global namespace.
Q_DECLARE_METATYPE(QList<Event>)

class TestUpdateStatus : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // QtTest finds the data by the _data ending, so the two names must change together.
    void followsTheCycle_data();
    void followsTheCycle();
};

// The order of events matters, since a later one may replace, clear or leave alone what an earlier
// one set. Lines are looked for as substrings of the tooltip: a row can join two with a line break
// to fix their order, or end one with a line break to rule out a family in brackets after it.
void TestUpdateStatus::followsTheCycle_data() {
    QTest::addColumn<QList<Event>>("events");
    // Checked apart from the text, because two headlines can share a state: PointsElsewhere covers
    // another address as well as none.
    QTest::addColumn<State>("state");
    // Lines the tooltip must hold, and text it must not.
    QTest::addColumn<QStringList>("lines");
    // Substrings too: "Grund" also bars "Grund (IPv4)" and "Grund (IPv6)".
    QTest::addColumn<QStringList>("absent");

    // The moment the fixed clock in followsTheCycle shows, in the tooltip's format; the two must
    // change together.
    const QString at = u"15.12.2026 19:02:11"_qs;
    // With no events no change is expected either. Host, result and reason get no line until there
    // is something to put in them, while address and times say that they are missing.
    QTest::newRow("nothing known yet") << QList<Event>{} << State::Waiting
                                       << QStringList{u"wartet auf den Dienst"_qs, u"IP-Adresse: unbekannt"_qs,
                                                      u"Letzte Prüfung: noch keine"_qs,
                                                      u"Letztes Update: noch keine"_qs}
                                       << QStringList{u"Hostname"_qs, u"Ergebnis"_qs, u"Grund"_qs};
    QTest::newRow("no setup") << QList<Event>{{Event::SetupNeeded, {}}} << State::NoSetup
                              << QStringList{u"noch nicht eingerichtet"_qs} << QStringList{u"Grund"_qs};
    // Four events, four changes: Idle counts too, as it ends the Waiting that Busy brought. The
    // clock stands still, so check and update show the same time.
    QTest::newRow("start-up update taken")
        << QList<Event>{{Event::Busy, {}},
                        {Event::Address, u"203.0.113.7"_qs},
                        {Event::Accepted, u"203.0.113.7"_qs},
                        {Event::Idle, {}}}
        << State::UpToDate << QStringList{u"auf dem neuesten Stand"_qs,  u"Hostname: home.example"_qs,
                                          u"IP-Adresse: 203.0.113.7"_qs, u"Letzte Prüfung: "_qs + at,
                                          u"Letztes Update: "_qs + at,   u"Ergebnis: IP-Update erfolgreich"_qs}
        << QStringList{u"Grund"_qs, u"noch keine"_qs};
    // Without an Idle the row ends in the middle of a step: Waiting covers the success, but the
    // earlier result keeps its line.
    QTest::newRow("while the service is asked")
        << QList<Event>{{Event::Accepted, u"203.0.113.7"_qs}, {Event::Busy, {}}} << State::Waiting
        << QStringList{u"wartet auf den Dienst"_qs, u"Ergebnis: IP-Update erfolgreich"_qs} << QStringList{};
    // The updated signal brings no separate reason, so its headline serves as both Ergebnis and
    // Grund.
    QTest::newRow("update refused by the service")
        << QList<Event>{{Event::Refused, u"203.0.113.7"_qs}} << State::Failed
        << QStringList{u"Fehler"_qs, u"Ergebnis: IP-Update fehlgeschlagen"_qs, u"Grund: IP-Update fehlgeschlagen"_qs}
        << QStringList{};
    // A settings file that is refused means Failed even after an accepted update, unlike one that
    // could not be saved in the next row.
    QTest::newRow("settings file refused")
        << QList<Event>{{Event::Accepted, u"203.0.113.7"_qs},
                        {Event::FileRefused, u"Die Dienstadresse ist ungültig"_qs}}
        << State::Failed << QStringList{u"Fehler"_qs, u"Grund: Die Dienstadresse ist ungültig"_qs} << QStringList{};
    // The host still points where the service put it: a line of its own, no "Fehler" for it.
    QTest::newRow("settings not saved after an update went through")
        << QList<Event>{{Event::Accepted, u"203.0.113.7"_qs}, {Event::NotSaved, u"Datenträger voll"_qs}}
        << State::UpToDate
        << QStringList{u"auf dem neuesten Stand"_qs, u"Ergebnis: IP-Update erfolgreich"_qs,
                       u"Einstellungen nicht gespeichert: Datenträger voll"_qs}
        << QStringList{u"Fehler"_qs, u"Grund"_qs};
    // Saved clears the line about the settings and leaves the state at UpToDate.
    QTest::newRow("saved at last") << QList<Event>{{Event::Accepted, u"203.0.113.7"_qs},
                                                   {Event::NotSaved, u"Datenträger voll"_qs},
                                                   {Event::Saved, {}}}
                                   << State::UpToDate << QStringList{u"auf dem neuesten Stand"_qs}
                                   << QStringList{u"nicht gespeichert"_qs};
    // After an update that went through, one that could not be sent: nothing says "erfolgreich" any more.
    QTest::newRow("update request failed")
        << QList<Event>{{Event::Accepted, u"203.0.113.7"_qs},
                        {Event::Busy, {}},
                        {Event::NotSent, u"Keine Verbindung zum Dienst"_qs},
                        {Event::Idle, {}}}
        << State::Failed
        << QStringList{u"Fehler"_qs, u"Ergebnis: IP-Update fehlgeschlagen"_qs, u"Grund: Keine Verbindung zum Dienst"_qs,
                       u"Letztes Update: "_qs + at}
        << QStringList{u"erfolgreich"_qs};
    QTest::newRow("service unreachable on a tick")
        << QList<Event>{{Event::Accepted, u"203.0.113.7"_qs}, {Event::NoAddress, u"Zeitüberschreitung"_qs}}
        << State::Failed
        << QStringList{u"Grund: Adressabfrage fehlgeschlagen: Zeitüberschreitung"_qs, u"IP-Adresse: unbekannt"_qs}
        << QStringList{};
    // The service answered, with something that is no address: nothing claims it could not be reached.
    QTest::newRow("address reply that is no address")
        << QList<Event>{{Event::Accepted, u"203.0.113.7"_qs},
                        {Event::NoAddress, u"Die Antwort auf die Adressabfrage ist keine IP-Adresse: „x“"_qs}}
        << State::Failed
        << QStringList{u"Grund: Adressabfrage fehlgeschlagen: Die Antwort auf die Adressabfrage ist keine IP-Adresse: "
                       "„x“"_qs}
        << QStringList{u"Verbindung"_qs};
    QTest::newRow("reachable again with the updated address")
        << QList<Event>{{Event::Accepted, u"203.0.113.7"_qs},
                        {Event::NoAddress, u"Zeitüberschreitung"_qs},
                        {Event::Address, u"203.0.113.7"_qs}}
        << State::UpToDate << QStringList{u"auf dem neuesten Stand"_qs} << QStringList{u"Grund"_qs};
    QTest::newRow("a new address before its update stays as it was")
        << QList<Event>{{Event::Accepted, u"203.0.113.7"_qs},
                        {Event::NoAddress, u"Zeitüberschreitung"_qs},
                        {Event::Address, u"198.51.100.4"_qs}}
        << State::Failed << QStringList{u"IP-Adresse: 198.51.100.4"_qs} << QStringList{};
    // Escaping for markup would show up as an entity in the reason, so toolTip has to hand such
    // characters on unchanged.
    QTest::newRow("outside text stays as it came")
        << QList<Event>{{Event::NotSent, u"<b>fett</b> & mehr"_qs}} << State::Failed
        << QStringList{u"Grund: <b>fett</b> & mehr"_qs} << QStringList{u"&amp;"_qs};

    // What the zone's own servers say, once the service took the update.
    const Event taken{Event::Accepted, u"203.0.113.7"_qs};
    // The line break at the end ties two lines together: rows that append a Namensauflösung text
    // demand that it comes right after the result.
    const QString result = u"Ergebnis: IP-Update erfolgreich\n"_qs;
    QTest::newRow("name confirmed") << QList<Event>{taken, resolved(Name::Confirmed, u"203.0.113.7"_qs)}
                                    << State::UpToDate
                                    << QStringList{u"auf dem neuesten Stand"_qs,
                                                   result + u"Namensauflösung: bestätigt, 203.0.113.7"_qs}
                                    << QStringList{};
    QTest::newRow("name not yet visible") << QList<Event>{taken, resolved(Name::NotYetVisible)} << State::NotYetVisible
                                          << QStringList{u"Brimora-Client: Update angenommen, noch nicht sichtbar"_qs,
                                                         result + u"Namensauflösung: noch nicht sichtbar"_qs}
                                          << QStringList{u"auf dem neuesten Stand"_qs};
    // The second resolution must replace the first in the state, the headline and the line.
    QTest::newRow("name points elsewhere")
        << QList<Event>{taken, resolved(Name::NotYetVisible), resolved(Name::Elsewhere, u"198.51.100.9"_qs)}
        << State::PointsElsewhere
        << QStringList{u"Brimora-Client: Hostname zeigt auf eine andere Adresse"_qs,
                       result + u"Namensauflösung: zeigt auf 198.51.100.9"_qs}
        << QStringList{u"auf dem neuesten Stand"_qs, u"noch nicht sichtbar"_qs};
    // Elsewhere without an address keeps the state and changes the wording: a headline about
    // another address would be false here.
    QTest::newRow("name has no address") << QList<Event>{taken, resolved(Name::Elsewhere)} << State::PointsElsewhere
                                         << QStringList{u"Brimora-Client: Hostname hat keine Adresse"_qs,
                                                        result + u"Namensauflösung: zeigt auf keine Adresse"_qs}
                                         << QStringList{u"andere Adresse"_qs};
    // An accepted update that cannot be checked is neither a failure nor up to date, so it has a
    // state of its own.
    QTest::newRow("name not checkable")
        << QList<Event>{taken, resolved(Name::NotCheckable, u"keine Antwort der Namensserver"_qs)} << State::Unchecked
        << QStringList{u"Brimora-Client: Update angenommen, nicht prüfbar"_qs,
                       result + u"Namensauflösung: nicht prüfbar (keine Antwort der Namensserver)"_qs}
        << QStringList{u"auf dem neuesten Stand"_qs};
    QTest::newRow("confirmed after not visible")
        << QList<Event>{taken, resolved(Name::NotYetVisible), resolved(Name::Confirmed, u"203.0.113.7"_qs)}
        << State::UpToDate << QStringList{u"Namensauflösung: bestätigt, 203.0.113.7"_qs}
        << QStringList{u"noch nicht sichtbar"_qs};
    // An Unknown resolution names no host and must be taken all the same: it counts as a change
    // and removes the line that Elsewhere brought.
    QTest::newRow("check unknown again: the service's word")
        << QList<Event>{taken, resolved(Name::Elsewhere, u"198.51.100.9"_qs), resolved(Name::Unknown, {}, {})}
        << State::UpToDate << QStringList{u"auf dem neuesten Stand"_qs} << QStringList{u"Namensauflösung"_qs};
    // Busy and failed steps keep their states; the line still says what the servers hold.
    QTest::newRow("busy while the name points elsewhere")
        << QList<Event>{taken, resolved(Name::Elsewhere, u"198.51.100.9"_qs), {Event::Busy, {}}} << State::Waiting
        << QStringList{u"wartet auf den Dienst"_qs, u"Namensauflösung: zeigt auf 198.51.100.9"_qs} << QStringList{};
    QTest::newRow("failed while the name points elsewhere")
        << QList<Event>{taken,
                        resolved(Name::Elsewhere, u"198.51.100.9"_qs),
                        {Event::NotSent, u"Keine Verbindung zum Dienst"_qs}}
        << State::Failed << QStringList{u"Fehler"_qs, u"Namensauflösung: zeigt auf 198.51.100.9"_qs} << QStringList{};
    // NoSetup outranks what a name check left behind.
    QTest::newRow("no setup after the name was checked")
        << QList<Event>{taken, resolved(Name::NotCheckable, u"x"_qs), {Event::SetupNeeded, {}}} << State::NoSetup
        << QStringList{u"noch nicht eingerichtet"_qs} << QStringList{};
    // old.example is not the host of the accepted update, so its resolution must neither show nor
    // signal a change: two events, one change.
    QTest::newRow("another host's resolution")
        << QList<Event>{taken, ignored(Name::Elsewhere, u"198.51.100.9"_qs, u"old.example"_qs)} << State::UpToDate
        << QStringList{u"auf dem neuesten Stand"_qs} << QStringList{u"Namensauflösung"_qs, u"198.51.100.9"_qs};
    // The resolution comes before an update has named a host. It must not be kept and turn up once
    // home.example is known.
    QTest::newRow("a resolution before any host is known")
        << QList<Event>{ignored(Name::Elsewhere, u"198.51.100.9"_qs, {}), taken} << State::UpToDate
        << QStringList{u"auf dem neuesten Stand"_qs} << QStringList{u"Namensauflösung"_qs};
    // Host names are equal whatever their letter case, so an exact string comparison would wrongly
    // drop this resolution.
    QTest::newRow("host names differ in case only")
        << QList<Event>{taken, resolved(Name::NotYetVisible, {}, u"Home.Example"_qs)} << State::NotYetVisible
        << QStringList{u"Namensauflösung: noch nicht sichtbar"_qs} << QStringList{};
    // Three events, two changes: the repeat is for the right host but says nothing new, so changed
    // must stay quiet.
    QTest::newRow("the same resolution twice")
        << QList<Event>{taken, resolved(Name::NotYetVisible), ignored(Name::NotYetVisible, {}, u"home.example"_qs)}
        << State::NotYetVisible << QStringList{u"noch nicht sichtbar"_qs} << QStringList{};
    // The host changed: what the servers said of the one before is not said of this one.
    QTest::newRow("another host updated since")
        << QList<Event>{taken, resolved(Name::Elsewhere, u"198.51.100.9"_qs), {Event::AcceptedOther, u"203.0.113.7"_qs}}
        << State::UpToDate << QStringList{u"auf dem neuesten Stand"_qs, u"Hostname: other.example"_qs}
        << QStringList{u"Namensauflösung"_qs};
    // The newline and the separator U+2028 both have to appear as written-out escapes, or the
    // reason could start a line that looks like the tooltip's own Hostname line.
    QTest::newRow("the servers' words stay one line")
        << QList<Event>{taken, resolved(Name::NotCheckable, u"a\nHostname: evil.example\u2028<b>x</b>"_qs)}
        << State::Unchecked
        << QStringList{u"Namensauflösung: nicht prüfbar (a\\nHostname: evil.example\\u2028<b>x</b>)"_qs}
        << QStringList{u"\nHostname: evil"_qs};

    // Both families: the worse of the two, the family behind a bad state named, a line each.
    using Source = net::SourceChoice::Kind;
    // With this plan the tooltip goes from "IP-Adresse" to a line per family, and results and
    // reasons name theirs. Namensauflösung is the exception: its IPv4 line stays without a family.
    const Event dual = planned(Source::Stable, u"2001:db8::5"_qs, u"stabil, eth0"_qs);
    const Event seen4{Event::Address, u"203.0.113.7"_qs};
    const Event seen6{Event::Address6, u"2001:db8::5"_qs};
    const Event taken6{Event::Accepted6, u"2001:db8::5"_qs};
    // In a good state the headline names no family, which the line break after it checks.
    // "IP-Adresse" would mean that the one-family wording is still in use.
    QTest::newRow("both families taken")
        << QList<Event>{dual, {Event::Busy, {}}, seen6, taken6, seen4, taken, {Event::Idle, {}}} << State::UpToDate
        << QStringList{u"Brimora-Client: auf dem neuesten Stand\n"_qs,
                       u"IPv4-Adresse: 203.0.113.7\nIPv6-Adresse: 2001:db8::5 (stabil, eth0)\n"_qs,
                       u"Ergebnis (IPv4): IP-Update erfolgreich\nErgebnis (IPv6): IP-Update erfolgreich"_qs}
        << QStringList{u"IP-Adresse"_qs, u"Fehler"_qs, u"Grund"_qs};
    // The IPv4 line's success, coming last, must not hide the IPv6 line's refusal.
    QTest::newRow("IPv6 refused, IPv4 taken after it")
        << QList<Event>{dual, seen6, {Event::Refused6, u"2001:db8::5"_qs}, seen4, taken} << State::Failed
        << QStringList{u"Brimora-Client: Fehler (IPv6)\n"_qs, u"Ergebnis (IPv6): IP-Update fehlgeschlagen"_qs,
                       u"Grund (IPv6): IP-Update fehlgeschlagen"_qs, u"Ergebnis (IPv4): IP-Update erfolgreich"_qs}
        << QStringList{u"(IPv4 und"_qs, u"Grund (IPv4)"_qs, u"Grund:"_qs};
    // The mirror case: IPv4 fails last, and the brackets must name it alone.
    QTest::newRow("IPv4 not sent, IPv6 taken")
        << QList<Event>{dual, seen6, taken6, seen4, {Event::NotSent, u"Keine Verbindung zum Dienst"_qs}}
        << State::Failed
        << QStringList{u"Brimora-Client: Fehler (IPv4)\n"_qs, u"Grund (IPv4): Keine Verbindung zum Dienst"_qs}
        << QStringList{u"IPv6)\n"_qs, u"Grund (IPv6)"_qs};
    // The headline joins the families, but the reasons keep a line each, IPv4 first. The source in
    // brackets comes from the plan, so it stays although the IPv6 address is unknown.
    QTest::newRow("both families failed")
        << QList<Event>{dual,
                        {Event::NoAddress6, u"Zeitüberschreitung"_qs},
                        {Event::NoAddress, u"Zeitüberschreitung"_qs}}
        << State::Failed
        << QStringList{u"Brimora-Client: Fehler (IPv4 und IPv6)"_qs, u"IPv4-Adresse: unbekannt"_qs,
                       u"IPv6-Adresse: unbekannt (stabil, eth0)"_qs,
                       u"Grund (IPv4): Adressabfrage fehlgeschlagen: Zeitüberschreitung\nGrund (IPv6): "
                       "Adressabfrage fehlgeschlagen: Zeitüberschreitung"_qs}
        << QStringList{};
    // ipv6UpdateFailed has no failed signal after it, so the state and the reason must come from
    // that one signal and outlast the IPv4 success.
    QTest::newRow("IPv6 update not sent")
        << QList<Event>{dual, seen6, {Event::NotSent6, u"Netzwerk nicht erreichbar"_qs}, seen4, taken} << State::Failed
        << QStringList{u"Fehler (IPv6)"_qs, u"Grund (IPv6): Netzwerk nicht erreichbar"_qs} << QStringList{};
    // Each family's own record decides its state, and the worse one shows.
    QTest::newRow("IPv6 record elsewhere, IPv4 confirmed")
        << QList<Event>{dual,
                        seen6,
                        taken6,
                        seen4,
                        taken,
                        resolved(Name::Confirmed, u"203.0.113.7"_qs),
                        resolved6(Name::Elsewhere, u"2001:db8::9"_qs)}
        << State::PointsElsewhere
        << QStringList{u"Brimora-Client: Hostname zeigt auf eine andere Adresse (IPv6)"_qs,
                       u"Namensauflösung: bestätigt, 203.0.113.7\nNamensauflösung (IPv6): zeigt auf 2001:db8::9"_qs}
        << QStringList{u"Fehler"_qs};
    // Unchecked outranks NotYetVisible, so the headline names IPv4, while the IPv6 line still
    // gives its own finding.
    QTest::newRow("IPv4 not checkable is worse than IPv6 not yet visible")
        << QList<Event>{dual,
                        seen6,
                        taken6,
                        seen4,
                        taken,
                        resolved6(Name::NotYetVisible),
                        resolved(Name::NotCheckable, u"keine Antwort"_qs)}
        << State::Unchecked
        << QStringList{u"Update angenommen, nicht prüfbar (IPv4)"_qs, u"Namensauflösung (IPv6): noch nicht sichtbar"_qs}
        << QStringList{};
    QTest::newRow("IPv6 record has none, IPv4 record elsewhere")
        << QList<Event>{dual, seen6, taken6, seen4, taken, resolved6(Name::Elsewhere)} << State::PointsElsewhere
        << QStringList{u"Brimora-Client: Hostname hat keine Adresse (IPv6)"_qs,
                       u"Namensauflösung (IPv6): zeigt auf keine Adresse"_qs}
        << QStringList{};
    // An address seen but not yet accepted keeps the whole status at Waiting, though IPv4 is done.
    // The line shows the checked 2001:db8::6, not the plan's 2001:db8::5.
    QTest::newRow("IPv6 known, its update not yet sent")
        << QList<Event>{dual, seen4, taken, {Event::Address6, u"2001:db8::6"_qs}} << State::Waiting
        << QStringList{u"wartet auf den Dienst"_qs, u"IPv6-Adresse: 2001:db8::6 (stabil, eth0)"_qs}
        << QStringList{u"Ergebnis (IPv6)"_qs};
    // The brackets take the reason for this kind of source as well. No update has come for either
    // family, so the state is still Waiting.
    QTest::newRow("only temporary IPv6 addresses")
        << QList<Event>{planned(Source::TemporaryOnly, u"2001:db8::abcd"_qs, u"nur temporäre Adresse, eth0"_qs),
                        {Event::Address6, u"2001:db8::abcd"_qs}}
        << State::Waiting << QStringList{u"IPv6-Adresse: 2001:db8::abcd (nur temporäre Adresse, eth0)"_qs}
        << QStringList{};
    // An IPv6-only machine: the IPv4 line is not asked, holds nothing back and shows no failure.
    const Event only6 = planned(Source::Stable, u"2001:db8::5"_qs, u"stabil, eth0"_qs, false);
    // The IPv4 address line remains and says that the machine has none; the IPv4 update that does
    // not come must not hold the state at Waiting.
    QTest::newRow("IPv6 only, taken") << QList<Event>{only6, {Event::Busy, {}}, seen6, taken6, {Event::Idle, {}}}
                                      << State::UpToDate
                                      << QStringList{u"auf dem neuesten Stand\n"_qs,
                                                     u"IPv4-Adresse: keine auf diesem Rechner"_qs,
                                                     u"IPv6-Adresse: 2001:db8::5 (stabil, eth0)"_qs}
                                      << QStringList{u"Fehler"_qs, u"(IPv4)"_qs};
    // The second plan drops IPv4, and the failure recorded for it has to go too, or the IPv6
    // success could not bring the state out of Failed.
    QTest::newRow("IPv6 only after the IPv4 line failed")
        << QList<Event>{dual, {Event::NoAddress, u"Zeitüberschreitung"_qs}, only6, seen6, taken6} << State::UpToDate
        << QStringList{u"auf dem neuesten Stand\n"_qs, u"IPv4-Adresse: keine auf diesem Rechner"_qs}
        << QStringList{u"Fehler"_qs, u"Grund"_qs, u"Zeitüberschreitung"_qs};
    QTest::newRow("IPv6 only, refused") << QList<Event>{only6, seen6, {Event::Refused6, u"2001:db8::5"_qs}}
                                        << State::Failed << QStringList{u"Brimora-Client: Fehler (IPv6)"_qs}
                                        << QStringList{u"(IPv4)"_qs};
    // A missing setup belongs to no family, so the headline has no brackets, even with a plan in
    // place.
    QTest::newRow("IPv6 only, no setup") << QList<Event>{only6, {Event::SetupNeeded, {}}} << State::NoSetup
                                         << QStringList{u"Brimora-Client: noch nicht eingerichtet\n"_qs}
                                         << QStringList{u"(IPv"_qs};
    // A refused file is no failure of the IPv6 line, so neither the headline nor the reason names
    // a family, although IPv6 is the one asked.
    QTest::newRow("IPv6 only, settings file refused")
        << QList<Event>{only6, seen6, taken6, {Event::FileRefused, u"Die Dienstadresse ist ungültig"_qs}}
        << State::Failed << QStringList{u"Brimora-Client: Fehler\n"_qs, u"Grund: Die Dienstadresse ist ungültig"_qs}
        << QStringList{u"Grund (IPv6)"_qs};
    // The IPv6 line goes: its failure with it, and the tooltip is the one-family one again.
    QTest::newRow("IPv6 no longer asked")
        << QList<Event>{dual, seen6, {Event::Refused6, u"2001:db8::5"_qs}, seen4, taken, planned(Source::None)}
        << State::UpToDate
        << QStringList{u"auf dem neuesten Stand\n"_qs, u"IP-Adresse: 203.0.113.7"_qs,
                       u"Ergebnis: IP-Update erfolgreich"_qs}
        << QStringList{u"IPv6"_qs, u"Fehler"_qs};
    // The plan's reason gets the same treatment as the servers' words, and it shows before an
    // address check has come.
    QTest::newRow("the source's words stay one line")
        << QList<Event>{planned(Source::Stable, u"2001:db8::5"_qs, u"stabil, eth0\nHostname: evil.example"_qs)}
        << State::Waiting << QStringList{u"(stabil, eth0\\nHostname: evil.example)"_qs}
        << QStringList{u"\nHostname: evil"_qs};
}

// Each row gets a new cycle and status. State and text are looked at once, after the last event,
// so a wrong state in between shows up here only if it lasts or upsets the number of changes.
void TestUpdateStatus::followsTheCycle() {
    QFETCH(QList<Event>, events);
    QFETCH(State, state);
    QFETCH(QStringList, lines);
    QFETCH(QStringList, absent);

    UpdateCycle cycle;
    const TestClock clock(QDateTime(QDate(2026, 12, 15), QTime(19, 2, 11)));
    UpdateStatus status(clock);
    // Has to come before play, since a signal sent with nothing connected is lost.
    status.follow(cycle);
    // Set up after follow, so that the count starts with the row's first event.
    QSignalSpy changes(&status, &UpdateStatus::changed);
    play(status, cycle, events);

    QCOMPARE(status.state(), state);
    const qsizetype ignoredEvents =
        std::count_if(events.begin(), events.end(), [](const Event &event) { return event.kind == Event::Ignored; });
    // An exact count, so a change too many fails as much as a missing one. With an accepted
    // update, a resolution and its ignored repeat it is 3 - 1 = 2.
    QCOMPARE(changes.size(), events.size() - ignoredEvents);
    const QString toolTip = status.toolTip();
    QVERIFY(toolTip.startsWith(u"Brimora-Client: "_qs));
    // The first miss ends the row and prints the whole tooltip, which shows what stood there
    // instead.
    for (const QString &line : lines)
        QVERIFY2(toolTip.contains(line), qPrintable(toolTip));
    for (const QString &text : absent)
        QVERIFY2(!toolTip.contains(text), qPrintable(toolTip));
}

QTEST_GUILESS_MAIN(TestUpdateStatus)
#include "tst_updatestatus.moc"
