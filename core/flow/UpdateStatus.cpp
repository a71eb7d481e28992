/*
 * Keeps, for each address family, the last address, the last result with its reason and the last
 * name check, and condenses them into one state and a German tooltip. Signals of the update cycle
 * and the name watches end in handlers that store what was told and emit changed(); state() and
 * toolTip() then work everything out anew from the stored values. A step that concerns no single
 * family settles both at once and hides the families' own states until one of them settles again.
 * The host name comes in with an address check or an update, and name checks other than "unknown"
 * are dropped until one has named it.
 */
#include "UpdateStatus.h"

#include "Clock.h"
#include "Excerpt.h"
#include "NameWatch.h"
#include "UpdateCycle.h"

#include <utility>

namespace brimora {

namespace {
// Long enough for any message of ours with the excerpts it quotes; a tooltip stays a few lines.
constexpr qsizetype ToolTipLineLength = 300;

// Each value one line, whatever the service or the settings file put in it.
QString shown(const QString &value) {
    return plainLine(value, ToolTipLineLength);
}

QString shownTime(const QDateTime &time) {
    return time.isValid() ? time.toString(QStringLiteral("dd.MM.yyyy HH:mm:ss")) : QStringLiteral("noch keine");
}
} // namespace

UpdateStatus::UpdateStatus(QObject *parent) : UpdateStatus(Clock::system(), parent) {}

UpdateStatus::UpdateStatus(const Clock &clock, QObject *parent) : QObject(parent), m_clock(clock) {}

// Each signal is bound to its family here, so the handlers behind it serve both. The address
// signals carry no host, so it is read from the cycle when they arrive; capturing the cycle by
// reference holds because a connection ends with its sender.
void UpdateStatus::follow(const UpdateCycle &cycle) {
    using enum AddressFamily;
    // Busy only covers the stored states: state() answers Waiting while it lasts, and what was
    // settled before shows again afterwards unless the step has settled something new.
    connect(&cycle, &UpdateCycle::busyChanged, this, [this](bool busy) {
        m_busy = busy;
        Q_EMIT changed();
    });
    connect(&cycle, &UpdateCycle::setupNeeded, this, [this] { settleBoth(State::NoSetup); });
    connect(&cycle, &UpdateCycle::familiesPlanned, this, &UpdateStatus::planned);
    connect(&cycle, &UpdateCycle::addressChecked, this, [this, &cycle](const QString &address, const QString &failure) {
        addressChecked(IPv4, cycle.host(), address, failure);
    });
    connect(&cycle, &UpdateCycle::ipv6AddressChecked, this,
            [this, &cycle](const QString &address, const QString &failure) {
                addressChecked(IPv6, cycle.host(), address, failure);
            });
    connect(&cycle, &UpdateCycle::updated, this,
            [this](const QString &host, const QString &address, bool accepted, const QString &resultText) {
                updated(IPv4, host, address, accepted, resultText);
            });
    connect(&cycle, &UpdateCycle::ipv6Updated, this,
            [this](const QString &host, const QString &address, bool accepted, const QString &resultText) {
                updated(IPv6, host, address, accepted, resultText);
            });
    connect(&cycle, &UpdateCycle::updateFailed, this,
            [this](const QString &resultText, const QString &reason) { updateFailed(IPv4, resultText, reason); });
    connect(&cycle, &UpdateCycle::ipv6UpdateFailed, this,
            [this](const QString &resultText, const QString &reason) { updateFailed(IPv6, resultText, reason); });
    connect(&cycle, &UpdateCycle::settingsRefused, this,
            [this](const QString &reason) { settleBoth(State::Failed, reason); });
    // Says nothing of the host, which stands as it did.
    connect(&cycle, &UpdateCycle::settingsNotSaved, this, [this](const QString &reason) {
        m_notSaved = reason;
        Q_EMIT changed();
    });
    // Clears the message and tests the old one in a single step, so changed() goes out only when a
    // message was there to disappear.
    connect(&cycle, &UpdateCycle::setupWritten, this, [this] {
        if (!std::exchange(m_notSaved, QString()).isEmpty())
            Q_EMIT changed();
    });
}

// Both lines and the plan are stored before the one changed(), so a listener never sees a new plan
// beside the address of a family that was dropped. A state settled for both families stays in
// force: a plan settles nothing.
void UpdateStatus::planned(const FamilyPlan &plan) {
    if (plan == m_plan)
        return;
    // A family no longer asked has no address any more; what the service took last stays known, so the
    // family's return at that address is up to date at once.
    if (!plan.ipv4)
        m_v4 = Line{State::Waiting, {}, m_v4.confirmedAddress, {}, {}, m_v4.resolution};
    // The values go by position: only the confirmed address and the last name check are carried
    // over, while address, result and reason start empty. A field added in the middle of Line
    // would shift them.
    if (plan.ipv6.kind == net::SourceChoice::Kind::None)
        m_v6 = Line{State::Waiting, {}, m_v6.confirmedAddress, {}, {}, m_v6.resolution};
    m_plan = plan;
    Q_EMIT changed();
}

bool UpdateStatus::asked(AddressFamily family) const {
    return family == AddressFamily::IPv6 ? m_plan.ipv6.kind != net::SourceChoice::Kind::None : m_plan.ipv4;
}

// An empty failure means the query succeeded. With A confirmed, a check that finds A settles the
// family as up to date; one that finds B only stores B, and the state stands until updated() or
// updateFailed() settles it.
void UpdateStatus::addressChecked(AddressFamily family, const QString &host, const QString &address,
                                  const QString &failure) {
    Line &line = lineOf(family);
    m_lastCheck = m_clock.localTime();
    m_host = host;
    if (!failure.isEmpty()) {
        // Only the current address is forgotten. The confirmed one stays, so the next check that
        // finds it again leads from Failed back to UpToDate without an update.
        line.address.clear();
        // The failure says whether the service was reached: a reply that is no address came from it.
        return settle(family, State::Failed, QStringLiteral("Adressabfrage fehlgeschlagen: ") + failure);
    }
    line.address = address;
    // The host points here already when the service took this address last time; a different
    // address is updated within the same step, which settles it.
    if (!line.confirmedAddress.isEmpty() && address == line.confirmedAddress)
        return settle(family, State::UpToDate);
    Q_EMIT changed();
}

// A refused update leaves the confirmed address alone. With A confirmed and B refused, the family
// is Failed; another check finding B keeps it so, while one finding A makes it up to date.
void UpdateStatus::updated(AddressFamily family, const QString &host, const QString &address, bool accepted,
                           const QString &resultText) {
    Line &line = lineOf(family);
    m_lastUpdate = m_clock.localTime();
    m_host = host;
    line.result = resultText;
    if (!accepted)
        return settle(family, State::Failed, resultText);
    line.confirmedAddress = address;
    settle(family, State::UpToDate);
}

// The signal names neither host nor address, so both stay as they were. The time is stamped for
// failures too: the tooltip's "Letztes Update" is the last attempt, not the last success.
void UpdateStatus::updateFailed(AddressFamily family, const QString &resultText, const QString &reason) {
    m_lastUpdate = m_clock.localTime();
    lineOf(family).result = resultText;
    settle(family, State::Failed, reason);
}

void UpdateStatus::followNames(const NameWatch &watch) {
    followNames(watch, AddressFamily::IPv4);
}

// NameWatch::changed does not say which family it speaks for, so the family is fixed at
// connecting.
void UpdateStatus::followNames(const NameWatch &watch, AddressFamily family) {
    connect(&watch, &NameWatch::changed, this,
            [this, family](const NameResolution &resolution) { showResolution(resolution, family); });
}

void UpdateStatus::showResolution(const NameResolution &resolution) {
    showResolution(resolution, AddressFamily::IPv4);
}

// Unknown is taken whatever host it names, as it only withdraws an earlier answer. Anything else
// must be for the current host, compared without regard to case as DNS names are.
void UpdateStatus::showResolution(const NameResolution &resolution, AddressFamily family) {
    const bool unknown = resolution.state == NameResolution::State::Unknown;
    // A late answer for a host given up is no answer for this one.
    if (!unknown && (m_host.isEmpty() || resolution.host.compare(m_host, Qt::CaseInsensitive) != 0))
        return;
    // A reference into the family's line, so the assignment below changes the stored check; the
    // name hides the helper shown() within this method.
    NameResolution &shown = lineOf(family).resolution;
    if (resolution == shown)
        return;
    shown = resolution;
    Q_EMIT changed();
}

// The host is compared on reading, so the places that set m_host need not clear old checks. Should
// the host change back, its stored check counts again.
NameResolution UpdateStatus::shownResolution(AddressFamily family) const {
    const NameResolution &resolution = lineOf(family).resolution;
    // The host may have changed since: what was said of the one before says nothing of it.
    if (resolution.host.compare(m_host, Qt::CaseInsensitive) != 0)
        return {};
    return resolution;
}

// The other family's line is left as it last settled. Success passes no reason, which also removes
// that of an earlier failure.
void UpdateStatus::settle(AddressFamily family, State state, const QString &reason) {
    Line &line = lineOf(family);
    line.settled = state;
    line.reason = reason;
    // A family's own outcome ends a state set for both, such as NoSetup; without this, state()
    // would go on returning the shared one.
    m_bothSettled = false;
    Q_EMIT changed();
}

// The families' lines are not touched, so they reappear unchanged as soon as either family
// settles.
void UpdateStatus::settleBoth(State state, const QString &reason) {
    m_bothSettled = true;
    m_both = state;
    m_bothReason = reason;
    Q_EMIT changed();
}

// A name check can only qualify an accepted update, never mend a failed one: UpToDate with
// Elsewhere gives PointsElsewhere, but Failed with Confirmed stays Failed.
UpdateStatus::State UpdateStatus::stateOf(AddressFamily family) const {
    const Line &line = lineOf(family);
    if (!asked(family) || line.settled != State::UpToDate)
        return asked(family) ? line.settled : State::Waiting;
    // Without a check (none made, or none yet) the service's word stands, as it did before there were checks.
    switch (shownResolution(family).state) {
    case NameResolution::State::Unknown:
    case NameResolution::State::Confirmed:
        break;
    case NameResolution::State::NotYetVisible:
        return State::NotYetVisible;
    case NameResolution::State::Elsewhere:
        return State::PointsElsewhere;
    case NameResolution::State::NotCheckable:
        return State::Unchecked;
    }
    return State::UpToDate;
}

namespace {
// Higher is worse; NoSetup is never a family's own state.
int badness(UpdateStatus::State state) {
    using State = UpdateStatus::State;
    // Waiting ranks above UpToDate, so one family still open keeps the whole from counting as up
    // to date.
    switch (state) {
    case State::UpToDate:
        return 0;
    case State::Waiting:
        return 1;
    case State::NotYetVisible:
        return 2;
    case State::Unchecked:
        return 3;
    case State::PointsElsewhere:
        return 4;
    case State::Failed:
    case State::NoSetup:
        return 5;
    }
    return 5;
}
} // namespace

// The order decides: a running step hides everything, then a state for both families, then the
// families asked.
UpdateStatus::State UpdateStatus::state() const {
    if (m_busy)
        return State::Waiting;
    if (m_bothSettled)
        return m_both;
    const bool v4 = asked(AddressFamily::IPv4);
    const bool v6 = asked(AddressFamily::IPv6);
    // Neither asked only before the first plan of an IPv6-only machine is known; nothing is then.
    if (!v4 && !v6)
        return State::Waiting;
    if (!v6)
        return stateOf(AddressFamily::IPv4);
    if (!v4)
        return stateOf(AddressFamily::IPv6);
    const State four = stateOf(AddressFamily::IPv4);
    const State six = stateOf(AddressFamily::IPv6);
    // The worse family speaks for both: UpToDate (0) beside NotYetVisible (2) gives NotYetVisible.
    // Equal ranks mean equal states here, so it does not matter that IPv4 wins a tie.
    return badness(six) > badness(four) ? six : four;
}

QString resolutionLine(const NameResolution &resolution, AddressFamily family) {
    QString line = resolution.line();
    static const QString Prefix = QStringLiteral("Namensauflösung:");
    // Only a line that begins with the prefix is changed: "Namensauflösung: x" becomes
    // "Namensauflösung (IPv6): x". UpdateHistory's file format names the same beginning for IPv6
    // name checks, so the wording is not free to change.
    if (family == AddressFamily::IPv6 && line.startsWith(Prefix))
        line.replace(0, Prefix.size(), QStringLiteral("Namensauflösung (IPv6):"));
    return line;
}

QString UpdateStatus::toolTip() const {
    using enum AddressFamily;
    // Depends on IPv6 alone: an IPv6-only machine gets both address lines too, the IPv4 one saying
    // that there is none.
    const bool twoLines = asked(IPv6);
    const State shownState = state();
    // The families behind a bad state, when there are two to tell apart.
    QStringList behind;
    // A state settled for both belongs to no single family, so no family is named then. Otherwise,
    // two failed families give " (IPv4 und IPv6)", a failed IPv6 alone " (IPv6)".
    if (twoLines && !m_busy && !m_bothSettled && shownState != State::UpToDate && shownState != State::Waiting) {
        for (const AddressFamily family : {IPv4, IPv6}) {
            if (asked(family) && stateOf(family) == shownState)
                behind << (family == IPv4 ? QStringLiteral("IPv4") : QStringLiteral("IPv6"));
        }
    }
    const QString families =
        behind.isEmpty() ? QString() : QStringLiteral(" (") + behind.join(QStringLiteral(" und ")) + u')';
    // The headline's "other address" or "none" is the first family's behind the state.
    const NameResolution resolution =
        shownResolution(twoLines && behind == QStringList{QStringLiteral("IPv6")} ? IPv6 : IPv4);
    QString headline;
    // There is no default: a State added without a case here would leave the headline empty.
    switch (shownState) {
    case State::Waiting:
        headline = QStringLiteral("Brimora-Client: wartet auf den Dienst");
        break;
    case State::UpToDate:
        headline = QStringLiteral("Brimora-Client: auf dem neuesten Stand");
        break;
    case State::Failed:
        headline = QStringLiteral("Brimora-Client: Fehler");
        break;
    case State::NoSetup:
        headline = QStringLiteral("Brimora-Client: noch nicht eingerichtet");
        break;
    case State::NotYetVisible:
        headline = QStringLiteral("Brimora-Client: Update angenommen, noch nicht sichtbar");
        break;
    case State::PointsElsewhere:
        headline = resolution.address.isEmpty()
                       ? QStringLiteral("Brimora-Client: Hostname hat keine Adresse")
                       : QStringLiteral("Brimora-Client: Hostname zeigt auf eine andere Adresse");
        break;
    case State::Unchecked:
        headline = QStringLiteral("Brimora-Client: Update angenommen, nicht prüfbar");
        break;
    }
    QStringList lines{headline + families};
    if (!m_host.isEmpty())
        lines << QStringLiteral("Hostname: ") + shown(m_host);
    const auto addressText = [](const Line &line) {
        return line.address.isEmpty() ? QStringLiteral("unbekannt") : shown(line.address);
    };
    if (!twoLines) {
        lines << QStringLiteral("IP-Adresse: ") + addressText(m_v4);
    } else {
        lines << QStringLiteral("IPv4-Adresse: ") +
                     (asked(IPv4) ? addressText(m_v4) : QStringLiteral("keine auf diesem Rechner"));
        QString v6 = QStringLiteral("IPv6-Adresse: ") + addressText(m_v6);
        if (!m_plan.ipv6.reason.isEmpty())
            v6 += QStringLiteral(" (") + shown(m_plan.ipv6.reason) + u')';
        lines << v6;
    }
    lines << QStringLiteral("Letzte Prüfung: ") + shownTime(m_lastCheck);
    lines << QStringLiteral("Letztes Update: ") + shownTime(m_lastUpdate);
    // The word a family's own line goes by, when there are two.
    const auto named = [twoLines](const QString &word, AddressFamily family) {
        return !twoLines ? word + QStringLiteral(": ")
                         : word + (family == IPv4 ? QStringLiteral(" (IPv4): ") : QStringLiteral(" (IPv6): "));
    };
    // The result is that of the last update and outlives later address checks, so it can stand
    // beside a newer failure's reason.
    for (const AddressFamily family : {IPv4, IPv6}) {
        if (asked(family) && !lineOf(family).result.isEmpty())
            lines << named(QStringLiteral("Ergebnis"), family) + shown(lineOf(family).result);
    }
    for (const AddressFamily family : {IPv4, IPv6}) {
        if (const QString line = resolutionLine(shownResolution(family), family); asked(family) && !line.isEmpty())
            lines << shown(line);
    }
    // Either the shared reason or the families' own are shown, never both; otherwise old reasons
    // still kept in the lines would appear beside a newer shared state.
    if (m_bothSettled) {
        if (m_both == State::Failed && !m_bothReason.isEmpty())
            lines << QStringLiteral("Grund: ") + shown(m_bothReason);
    } else {
        for (const AddressFamily family : {IPv4, IPv6}) {
            const Line &line = lineOf(family);
            if (asked(family) && line.settled == State::Failed && !line.reason.isEmpty())
                lines << named(QStringLiteral("Grund"), family) + shown(line.reason);
        }
    }
    // Independent of the state above: it stays, even under an up-to-date headline, until
    // setupWritten clears it.
    if (!m_notSaved.isEmpty())
        lines << QStringLiteral("Einstellungen nicht gespeichert: ") + shown(m_notSaved);
    return lines.join(u'\n');
}

} // namespace brimora
