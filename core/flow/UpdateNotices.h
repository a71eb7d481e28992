#pragma once

#include "AddressFamilies.h"

#include <QObject>
#include <QString>

#include <chrono>
#include <optional>

namespace brimora {

class Clock;
class NameWatch;
class UpdateCycle;

// Which update results become desktop notices, one per update round whatever the number of families in it.
// Every result of a step the user began (a forced update, a save) and of the start-up, and every update the
// service took. Of the ticks' failures, one notice per outage of a family: once its address has changed and
// its update has failed for ten minutes and at least two ticks, whichever is later, "IP-Update fehlgeschlagen"
// with the reason; the family's next update the service takes ends its outage and is told as any success is.
// A failed IPv4 request the user began is told by its box, not here; the IPv6 line has no box, so its failure
// is told here. A round told with both families tells each, and its headline is a success only when both are.
// When the zone's own name servers hold another address than the one the service took (or none), one notice
// each time the watch tells it.
class UpdateNotices : public QObject {
    Q_OBJECT
public:
    static constexpr std::chrono::minutes StaleAfter{10};
    static constexpr int StaleTicks = 2;

    explicit UpdateNotices(QObject *parent = nullptr);
    explicit UpdateNotices(const Clock &clock, QObject *parent = nullptr);

    void follow(const UpdateCycle &cycle);
    // One notice: the host name points to recordAddress (none when empty) instead of ownAddress, the address
    // the service took last, and what to do. The values are shown as plain single lines.
    void tellElsewhere(const QString &host, const QString &recordAddress, const QString &ownAddress);
    // The watch outlives the notices, or is destroyed with them.
    void followNames(const NameWatch &watch);
    // The round's notice, if it has something to tell.
    void tellRound(const brimora::UpdateRound &round);

Q_SIGNALS:
    void notice(const QString &body);

private:
    // A family's outage: since the first failed update of a changed address, until the service takes one.
    struct Outage {
        std::optional<std::chrono::steady_clock::time_point> since;
        int failedTicks = 0;
        bool told = false;
    };
    // True when the family's outage is to be told now.
    bool stillStale(Outage &outage, const FamilyOutcome &outcome, bool ticking);

    const Clock &m_clock;
    Outage m_outages[2]; // IPv4, IPv6
};

} // namespace brimora
