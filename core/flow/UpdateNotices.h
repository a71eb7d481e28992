#pragma once

#include <QObject>
#include <QString>

#include <chrono>
#include <optional>

namespace brimora {

class Clock;
class NameWatch;
class UpdateCycle;

// Which update results become desktop notices. Every result of a step the user began (a forced update, a
// save) and of the start-up, and every update the service took. Of the ticks' failures, one notice per
// outage: once the address has changed and its update has failed for ten minutes and at least two ticks,
// whichever is later, "IP-Update fehlgeschlagen" with the reason; the next update the service takes ends the
// outage and is told as any success is. A failed request the user began is told by its box, not here.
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

Q_SIGNALS:
    void notice(const QString &body);

private:
    void stillStale(const UpdateCycle &cycle, const QString &reason);

    const Clock &m_clock;
    // Since the first failed update of a changed address, until the service takes one.
    std::optional<std::chrono::steady_clock::time_point> m_staleSince;
    int m_failedTicks = 0;
    bool m_told = false;
};

} // namespace brimora
