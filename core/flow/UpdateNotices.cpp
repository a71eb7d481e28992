#include "UpdateNotices.h"

#include "Clock.h"
#include "Excerpt.h"
#include "NameWatch.h"
#include "UpdateCycle.h"

#include <algorithm>

namespace brimora {

namespace {
// Long enough for any message of ours with the excerpts it quotes.
constexpr qsizetype NoticeLineLength = 300;
// A host name has at most 253 characters, an address at most 45: whole, and still bounded.
constexpr qsizetype HostLength = 255;
constexpr qsizetype AddressLength = 64;
} // namespace

UpdateNotices::UpdateNotices(QObject *parent) : UpdateNotices(Clock::system(), parent) {}

UpdateNotices::UpdateNotices(const Clock &clock, QObject *parent) : QObject(parent), m_clock(clock) {}

void UpdateNotices::follow(const UpdateCycle &cycle) {
    connect(&cycle, &UpdateCycle::roundReported, this, &UpdateNotices::tellRound);
}

namespace {

const QString FailedText = QStringLiteral("IP-Update fehlgeschlagen");

QString familyName(AddressFamily family) {
    return family == AddressFamily::IPv6 ? QStringLiteral("IPv6") : QStringLiteral("IPv4");
}

// What one family's update in a round comes to in its notice.
struct FamilyNews {
    enum How {
        Success,
        Failure, // to be told
        Quiet,   // a tick's failure not yet an outage: told only beside another family's news
    };
    AddressFamily family;
    How how;
    const FamilyOutcome *outcome;
    QString reason;      // Failure, Quiet: one plain line
    bool outage = false; // the family's outage is told with this round
};

QString failureLine(const FamilyNews &each) {
    QString line = familyName(each.family) + QStringLiteral(": ") + FailedText;
    if (!each.reason.isEmpty())
        line += QStringLiteral(" – ") + each.reason;
    return line;
}

// One body for the round: a success headline only when every family told was taken.
QString bodyOf(const QList<FamilyNews> &told) {
    const QString retry = QStringLiteral("Der Brimora-Client versucht es beim nächsten Abgleich erneut; „Update "
                                         "erzwingen“ versucht es sofort.");
    if (told.size() == 1) {
        const FamilyNews &each = told.first();
        // The IPv4 line alone is told in the words it had before there were two.
        if (each.family == AddressFamily::IPv4) {
            if (each.how == FamilyNews::Success || !each.outage)
                return each.outcome->resultText;
            return FailedText + u'\n' + each.reason;
        }
        if (each.how == FamilyNews::Success)
            return each.outcome->resultText + QStringLiteral(" (IPv6)");
        return FailedText + QStringLiteral(" (IPv6)\n") + each.reason +
               QStringLiteral("\nDer Hostname behält seine bisherige IPv6-Adresse. ") + retry;
    }
    const bool allTaken =
        std::all_of(told.begin(), told.end(), [](const FamilyNews &each) { return each.how == FamilyNews::Success; });
    if (allTaken)
        return told.first().outcome->resultText + QStringLiteral(" (IPv4 und IPv6)");
    const bool noneTaken =
        std::none_of(told.begin(), told.end(), [](const FamilyNews &each) { return each.how == FamilyNews::Success; });
    QStringList lines{noneTaken ? FailedText + QStringLiteral(" (IPv4 und IPv6)")
                                : QStringLiteral("IP-Update teilweise fehlgeschlagen")};
    for (const FamilyNews &each : told)
        lines << (each.how == FamilyNews::Success
                      ? familyName(each.family) + QStringLiteral(": ") + each.outcome->resultText
                      : failureLine(each));
    lines << (noneTaken ? QStringLiteral("Der Hostname behält seine bisherigen Adressen. ")
                        : QStringLiteral("Wo es fehlschlug, behält der Hostname seine bisherige Adresse. ")) +
                 retry;
    return lines.join(u'\n');
}

} // namespace

void UpdateNotices::tellRound(const UpdateRound &round) {
    QList<FamilyNews> told;
    bool toTell = false;
    for (const AddressFamily family : {AddressFamily::IPv4, AddressFamily::IPv6}) {
        const FamilyOutcome &outcome = family == AddressFamily::IPv6 ? round.ipv6 : round.ipv4;
        if (!outcome.sent)
            continue;
        Outage &outage = m_outages[family == AddressFamily::IPv6 ? 1 : 0];
        if (outcome.accepted) {
            outage = Outage();
            told.append({family, FamilyNews::Success, &outcome, {}, false});
            toTell = true;
            continue;
        }
        // The reason one line under ours, whatever it quotes; the notifier escapes markup for the server.
        const QString reason = plainLine(outcome.reached ? QStringLiteral("Antwort des Dienstes: ") +
                                                               plainLine(QStringView(outcome.reason).trimmed())
                                                         : outcome.reason,
                                         NoticeLineLength);
        const bool stale = stillStale(outage, outcome, round.ticking);
        // A request of the user's IPv4 line that failed is told by its box.
        if (!stale && !round.ticking && !outcome.reached && family == AddressFamily::IPv4)
            continue;
        const bool now = stale || !round.ticking;
        told.append({family, now ? FamilyNews::Failure : FamilyNews::Quiet, &outcome, reason, stale});
        toTell = toTell || now;
    }
    if (toTell)
        Q_EMIT notice(bodyOf(told));
}

bool UpdateNotices::stillStale(Outage &outage, const FamilyOutcome &outcome, bool ticking) {
    // Only a changed address makes the name stale; a failed update of the address it has changes nothing.
    if (!outcome.addressChanged)
        return false;
    const auto now = m_clock.steady();
    if (!outage.since)
        outage.since = now;
    if (ticking)
        ++outage.failedTicks;
    if (outage.told || now - *outage.since < StaleAfter || outage.failedTicks < StaleTicks)
        return false;
    outage.told = true;
    return true;
}

void UpdateNotices::followNames(const NameWatch &watch) {
    connect(&watch, &NameWatch::pointsElsewhere, this, &UpdateNotices::tellElsewhere);
}

void UpdateNotices::tellElsewhere(const QString &host, const QString &recordAddress, const QString &ownAddress) {
    // Each value one line of plain text: a forged name can neither begin a line nor end ours early.
    const QString name = u'„' + plainLine(host, HostLength) + u'“';
    const QString record = plainLine(recordAddress, AddressLength);
    const QString own = plainLine(ownAddress, AddressLength);
    QString body;
    if (record.isEmpty()) {
        body = QStringLiteral("Hostname hat keine Adresse\nDer Hostname %1 hat bei den Namensservern seiner Zone "
                              "keine Adresse")
                   .arg(name);
    } else {
        body = QStringLiteral("Hostname zeigt auf eine andere Adresse\nDer Hostname %1 zeigt bei den "
                              "Namensservern seiner Zone auf %2")
                   .arg(name, record);
    }
    if (own.isEmpty()) {
        body += QStringLiteral(". Der Brimora-Client ändert das nicht von sich aus: „Update erzwingen“ setzt den "
                               "Hostnamen auf die Adresse dieses Rechners.");
    } else {
        body += (record.isEmpty() ? QStringLiteral(", obwohl der Dienst zuletzt %1 angenommen hat")
                                  : QStringLiteral(" statt auf die Adresse %1, die der Dienst zuletzt angenommen hat"))
                    .arg(own) +
                QStringLiteral(". Der Brimora-Client ändert das nicht von sich aus: „Update erzwingen“ setzt den "
                               "Hostnamen wieder auf %1.")
                    .arg(own);
    }
    Q_EMIT notice(body);
}

} // namespace brimora
